export { CustomerDisplayPage } from "./CustomerDisplayPage";
