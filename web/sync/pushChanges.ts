import type { Db, Statement } from "../data";

/** One server row version, as push results and pulled events carry them. */
export interface ChangeRecord {
  table: string;
  key: Record<string, unknown>;
  data?: Record<string, unknown>;
  seq?: unknown;
}

export interface ChangeStatements {
  statements: Statement[];
  /** Tables the till knows and deliberately does not keep. */
  skippedKnown: string[];
  /** Tables the till has never heard of. */
  skippedUnknown: string[];
}

// Server tables the till has no copy of.
const notKept = new Set([
  "inventory_movements",
  "inventory_exceptions",
  "inventory_lots",
  "goods_receipts",
  "goods_receipt_items",
  "stock_adjustments",
  "stock_adjustment_items",
  "stock_transfers",
  "stock_transfer_items",
  "stocktakes",
  "stocktake_items",
  "devices",
]);

/**
 * The statements that write a list of change records into the local tables.
 * No table has its writer yet, so every record outside the known skip list
 * is reported as unknown and left alone.
 */
export async function changeStatements(_db: Db, changes: readonly ChangeRecord[]): Promise<ChangeStatements> {
  const skippedKnown = new Set<string>();
  const skippedUnknown = new Set<string>();
  for (const change of changes) {
    const table = String(change?.table);
    (notKept.has(table) ? skippedKnown : skippedUnknown).add(table);
  }
  return { statements: [], skippedKnown: [...skippedKnown], skippedUnknown: [...skippedUnknown] };
}
