// What every numbered document of the till shares: the till it is written on, its number with
// the counter step, and the one transaction that reports a taken number as the document's own failure.
import type { Db, Statement } from "../data";
import { readSyncState, syncKeys } from "../sync";
import {
  businessDay,
  defaultOrderPrefix,
  defaultTimeZone,
  isNumberTaken,
  loadDocumentSettings,
  nextDocumentNumber,
  type DocumentKind,
  type StoreDocumentSettings,
} from "./numbers";

export interface DocumentTill {
  branchId: string;
  deviceCode: string;
  settings: StoreDocumentSettings;
}

/** The till's branch, device code and the store's numbering settings; null when the till is not paired. */
export async function readDocumentTill(db: Db): Promise<DocumentTill | null> {
  const [branchId, deviceCode, settings] = await Promise.all([
    readSyncState(db, syncKeys.branchId),
    readSyncState(db, syncKeys.deviceCode),
    loadDocumentSettings(db),
  ]);
  return branchId && deviceCode ? { branchId, deviceCode, settings } : null;
}

/**
 * An SQL condition that holds while the till read earlier (`readDocumentTill`) is still the till:
 * the same branch, device code and numbering settings.
 */
export function tillStillAsRead(till: DocumentTill): { sql: string; params: string[] } {
  return {
    sql: `(SELECT value FROM sync_state WHERE key = ?) IS ? AND (SELECT value FROM sync_state WHERE key = ?) IS ?
      AND (CASE WHEN EXISTS (SELECT 1 FROM tenant_settings)
             THEN (SELECT order_prefix FROM tenant_settings LIMIT 1) ELSE ? END) IS ?
      AND COALESCE(NULLIF((SELECT timezone FROM tenant_settings LIMIT 1), ''), ?) IS ?`,
    params: [
      syncKeys.branchId,
      till.branchId,
      syncKeys.deviceCode,
      till.deviceCode,
      defaultOrderPrefix,
      till.settings.orderPrefix,
      defaultTimeZone,
      till.settings.timeZone,
    ],
  };
}

export interface DocumentHeader {
  kind: DocumentKind;
  number: string;
  /** The business day of the number (YYMMDD). */
  day: string;
  /** The time of the document and of its event. */
  createdAt: string;
  /** The counter upsert; `writeDocument` puts it first. */
  counter: Statement;
}

/** The next number of the kind for the till on the business day of `now`. */
export async function documentHeader(
  db: Db,
  kind: DocumentKind,
  till: Pick<DocumentTill, "deviceCode" | "settings">,
  now: Date,
): Promise<DocumentHeader> {
  const number = await nextDocumentNumber(db, kind, {
    prefix: till.settings.orderPrefix,
    deviceCode: till.deviceCode,
    day: businessDay(now, till.settings.timeZone),
  });
  return { kind, number: number.number, day: number.day, createdAt: now.toISOString(), counter: number.counter };
}

/**
 * Writes the counter step and the document's statements in one transaction. A number that another
 * write took meanwhile is thrown as `taken(number)`; any other failure as it came.
 */
export async function writeDocument(
  db: Db,
  header: DocumentHeader,
  statements: readonly Statement[],
  taken: (number: string) => Error,
): Promise<void> {
  try {
    await db.transaction([header.counter, ...statements]);
  } catch (failure) {
    if (isNumberTaken(failure, header.kind)) throw taken(header.number);
    throw failure;
  }
}
