// Stock adjustments: corrections, damaged and expired goods, written with their event in one transaction.
import type { Db, Row, Statement } from "../data";
import { moneyText, quantityText } from "../strings";
import { buildOutboxEvent, newId } from "../sync";
import { parseMoneyInput } from "../cash";
import { documentHeader, readDocumentTill, writeDocument } from "../documents";
import { CodedError } from "../shell";
import { validateLines, type DocumentProblem, type DraftLine } from "./lines";
import { voidStockDocument, type StockDocumentErrorCode, type VoidInput } from "./voids";

export type AdjustmentKind = "STOCK_ADJUSTMENT" | "DAMAGE" | "EXPIRED";
export const adjustmentKinds: readonly AdjustmentKind[] = ["STOCK_ADJUSTMENT", "DAMAGE", "EXPIRED"];
export type AdjustmentDirection = "UP" | "DOWN";

export type AdjustmentErrorCode = StockDocumentErrorCode;

export class AdjustmentError extends CodedError<AdjustmentErrorCode> {
  override readonly name = "AdjustmentError";
}

export interface AdjustmentDraftLine extends DraftLine {
  direction: AdjustmentDirection;
}

export type AdjustmentProblemCode = "NO_LINES" | "REASON_REQUIRED" | "NO_UNIT" | "BAD_QUANTITY" | "BAD_COST";

export interface AdjustmentLine {
  key: string;
  storeProductId: string;
  productName: string;
  unitId: string;
  unitName: string;
  /** Signed thousandths of the chosen unit. */
  quantityMilli: number;
  /** Signed thousandths of the base unit. */
  baseDeltaMilli: number;
  unitCost: number | null;
}

const eventTypes: Readonly<Record<AdjustmentKind, string>> = {
  STOCK_ADJUSTMENT: "INVENTORY_ADJUSTED",
  DAMAGE: "INVENTORY_DAMAGED",
  EXPIRED: "INVENTORY_EXPIRED",
};

/** Only a correction marked as an increase adds stock; damaged and expired goods always leave. */
export function addsStock(kind: AdjustmentKind, direction: AdjustmentDirection): boolean {
  return kind === "STOCK_ADJUSTMENT" && direction === "UP";
}

export function validateAdjustment(
  kind: AdjustmentKind,
  draft: readonly AdjustmentDraftLine[],
  reason: string,
): { lines: AdjustmentLine[]; problems: DocumentProblem<AdjustmentProblemCode>[] } {
  const first: AdjustmentProblemCode[] = reason.trim() === "" ? ["REASON_REQUIRED"] : [];
  return validateLines<AdjustmentDraftLine, AdjustmentProblemCode, AdjustmentLine>(
    draft,
    first,
    (line, { quantityMilli, baseMilli, ...read }, problem) => {
      // A quantity too small to move a thousandth of the base unit is no valid line either.
      if (quantityMilli === null || baseMilli <= 0) {
        problem("BAD_QUANTITY");
        return null;
      }
      const adding = addsStock(kind, line.direction);
      let unitCost: number | null = null;
      if (adding && line.cost.trim() !== "") {
        unitCost = parseMoneyInput(line.cost);
        if (unitCost === null) {
          problem("BAD_COST");
          return null;
        }
      }
      const sign = adding ? 1 : -1;
      return { ...read, quantityMilli: sign * quantityMilli, baseDeltaMilli: sign * baseMilli, unitCost };
    },
  );
}

export interface AdjustmentInput {
  kind: AdjustmentKind;
  draft: readonly AdjustmentDraftLine[];
  reason: string;
  note?: string | null;
  actor: { memberId: string; name: string };
  now?: Date;
}

export interface AdjustmentResult {
  adjustmentId: string;
  adjustmentNo: string;
  eventId: string;
  createdAt: string;
}

export async function createAdjustment(db: Db, input: AdjustmentInput): Promise<AdjustmentResult> {
  const reason = input.reason.trim().slice(0, 200);
  const { lines, problems } = validateAdjustment(input.kind, input.draft, reason);
  if (problems.length > 0) throw new AdjustmentError("INVALID", problems.map((p) => p.code).join(","));
  const till = await readDocumentTill(db);
  if (!till) throw new AdjustmentError("NOT_PAIRED", "this machine is not paired");
  const { branchId } = till;
  const header = await documentHeader(db, "ADJUSTMENT", till, input.now ?? new Date());
  const adjustmentId = newId();
  const note = input.note?.trim().slice(0, 300) || null;
  const items = lines.map((line) => ({ line, id: newId() }));
  const event = buildOutboxEvent({
    eventType: eventTypes[input.kind],
    entityType: "STOCK_ADJUSTMENT",
    entityId: adjustmentId,
    actorMemberId: input.actor.memberId,
    branchId,
    occurredAt: header.createdAt,
    payload: {
      adjustment: {
        id: adjustmentId,
        adjustment_no: header.number,
        adjustment_type: input.kind,
        reason,
        ...(note ? { note } : {}),
      },
      items: items.map(({ line, id }) => ({
        id,
        store_product_id: line.storeProductId,
        product_unit_id: line.unitId,
        unit_quantity: quantityText(line.quantityMilli),
        ...(line.unitCost !== null && line.unitCost > 0 ? { unit_cost: moneyText(line.unitCost) } : {}),
      })),
    },
    stock: lines.map((l) => ({ branchId, storeProductId: l.storeProductId, quantityDeltaMilli: l.baseDeltaMilli })),
  });
  const statements: Statement[] = [
    {
      sql:
        "INSERT INTO stock_adjustments (id, adjustment_no, adjustment_type, branch_id, reason, note, member_id, " +
        "member_name, status, created_at, event_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'COMPLETED', ?, ?)",
      params: [
        adjustmentId,
        header.number,
        input.kind,
        branchId,
        reason,
        note,
        input.actor.memberId,
        input.actor.name,
        header.createdAt,
        event.eventId,
      ],
    },
    ...items.map(({ line, id }, i) => ({
      sql:
        "INSERT INTO stock_adjustment_items (id, adjustment_id, line_no, store_product_id, product_name, unit_id, " +
        "unit_name, quantity_milli, base_delta_milli, unit_cost) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      params: [
        id,
        adjustmentId,
        i + 1,
        line.storeProductId,
        line.productName,
        line.unitId,
        line.unitName,
        line.quantityMilli,
        line.baseDeltaMilli,
        line.unitCost,
      ],
    })),
    ...event.statements,
  ];
  await writeDocument(db, header, statements, (taken) => new AdjustmentError("NUMBER_TAKEN", taken));
  return { adjustmentId, adjustmentNo: header.number, eventId: event.eventId, createdAt: header.createdAt };
}

export interface AdjustmentSummary {
  id: string;
  adjustmentNo: string;
  kind: AdjustmentKind;
  createdAt: string;
  reason: string;
  note: string | null;
  memberName: string;
  status: "COMPLETED" | "VOIDED";
  voidReason: string | null;
  lines: { productName: string; unitName: string; quantityMilli: number }[];
}

/** The newest adjustments of this till, each with its lines in order. */
export async function listAdjustments(db: Db, limit = 30): Promise<AdjustmentSummary[]> {
  const rows = await db.query<
    {
      id: string;
      adjustment_no: string;
      adjustment_type: AdjustmentKind;
      created_at: string;
      reason: string;
      note: string | null;
      member_name: string;
      status: "COMPLETED" | "VOIDED";
      void_reason: string | null;
      lines: string;
    } & Row
  >(
    `SELECT a.id, a.adjustment_no, a.adjustment_type, a.created_at, a.reason, a.note, a.member_name, a.status,
       a.void_reason,
       (SELECT json_group_array(json_array(product_name, unit_name, quantity_milli))
          FROM (SELECT * FROM stock_adjustment_items WHERE adjustment_id = a.id ORDER BY line_no)) AS lines
     FROM stock_adjustments a ORDER BY a.created_at DESC, a.rowid DESC LIMIT ?`,
    [limit],
  );
  return rows.map((r) => ({
    id: r.id,
    adjustmentNo: r.adjustment_no,
    kind: r.adjustment_type,
    createdAt: r.created_at,
    reason: r.reason,
    note: r.note,
    memberName: r.member_name,
    status: r.status,
    voidReason: r.void_reason,
    lines: (JSON.parse(r.lines) as [string, string, number][]).map(([productName, unitName, quantityMilli]) => ({
      productName,
      unitName,
      quantityMilli,
    })),
  }));
}

/** Moves the stock back by exactly what the adjustment moved. */
export function voidAdjustment(db: Db, input: VoidInput & { adjustmentId: string }): Promise<void> {
  return voidStockDocument(
    db,
    {
      table: "stock_adjustments",
      kindColumn: "adjustment_type",
      items: { table: "stock_adjustment_items", documentColumn: "adjustment_id", deltaColumn: "base_delta_milli" },
      entityType: "STOCK_ADJUSTMENT",
      eventType: (row) => eventTypes[row.kind as AdjustmentKind],
      payload: (id, reason) => ({ action: "voided", adjustment_id: id, reason }),
    },
    input.adjustmentId,
    input,
    (code, detail) => new AdjustmentError(code, detail),
  );
}
