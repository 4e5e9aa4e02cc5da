import { log } from "../../shell";
import type { ScanEvent } from "./controller";

// A scan that arrives while a dialog is open is not meant for the page behind it.
export const dialogIsOpen = (doc: Document = document): boolean => doc.querySelector("dialog[open]") !== null;

/** True when a dialog is open: the scan is then only refused, in the page's own words. */
export function scanOverDialog(scan: ScanEvent, refuse: (scan: ScanEvent) => void): boolean {
  if (!dialogIsOpen()) return false;
  log.debug("a scan arrived while a dialog is open", { source: scan.source });
  refuse(scan);
  return true;
}
