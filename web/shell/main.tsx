import { startPage } from ".";

startPage();
