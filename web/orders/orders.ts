// The branch's recent sales on this till: the list, finding one by its receipt code, its detail, and voiding it.
import { guardStatement, isGuardFailure, type Db, type Statement } from "../data";
import { looksLikeReceiptBarcode, stillOwedSql } from "../selling";
import { currentShift } from "../cash";
import { CodedError } from "../shell";
import { pendingDebtStatements } from "./pendingDebt";
import { buildOutboxEvent, newId, readSyncState, syncKeys, type StockDelta } from "../sync";

export type OrderPeriod = "TODAY" | "WEEK" | "MONTH";
export type OrderStatusFilter = "ALL" | "COMPLETED" | "CANCELLED";
export type OrderStatus = "COMPLETED" | "CANCELLED";

export interface OrderSummary {
  id: string;
  orderNo: string;
  createdAt: string;
  customerName: string | null;
  customerPhone: string | null;
  cashierName: string | null;
  channel: string;
  status: OrderStatus;
  total: number;
  paidTotal: number;
  itemCount: number;
  methods: string[];
}

export interface OrderLine {
  id: string;
  lineNo: number;
  productName: string;
  unitName: string | null;
  quantityMilli: number;
  unitPrice: number;
  discount: number;
  lineTotal: number;
}

export interface OrderPayment {
  id: string;
  method: string;
  amount: number;
  reference: string | null;
}

export interface OrderDetail extends OrderSummary {
  branchId: string;
  subtotal: number;
  discountTotal: number;
  changeAmount: number;
  cancelledAt: string | null;
  cancelReason: string | null;
  note: string | null;
  /** What the sale still owes once its returns have taken their part off the debt. */
  stillOwed: number;
  lines: OrderLine[];
  payments: OrderPayment[];
}

export interface OrderFilter {
  text: string;
  period: OrderPeriod;
  status: OrderStatusFilter;
  cashierMemberId: string | null;
}

export interface CancelPlan {
  orderId: string;
  orderNo: string;
  cashToReturn: number;
  otherToReturn: number;
  otherShift: boolean;
  restockedLines: number;
  debtCleared: number;
  customerName: string | null;
}

export type CancelErrorCode = "NO_REASON" | "HAS_RETURNS" | "ALREADY_CANCELLED" | "NOT_FOUND" | "NOT_PAIRED";

export class CancelError extends CodedError<CancelErrorCode> {
  override readonly name = "CancelError";
}

const DAY_MS = 86_400_000;
const MAX_REASON = 300;
export const orderListLimit = 100;

/** Where a period starts, as ISO UTC text to compare with `created_at`. */
export function periodStart(period: OrderPeriod, now: Date = new Date()): string {
  if (period === "TODAY") {
    // Midnight of this computer's own day.
    const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate());
    return midnight.toISOString();
  }
  return new Date(now.getTime() - (period === "WEEK" ? 7 : 30) * DAY_MS).toISOString();
}

/** A text matched literally inside LIKE '%…%' with ESCAPE '\'. */
export function likeContains(text: string): string {
  return `%${text.replace(/[\\%_]/g, (c) => `\\${c}`)}%`;
}

type SummaryRow = {
  id: string;
  order_no: string;
  created_at: string;
  customer_name: string | null;
  customer_phone: string | null;
  cashier_name: string | null;
  channel: string;
  status: OrderStatus;
  total: number;
  paid_total: number;
  item_count: number;
  methods: string | null;
};

// The phone the sale kept, else the customer's own.
const summaryColumns = `o.id, o.order_no, o.created_at, o.customer_name,
  COALESCE(o.customer_phone, c.phone) AS customer_phone, o.cashier_name, o.channel, o.status, o.total, o.paid_total,
  (SELECT COUNT(*) FROM sales_order_items i WHERE i.order_id = o.id) AS item_count,
  (SELECT json_group_array(method) FROM
     (SELECT method FROM payments p WHERE p.order_id = o.id GROUP BY method ORDER BY MIN(p.rowid))) AS methods`;
const summaryFrom = "sales_orders o LEFT JOIN customers c ON c.id = o.customer_id";

function toSummary(row: SummaryRow): OrderSummary {
  return {
    id: row.id,
    orderNo: row.order_no,
    createdAt: row.created_at,
    customerName: row.customer_name,
    customerPhone: row.customer_phone,
    cashierName: row.cashier_name,
    channel: row.channel,
    status: row.status,
    total: Number(row.total),
    paidTotal: Number(row.paid_total),
    itemCount: Number(row.item_count),
    methods: row.methods ? (JSON.parse(row.methods) as string[]) : [],
  };
}

export async function listOrders(
  db: Db,
  filter: OrderFilter,
  { limit = orderListLimit, now = new Date() }: { limit?: number; now?: Date } = {},
): Promise<OrderSummary[]> {
  const where = ["o.created_at >= ?"];
  const params: (string | number)[] = [periodStart(filter.period, now)];
  if (filter.status !== "ALL") {
    where.push("o.status = ?");
    params.push(filter.status);
  }
  if (filter.cashierMemberId) {
    where.push("o.cashier_member_id = ?");
    params.push(filter.cashierMemberId);
  }
  const text = filter.text.trim();
  if (text) {
    where.push(
      "(o.order_no LIKE ? ESCAPE '\\' OR o.customer_name LIKE ? ESCAPE '\\' OR COALESCE(o.customer_phone, c.phone) LIKE ? ESCAPE '\\')",
    );
    const pattern = likeContains(text);
    params.push(pattern, pattern, pattern);
  }
  params.push(limit);
  const rows = await db.query<SummaryRow>(
    `SELECT ${summaryColumns} FROM ${summaryFrom} WHERE ${where.join(" AND ")}
     ORDER BY o.created_at DESC, o.rowid DESC LIMIT ?`,
    params,
  );
  return rows.map(toSummary);
}

/** The order a scanned or typed code names: its number exactly, else the receipt barcode's suffix rule. */
export async function findOrderByCode(db: Db, code: string): Promise<OrderSummary | null> {
  const trimmed = code.trim();
  if (!trimmed) return null;
  const [exact] = await db.query<SummaryRow>(
    `SELECT ${summaryColumns} FROM ${summaryFrom} WHERE lower(o.order_no) = lower(?)
     ORDER BY o.created_at DESC, o.rowid DESC LIMIT 1`,
    [trimmed],
  );
  if (exact) return toSummary(exact);
  if (!looksLikeReceiptBarcode(trimmed)) return null;
  const [suffix] = await db.query<SummaryRow>(
    `SELECT ${summaryColumns} FROM ${summaryFrom}
     WHERE substr(lower(replace(o.order_no, '-', '')), -length(?1)) = lower(?1)
       AND length(replace(o.order_no, '-', '')) >= length(?1)
     ORDER BY o.created_at DESC, o.rowid DESC LIMIT 1`,
    [trimmed],
  );
  return suffix ? toSummary(suffix) : null;
}

export async function orderDetail(db: Db, orderId: string): Promise<OrderDetail | null> {
  const [row] = await db.query<
    SummaryRow & {
      branch_id: string;
      subtotal: number;
      discount_total: number;
      change_amount: number;
      cancelled_at: string | null;
      cancel_reason: string | null;
      note: string | null;
      still_owed: number;
    }
  >(
    `SELECT ${summaryColumns}, o.branch_id, o.subtotal, o.discount_total, o.change_amount, o.cancelled_at,
       o.cancel_reason, o.note, ${stillOwedSql} AS still_owed FROM ${summaryFrom} WHERE o.id = ?`,
    [orderId],
  );
  if (!row) return null;
  const [lines, payments] = await Promise.all([
    db.query<{
      id: string;
      line_no: number;
      product_name: string;
      unit_name: string | null;
      quantity_milli: number;
      unit_price: number;
      discount: number;
      line_total: number;
    }>(
      `SELECT id, line_no, product_name, unit_name, quantity_milli, unit_price, discount, line_total
       FROM sales_order_items WHERE order_id = ? ORDER BY line_no`,
      [orderId],
    ),
    db.query<{ id: string; method: string; amount: number; reference: string | null }>(
      "SELECT id, method, amount, reference FROM payments WHERE order_id = ? ORDER BY created_at, rowid",
      [orderId],
    ),
  ]);
  return {
    ...toSummary(row),
    branchId: row.branch_id,
    subtotal: Number(row.subtotal),
    discountTotal: Number(row.discount_total),
    changeAmount: Number(row.change_amount),
    cancelledAt: row.cancelled_at,
    cancelReason: row.cancel_reason,
    note: row.note,
    stillOwed: Number(row.still_owed),
    lines: lines.map((l) => ({
      id: l.id,
      lineNo: Number(l.line_no),
      productName: l.product_name,
      unitName: l.unit_name,
      quantityMilli: Number(l.quantity_milli),
      unitPrice: Number(l.unit_price),
      discount: Number(l.discount),
      lineTotal: Number(l.line_total),
    })),
    payments: payments.map((p) => ({ id: p.id, method: p.method, amount: Number(p.amount), reference: p.reference })),
  };
}

interface CancelFacts {
  plan: CancelPlan;
  branchId: string;
  customerId: string | null;
  stock: { storeProductId: string; baseMilli: number }[];
}

async function cancelFacts(db: Db, orderId: string): Promise<CancelFacts> {
  const [order] = await db.query<{
    order_no: string;
    branch_id: string;
    status: OrderStatus;
    cash_session_id: string | null;
    customer_id: string | null;
    customer_name: string | null;
    total: number;
    paid_total: number;
  }>(
    `SELECT order_no, branch_id, status, cash_session_id, customer_id, customer_name, total, paid_total
     FROM sales_orders WHERE id = ?`,
    [orderId],
  );
  if (!order) throw new CancelError("NOT_FOUND", orderId);
  const [stock, payments, returns, shift] = await Promise.all([
    db.query<{ store_product_id: string; base_milli: number }>(
      `SELECT i.store_product_id, SUM(i.base_quantity_milli) AS base_milli
       FROM sales_order_items i JOIN store_products p ON p.id = i.store_product_id AND p.track_inventory = 1
       WHERE i.order_id = ? GROUP BY i.store_product_id ORDER BY MIN(i.line_no)`,
      [orderId],
    ),
    db.query<{ method: string; amount: number }>(
      "SELECT method, SUM(amount) AS amount FROM payments WHERE order_id = ? GROUP BY method",
      [orderId],
    ),
    db.query<{ n: number }>("SELECT COUNT(*) AS n FROM sales_returns WHERE order_id = ? AND status = 'COMPLETED'", [
      orderId,
    ]),
    currentShift(db),
  ]);
  if (order.status === "CANCELLED") throw new CancelError("ALREADY_CANCELLED", order.order_no);
  if (Number(returns[0]?.n ?? 0) > 0) throw new CancelError("HAS_RETURNS", order.order_no);
  const sum = (cash: boolean) =>
    payments.filter((p) => (p.method === "CASH") === cash).reduce((total, p) => total + Number(p.amount), 0);
  return {
    plan: {
      orderId,
      orderNo: order.order_no,
      cashToReturn: sum(true),
      otherToReturn: sum(false),
      otherShift: order.cash_session_id !== null && order.cash_session_id !== shift?.id,
      restockedLines: stock.length,
      debtCleared: order.customer_id ? Math.max(Number(order.total) - Number(order.paid_total), 0) : 0,
      customerName: order.customer_name,
    },
    branchId: order.branch_id,
    customerId: order.customer_id,
    stock: stock.map((s) => ({ storeProductId: s.store_product_id, baseMilli: Number(s.base_milli) })),
  };
}

/** What cancelling the order will do; refuses an order that cannot be cancelled on the till. */
export async function prepareCancel(db: Db, orderId: string): Promise<CancelPlan> {
  return (await cancelFacts(db, orderId)).plan;
}

export interface CancelInput {
  orderId: string;
  reason: string;
  actor: { memberId: string };
  approvedByMemberId?: string | null;
  now?: Date;
}

/** Voids a completed sale; the caller then calls `notifyOutboxWritten`. */
export async function cancelOrder(db: Db, input: CancelInput): Promise<CancelPlan & { eventId: string }> {
  const reason = Array.from(input.reason.trim()).slice(0, MAX_REASON).join("");
  if (!reason) throw new CancelError("NO_REASON");
  const tillBranch = await readSyncState(db, syncKeys.branchId);
  if (!tillBranch) throw new CancelError("NOT_PAIRED", "this machine is not paired");
  const facts = await cancelFacts(db, input.orderId);
  const { plan } = facts;

  const eventId = newId();
  const cancelledAt = (input.now ?? new Date()).toISOString();
  const stock: StockDelta[] = facts.stock.map((s) => ({
    branchId: facts.branchId,
    storeProductId: s.storeProductId,
    quantityDeltaMilli: s.baseMilli,
  }));
  const event = buildOutboxEvent({
    eventId,
    eventType: "SALE_CANCELLED",
    entityType: "SALES_ORDER",
    entityId: input.orderId,
    actorMemberId: input.actor.memberId,
    approvedByMemberId: input.approvedByMemberId,
    branchId: tillBranch,
    occurredAt: cancelledAt,
    payload: { order_id: input.orderId, reason },
    stock,
  });
  const statements: Statement[] = [
    {
      // A return recorded meanwhile blocks the cancellation as much as a cancellation does.
      sql: `UPDATE sales_orders SET status = 'CANCELLED', cancelled_at = ?1, cancel_reason = ?2
            WHERE id = ?3 AND status = 'COMPLETED'
              AND NOT EXISTS (SELECT 1 FROM sales_returns WHERE order_id = ?3 AND status = 'COMPLETED')`,
      params: [cancelledAt, reason, input.orderId],
    },
    guardStatement("cancel"),
    ...event.statements,
    ...pendingDebtStatements(eventId, facts.customerId, -plan.debtCleared),
  ];
  try {
    await db.transaction(statements);
  } catch (failure) {
    if (!isGuardFailure(failure)) throw failure;
    // What moved the order meanwhile says which refusal it is.
    await cancelFacts(db, input.orderId);
    throw new CancelError("ALREADY_CANCELLED", plan.orderNo);
  }
  return { ...plan, eventId };
}
