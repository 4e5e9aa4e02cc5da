// Document numbers: prefix, kind infix, till code, business day and a daily sequence per kind.
import type { Db, Statement } from "../data";
import { dateParts, dateTimeFormat, defaultTimeZone } from "../strings";

export type DocumentKind = "SALE" | "RETURN" | "ADJUSTMENT" | "RECEIPT" | "STOCKTAKE";

/** Where each kind's numbers are stored; the column is UNIQUE. */
const documents: Readonly<Record<DocumentKind, { infix: string; table: string; column: string }>> = {
  SALE: { infix: "", table: "sales_orders", column: "order_no" },
  RETURN: { infix: "TH", table: "sales_returns", column: "return_no" },
  ADJUSTMENT: { infix: "DC", table: "stock_adjustments", column: "adjustment_no" },
  RECEIPT: { infix: "NK", table: "goods_receipts", column: "receipt_no" },
  STOCKTAKE: { infix: "KK", table: "stocktakes", column: "stocktake_no" },
};

export const defaultOrderPrefix = "HD";
export { defaultTimeZone };

/** YYMMDD of the time in the store's zone. */
export function businessDay(time: Date | string | number, timeZone: string): string {
  const format = dateTimeFormat("en-GB", { timeZone, year: "2-digit", month: "2-digit", day: "2-digit" });
  const { year = "00", month = "00", day = "00" } = dateParts(format, time);
  return `${year}${month}${day}`;
}

export interface DocumentNumber {
  number: string;
  day: string;
  seq: number;
  /** The counter upsert that goes first in the document's transaction. */
  counter: Statement;
}

/**
 * The next free number of the kind for this till and day. The sequence lies
 * above both the stored counter and every number already held for this
 * prefix, till and day (documents of today may come back from the server
 * after pairing again), so a taken number never blocks the next attempt.
 */
export async function nextDocumentNumber(
  db: Db,
  kind: DocumentKind,
  options: { prefix: string; deviceCode: string; day: string },
): Promise<DocumentNumber> {
  const { infix, table, column } = documents[kind];
  const stem = [options.prefix, infix, options.deviceCode, options.day].filter(Boolean).join("-") + "-";
  // Every text that starts with the stem sorts between it and the stem with its last hyphen raised.
  const after = `${stem.slice(0, -1)}.`;
  const suffix = stem.length + 1;
  // Numbers at or below the counter cannot raise it, so the index range starts at the counter's own
  // number; past 99,999 a longer number may sort below it, and the whole day is looked at.
  const rows = await db.query<{ stored: number; held: number | null }>(
    `WITH counter (stored) AS (
       SELECT COALESCE((SELECT last_seq FROM document_counters WHERE kind = ? AND day = ?), 0)
     )
     SELECT stored,
       (SELECT MAX(CAST(substr(${column}, ?) AS INTEGER)) FROM ${table}
          WHERE ${column} > (SELECT CASE WHEN stored < 100000 THEN ? || printf('%06d', stored) ELSE ? END FROM counter)
            AND ${column} < ? AND substr(${column}, ?) <> '' AND substr(${column}, ?) NOT GLOB '*[^0-9]*') AS held
     FROM counter`,
    [kind, options.day, suffix, stem, stem, after, suffix, suffix],
  );
  const stored = Number(rows[0]?.stored ?? 0);
  const held = Number(rows[0]?.held ?? 0);
  const seq = Math.max(stored, held) + 1;
  return {
    number: `${stem}${String(seq).padStart(6, "0")}`,
    day: options.day,
    seq,
    counter: {
      sql:
        "INSERT INTO document_counters (kind, day, last_seq) VALUES (?, ?, ?) ON CONFLICT (kind, day) DO UPDATE " +
        "SET last_seq = excluded.last_seq WHERE excluded.last_seq > document_counters.last_seq",
      params: [kind, options.day, seq],
    },
  };
}

/**
 * An SQL condition that holds while no document of the kind holds `number` or a later one of its
 * prefix, till and day: a number taken ahead of its write is then still the next one.
 */
export function numberStillNext(kind: DocumentKind, number: string): { sql: string; params: string[] } {
  const { table, column } = documents[kind];
  const stem = number.slice(0, number.lastIndexOf("-"));
  return {
    sql: `NOT EXISTS (SELECT 1 FROM ${table} WHERE ${column} >= ? AND ${column} < ?)`,
    params: [number, `${stem}.`],
  };
}

/** True only when the failure is the uniqueness of this kind's own number column. */
export function isNumberTaken(failure: unknown, kind: DocumentKind): boolean {
  const { table, column } = documents[kind];
  const message = failure instanceof Error ? failure.message : String(failure);
  return new RegExp(`UNIQUE constraint failed: ${table}\\.${column}(?![\\w,.])`).test(message);
}

export interface StoreDocumentSettings {
  orderPrefix: string;
  timeZone: string;
}

/** The prefix and zone from the settings row, with their defaults without one. */
export async function loadDocumentSettings(db: Db): Promise<StoreDocumentSettings> {
  const rows = await db.query<{ order_prefix: string; timezone: string }>(
    "SELECT order_prefix, timezone FROM tenant_settings LIMIT 1",
  );
  const row = rows[0];
  return { orderPrefix: row ? row.order_prefix : defaultOrderPrefix, timeZone: row?.timezone || defaultTimeZone };
}
