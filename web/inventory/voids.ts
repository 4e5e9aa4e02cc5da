// Voiding a stock document: once, with a reason, reversing exactly the stock it moved.
import { guardStatement, isGuardFailure, type Db } from "../data";
import { buildOutboxEvent } from "../sync";
import type { CodedError } from "../shell";

export type VoidErrorCode = "REASON_REQUIRED" | "NOT_FOUND" | "ALREADY_VOIDED";

/** The failures of an adjustment or a receipt, from saving to voiding. */
export type StockDocumentErrorCode = "INVALID" | "NOT_PAIRED" | "NUMBER_TAKEN" | VoidErrorCode;

export interface VoidInput {
  reason: string;
  actor: { memberId: string };
  now?: Date;
}

interface VoidableDocument {
  table: "stock_adjustments" | "goods_receipts";
  items: { table: string; documentColumn: string; deltaColumn: string };
  entityType: string;
  /** The event of the void, from the document's row. */
  eventType(row: { kind: string | null }): string;
  payload(id: string, reason: string): Record<string, string>;
  kindColumn?: string;
}

export async function voidStockDocument(
  db: Db,
  doc: VoidableDocument,
  id: string,
  input: VoidInput,
  fail: (code: VoidErrorCode, detail?: string) => CodedError,
): Promise<void> {
  const reason = input.reason.trim().slice(0, 200);
  if (!reason) throw fail("REASON_REQUIRED");
  const [rows, items] = await Promise.all([
    db.query<{ status: string; branch_id: string; kind: string | null }>(
      `SELECT status, branch_id, ${doc.kindColumn ?? "NULL"} AS kind FROM ${doc.table} WHERE id = ?`,
      [id],
    ),
    db.query<{ store_product_id: string; delta: number }>(
      `SELECT store_product_id, ${doc.items.deltaColumn} AS delta FROM ${doc.items.table} ` +
        `WHERE ${doc.items.documentColumn} = ? ORDER BY line_no`,
      [id],
    ),
  ]);
  const row = rows[0];
  if (!row) throw fail("NOT_FOUND", id);
  if (row.status === "VOIDED") throw fail("ALREADY_VOIDED", id);
  const now = (input.now ?? new Date()).toISOString();
  const event = buildOutboxEvent({
    eventType: doc.eventType(row),
    entityType: doc.entityType,
    entityId: id,
    actorMemberId: input.actor.memberId,
    branchId: row.branch_id,
    occurredAt: now,
    payload: doc.payload(id, reason),
    stock: items.map((item) => ({
      branchId: row.branch_id,
      storeProductId: item.store_product_id,
      quantityDeltaMilli: -Number(item.delta),
    })),
  });
  try {
    await db.transaction([
      {
        sql: `UPDATE ${doc.table} SET status = 'VOIDED', void_reason = ?, voided_at = ? WHERE id = ? AND status = 'COMPLETED'`,
        params: [reason, now, id],
      },
      guardStatement("void"),
      ...event.statements,
    ]);
  } catch (failure) {
    // Another screen voided it between the read and the write.
    if (isGuardFailure(failure)) throw fail("ALREADY_VOIDED", id);
    throw failure;
  }
}
