// Goods brought back from a completed sale: what is left to return, the refund plan, and the return document.
import { guardStatement, isGuardFailure, type Db, type Statement } from "../data";
import { currentShift, isShiftRequired } from "../cash";
import { stillOwedSql } from "../selling";
import { businessDay, isNumberTaken, loadDocumentSettings, nextDocumentNumber } from "../documents";
import { CodedError } from "../shell";
import { moneyText, quantityText } from "../strings";
import { pendingDebtStatements } from "./pendingDebt";
import { buildOutboxEvent, newId, readSyncState, syncKeys, type StockDelta } from "../sync";

export interface ReturnableLine {
  itemId: string;
  lineNo: number;
  storeProductId: string;
  productName: string;
  unitName: string | null;
  soldMilli: number;
  returnedMilli: number;
  remainingMilli: number;
  unitPrice: number;
  lineTotal: number;
  /** What completed returns of this line already refunded. */
  refundedAmount: number;
  baseQuantityMilli: number;
  tracked: boolean;
}

export interface ReturnSelection {
  itemId: string;
  quantityMilli: number;
  restock?: boolean;
}

export interface PlannedLine {
  line: ReturnableLine;
  quantityMilli: number;
  restock: boolean;
  refundAmount: number;
  stockMilli: number;
}

export interface ReturnPlan {
  orderId: string;
  orderNo: string;
  customerId: string | null;
  customerName: string | null;
  lines: PlannedLine[];
  refundTotal: number;
  debtApplied: number;
  due: number;
}

export const refundMethods = ["CASH", "BANK_TRANSFER", "OTHER"] as const;
export type RefundMethod = (typeof refundMethods)[number];

export interface RefundInput {
  method: RefundMethod;
  amount: number;
  reference?: string | null;
}

export type ReturnErrorCode =
  | "NOT_FOUND"
  | "ORDER_CANCELLED"
  | "NOTHING_TO_RETURN"
  | "TOO_MANY"
  | "REFUND_MISMATCH"
  | "NO_SHIFT"
  | "NOT_PAIRED"
  | "NUMBER_TAKEN";

export class ReturnError extends CodedError<ReturnErrorCode> {
  override readonly name = "ReturnError";
}

const MAX_REASON = 300;

/** a × b ÷ n rounded half up, exactly; 0 when n ≤ 0. Inputs are whole numbers ≥ 0. */
export function prorate(a: number, b: number, n: number): number {
  if (n <= 0) return 0;
  const [A, B, N] = [BigInt(a), BigInt(b), BigInt(n)];
  return Number((2n * A * B + N) / (2n * N));
}

/**
 * The refund of returning `quantityMilli` of a line. A return that takes the line's last units refunds
 * exactly what is left of its total, so the refunds of a line never add up to more or less than it.
 */
export function lineRefund(line: ReturnableLine, quantityMilli: number): number {
  const left = Math.max(line.lineTotal - line.refundedAmount, 0);
  if (quantityMilli >= line.remainingMilli) return left;
  return Math.min(prorate(line.lineTotal, quantityMilli, line.soldMilli), left);
}

export async function returnableLines(db: Db, orderId: string): Promise<ReturnableLine[]> {
  const rows = await db.query<{
    id: string;
    line_no: number;
    store_product_id: string;
    product_name: string;
    unit_name: string | null;
    quantity_milli: number;
    unit_price: number;
    line_total: number;
    base_quantity_milli: number;
    tracked: number;
    returned_milli: number;
    refunded: number;
  }>(
    `SELECT i.id, i.line_no, i.store_product_id, i.product_name, i.unit_name, i.quantity_milli, i.unit_price,
       i.line_total, i.base_quantity_milli, COALESCE(p.track_inventory, 0) AS tracked,
       COALESCE(r.returned_milli, 0) AS returned_milli, COALESCE(r.refunded, 0) AS refunded
     FROM sales_order_items i
     LEFT JOIN store_products p ON p.id = i.store_product_id
     LEFT JOIN (
       SELECT ri.order_item_id, SUM(ri.quantity_milli) AS returned_milli, SUM(ri.refund_amount) AS refunded
       FROM sales_return_items ri JOIN sales_returns sr ON sr.id = ri.return_id
       WHERE sr.order_id = ?1 AND sr.status = 'COMPLETED' GROUP BY ri.order_item_id
     ) r ON r.order_item_id = i.id
     WHERE i.order_id = ?1 ORDER BY i.line_no`,
    [orderId],
  );
  return rows.map((r) => {
    const soldMilli = Number(r.quantity_milli);
    const returnedMilli = Number(r.returned_milli);
    return {
      itemId: r.id,
      lineNo: Number(r.line_no),
      storeProductId: r.store_product_id,
      productName: r.product_name,
      unitName: r.unit_name,
      soldMilli,
      returnedMilli,
      remainingMilli: Math.max(soldMilli - returnedMilli, 0),
      unitPrice: Number(r.unit_price),
      lineTotal: Number(r.line_total),
      refundedAmount: Number(r.refunded),
      baseQuantityMilli: Number(r.base_quantity_milli),
      tracked: Number(r.tracked) === 1,
    };
  });
}

export async function planReturn(db: Db, orderId: string, selections: readonly ReturnSelection[]): Promise<ReturnPlan> {
  const [order] = await db.query<{
    order_no: string;
    status: string;
    customer_id: string | null;
    customer_name: string | null;
    total: number;
    owed: number;
  }>(
    `SELECT o.order_no, o.status, o.customer_id, o.customer_name, ${stillOwedSql} AS owed
     FROM sales_orders o WHERE o.id = ?`,
    [orderId],
  );
  if (!order) throw new ReturnError("NOT_FOUND", orderId);
  if (order.status !== "COMPLETED") throw new ReturnError("ORDER_CANCELLED", order.order_no);

  const lines = await returnableLines(db, orderId);
  const byId = new Map(lines.map((l) => [l.itemId, l]));
  const chosen = new Map<string, { quantityMilli: number; restock: boolean }>();
  for (const s of selections) {
    if (!(s.quantityMilli > 0)) continue;
    if (!Number.isSafeInteger(s.quantityMilli)) throw new ReturnError("TOO_MANY", s.itemId);
    if (!byId.has(s.itemId)) throw new ReturnError("NOT_FOUND", s.itemId);
    const seen = chosen.get(s.itemId);
    chosen.set(s.itemId, { quantityMilli: (seen?.quantityMilli ?? 0) + s.quantityMilli, restock: s.restock ?? true });
  }
  if (chosen.size === 0) throw new ReturnError("NOTHING_TO_RETURN");

  const planned: PlannedLine[] = [];
  for (const line of lines) {
    const pick = chosen.get(line.itemId);
    if (!pick) continue;
    if (pick.quantityMilli > line.remainingMilli) {
      throw new ReturnError(
        "TOO_MANY",
        `${line.productName}: ${quantityText(pick.quantityMilli)} > ${quantityText(line.remainingMilli)}`,
      );
    }
    planned.push({
      line,
      quantityMilli: pick.quantityMilli,
      restock: pick.restock,
      refundAmount: lineRefund(line, pick.quantityMilli),
      stockMilli:
        pick.restock && line.tracked ? prorate(line.baseQuantityMilli, pick.quantityMilli, line.soldMilli) : 0,
    });
  }
  const refundTotal = planned.reduce((sum, l) => sum + l.refundAmount, 0);
  const debtApplied = order.customer_id ? Math.min(refundTotal, Number(order.owed)) : 0;
  return {
    orderId,
    orderNo: order.order_no,
    customerId: order.customer_id,
    customerName: order.customer_name,
    lines: planned,
    refundTotal,
    debtApplied,
    due: refundTotal - debtApplied,
  };
}

export interface ReturnInput {
  orderId: string;
  selections: readonly ReturnSelection[];
  refunds: readonly RefundInput[];
  reason?: string | null;
  actor: { memberId: string; name: string };
  approvedByMemberId?: string | null;
  now?: Date;
}

export interface ReturnResult {
  returnId: string;
  returnNo: string;
  eventId: string;
  orderNo: string;
  refundTotal: number;
  debtApplied: number;
  cashRefund: number;
  createdAt: string;
}

/** Records the return; the caller then calls `notifyOutboxWritten` and prints the slip. */
export async function createReturn(db: Db, input: ReturnInput): Promise<ReturnResult> {
  const plan = await planReturn(db, input.orderId, input.selections);
  const refunds = input.refunds.filter((r) => r.amount > 0);
  const sum = refunds.reduce((total, r) => total + r.amount, 0);
  const wellFormed = refunds.every(
    (r) => (refundMethods as readonly string[]).includes(r.method) && Number.isSafeInteger(r.amount),
  );
  if (!wellFormed || sum !== plan.due) throw new ReturnError("REFUND_MISMATCH", `${sum} ≠ ${plan.due}`);
  const cashRefund = refunds.filter((r) => r.method === "CASH").reduce((total, r) => total + r.amount, 0);

  const [shift, shiftRequired, branchId, deviceCode, settings] = await Promise.all([
    currentShift(db),
    isShiftRequired(db),
    readSyncState(db, syncKeys.branchId),
    readSyncState(db, syncKeys.deviceCode),
    loadDocumentSettings(db),
  ]);
  if (cashRefund > 0 && !shift && shiftRequired) throw new ReturnError("NO_SHIFT", "open a shift first");
  if (!branchId || !deviceCode) throw new ReturnError("NOT_PAIRED", "this machine is not paired");

  const now = input.now ?? new Date();
  const createdAt = now.toISOString();
  const number = await nextDocumentNumber(db, "RETURN", {
    prefix: settings.orderPrefix,
    deviceCode,
    day: businessDay(now, settings.timeZone),
  });
  const returnId = newId();
  const eventId = newId();
  const items = plan.lines.map((l) => ({ ...l, id: newId() }));
  const refundRows = refunds.map((r) => ({ ...r, id: newId(), reference: r.reference?.trim() || null }));
  const reason =
    Array.from((input.reason ?? "").trim())
      .slice(0, MAX_REASON)
      .join("") || null;
  const stock: StockDelta[] = items
    .filter((l) => l.stockMilli > 0)
    .map((l) => ({ branchId, storeProductId: l.line.storeProductId, quantityDeltaMilli: l.stockMilli }));

  const event = buildOutboxEvent({
    eventId,
    eventType: "SALE_RETURN_CREATED",
    entityType: "SALES_RETURN",
    entityId: returnId,
    actorMemberId: input.actor.memberId,
    approvedByMemberId: input.approvedByMemberId,
    branchId,
    occurredAt: createdAt,
    payload: {
      return_id: returnId,
      return_no: number.number,
      order_id: plan.orderId,
      ...(reason ? { reason } : {}),
      return_items: items.map((l) => ({
        order_item_id: l.line.itemId,
        quantity: quantityText(l.quantityMilli),
        refund_amount: moneyText(l.refundAmount),
        restock: l.restock,
      })),
      refunds: refundRows.map((r) => ({
        method: r.method,
        amount: moneyText(r.amount),
        ...(r.reference ? { reference: r.reference } : {}),
      })),
    },
    stock,
  });

  const statements: Statement[] = [
    number.counter,
    {
      sql: `INSERT INTO sales_returns (id, return_no, order_id, branch_id, cash_session_id, cashier_member_id,
              cashier_name, reason, refund_total, debt_applied, status, created_at, event_id)
            VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'COMPLETED', ?, ?)`,
      params: [
        returnId,
        number.number,
        plan.orderId,
        branchId,
        shift?.id ?? null,
        input.actor.memberId,
        input.actor.name,
        reason,
        plan.refundTotal,
        plan.debtApplied,
        createdAt,
        eventId,
      ],
    },
    ...items.map((l) => ({
      sql: `INSERT INTO sales_return_items (id, return_id, order_item_id, store_product_id, quantity_milli,
              refund_amount, restock) VALUES (?, ?, ?, ?, ?, ?, ?)`,
      params: [
        l.id,
        returnId,
        l.line.itemId,
        l.line.storeProductId,
        l.quantityMilli,
        l.refundAmount,
        l.restock ? 1 : 0,
      ],
    })),
    ...refundRows.map((r) => ({
      sql: "INSERT INTO return_refunds (id, return_id, method, amount, reference, created_at) VALUES (?, ?, ?, ?, ?, ?)",
      params: [r.id, returnId, r.method, r.amount, r.reference, createdAt],
    })),
    ...event.statements,
    ...pendingDebtStatements(eventId, plan.customerId, -plan.debtApplied),
    // Another return or a cancellation committed since the plan: this one must not add to it.
    {
      sql: `UPDATE sales_orders SET status = status WHERE id = ?1 AND status = 'COMPLETED' AND NOT EXISTS (
              SELECT 1 FROM sales_order_items i
              JOIN sales_return_items ri ON ri.order_item_id = i.id
              JOIN sales_returns r ON r.id = ri.return_id AND r.status = 'COMPLETED'
              WHERE i.order_id = ?1 GROUP BY i.id
              HAVING SUM(ri.quantity_milli) > MAX(i.quantity_milli) OR SUM(ri.refund_amount) > MAX(i.line_total))`,
      params: [plan.orderId],
    },
    guardStatement("return"),
  ];
  try {
    await db.transaction(statements);
  } catch (failure) {
    if (isNumberTaken(failure, "RETURN")) throw new ReturnError("NUMBER_TAKEN", number.number);
    if (!isGuardFailure(failure)) throw failure;
    // Planned again against what is stored now, the refusal names what changed.
    await planReturn(db, input.orderId, input.selections);
    throw new ReturnError("TOO_MANY", plan.orderNo);
  }
  return {
    returnId,
    returnNo: number.number,
    eventId,
    orderNo: plan.orderNo,
    refundTotal: plan.refundTotal,
    debtApplied: plan.debtApplied,
    cashRefund,
    createdAt,
  };
}

export interface ReturnSummary {
  id: string;
  returnNo: string;
  createdAt: string;
  reason: string | null;
  refundTotal: number;
  debtApplied: number;
  status: string;
  cashierName: string | null;
  refunds: { method: string; amount: number }[];
}

/** The order's returns in the order they were made. */
export async function listReturns(db: Db, orderId: string): Promise<ReturnSummary[]> {
  const rows = await db.query<{
    id: string;
    return_no: string;
    created_at: string;
    reason: string | null;
    refund_total: number;
    debt_applied: number;
    status: string;
    cashier_name: string | null;
    refunds: string;
  }>(
    `SELECT r.id, r.return_no, r.created_at, r.reason, r.refund_total, r.debt_applied, r.status, r.cashier_name,
       (SELECT json_group_array(json_object('method', method, 'amount', amount)) FROM
          (SELECT method, SUM(amount) AS amount FROM return_refunds f WHERE f.return_id = r.id
           GROUP BY method ORDER BY MIN(f.rowid))) AS refunds
     FROM sales_returns r WHERE r.order_id = ? ORDER BY r.created_at, r.rowid`,
    [orderId],
  );
  return rows.map((r) => ({
    id: r.id,
    returnNo: r.return_no,
    createdAt: r.created_at,
    reason: r.reason,
    refundTotal: Number(r.refund_total),
    debtApplied: Number(r.debt_applied),
    status: r.status,
    cashierName: r.cashier_name,
    refunds: (JSON.parse(r.refunds) as { method: string; amount: number }[]).map((f) => ({
      method: f.method,
      amount: Number(f.amount),
    })),
  }));
}

/** The refund method offered first: the order's largest payment method when it is one of the refund methods. */
export async function defaultRefundMethod(db: Db, orderId: string): Promise<RefundMethod> {
  const [top] = await db.query<{ method: string }>(
    "SELECT method FROM payments WHERE order_id = ? GROUP BY method ORDER BY SUM(amount) DESC, MIN(rowid) LIMIT 1",
    [orderId],
  );
  const method = top?.method ?? "CASH";
  return (refundMethods as readonly string[]).includes(method) ? (method as RefundMethod) : "CASH";
}
