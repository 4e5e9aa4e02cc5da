export { startPage } from "./entry";
