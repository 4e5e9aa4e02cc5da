// The last known printer state, which the heartbeat reports to the server.
import type { Db } from "../data";
import { readSyncState, syncKeys, syncStateStatement } from "../sync";
import { isPrinterState } from "./printClient";
import type { PrinterState } from "./printClient";

export interface PrinterLastCheck {
  state: PrinterState;
  at: string;
}

export async function savePrinterLastCheck(db: Db, state: PrinterState, time: Date = new Date()): Promise<void> {
  const record: PrinterLastCheck = { state, at: time.toISOString() };
  await db.transaction([syncStateStatement(syncKeys.printerLastCheck, JSON.stringify(record))]);
}

export async function loadPrinterLastCheck(db: Db): Promise<PrinterLastCheck | null> {
  const text = await readSyncState(db, syncKeys.printerLastCheck);
  try {
    const value = JSON.parse(text ?? "") as Partial<Record<keyof PrinterLastCheck, unknown>> | null;
    if (value && isPrinterState(value.state) && typeof value.at === "string")
      return { state: value.state, at: value.at };
  } catch {
    // not JSON: no check recorded
  }
  return null;
}
