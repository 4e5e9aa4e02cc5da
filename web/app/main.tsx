// First, before React's scheduler is evaluated.
import "./immediate";
import { startPage } from "./entry";

startPage();
