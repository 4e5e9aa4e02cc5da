// Sales, their lines, payments and returns as the server sends them, written
// beside the till's own: an existing document only takes a newer status.
import type { SqlValue, Statement } from "../data";
import { columnValue, idOf, listOf, milliOr } from "./values";

type Rec = Record<string, unknown>;

const money = (v: unknown) => columnValue("money", v);
const optText = (v: unknown) => columnValue("optText", v);
const text = (v: unknown) => columnValue("text", v);
const marks = (n: number) => Array.from({ length: n }, () => "?").join(", ");
const cancelled = (v: unknown) => (v === "CANCELLED" ? "CANCELLED" : "COMPLETED");
const atLeast1 = (n: number) => Math.max(1, n);

function insertWhere(table: string, columns: readonly string[], values: SqlValue[], where: string, args: SqlValue[]) {
  return {
    sql: `INSERT OR IGNORE INTO ${table} (${columns.join(", ")}) SELECT ${marks(columns.length)} WHERE ${where}`,
    params: [...values, ...args],
  };
}

const orderExists = "EXISTS (SELECT 1 FROM sales_orders WHERE id = ?)";
// Lines of a return made on this till are already here, written with it.
const foreignReturn = "EXISTS (SELECT 1 FROM sales_returns WHERE id = ? AND event_id IS NULL)";

const ORDER_COLUMNS = [
  "id",
  "order_no",
  "branch_id",
  "cash_session_id",
  "customer_id",
  "customer_name",
  "customer_phone",
  "cashier_member_id",
  "cashier_name",
  "channel",
  "status",
  "subtotal",
  "discount_total",
  "total",
  "paid_total",
  "change_amount",
  "note",
  "created_at",
  "cancelled_at",
  "cancel_reason",
  "sync_seq",
];

export function orderStatements(o: Rec, seq: number): Statement[] {
  const id = idOf(o.id);
  if (id === null) throw new Error("a sales_orders change without a key");
  const row: SqlValue[] = [
    id,
    text(o.order_no),
    text(o.branch_id),
    optText(o.cash_session_id),
    optText(o.customer_id),
    optText(o.customer_name_snapshot),
    optText(o.customer_phone_snapshot),
    text(o.cashier_member_id),
    optText(o.cashier_name_snapshot),
    optText(o.channel) ?? "POS",
    cancelled(o.status),
    money(o.subtotal),
    money(o.discount_total),
    money(o.total),
    money(o.paid_total),
    money(o.change_amount),
    optText(o.note),
    optText(o.occurred_at) ?? optText(o.created_at),
    optText(o.cancelled_at),
    optText(o.cancel_reason),
    seq,
  ];
  const carried = (
    [
      ["status", row[10]!],
      ["cancelled_at", row[18]!],
      ["cancel_reason", row[19]!],
    ] as const
  ).filter(([column]) => Object.hasOwn(o, column));
  return [
    // A stored order keeps what the record leaves out.
    {
      sql:
        `UPDATE sales_orders SET ${[...carried.map(([c]) => `${c} = ?`), "sync_seq = ?"].join(", ")} ` +
        "WHERE id = ? AND sync_seq <= ?",
      params: [...carried.map(([, v]) => v), seq, id, seq],
    },
    // A partial record of an order the till does not have yet is not enough to create it.
    {
      sql: `INSERT OR IGNORE INTO sales_orders (${ORDER_COLUMNS.join(", ")}) VALUES (${marks(ORDER_COLUMNS.length)})`,
      params: row,
    },
    ...listOf(o.items).map((item) => itemStatement(item, id)),
    ...listOf(o.payments).flatMap((p) => paymentStatements(p, id)),
    ...listOf(o.returns).flatMap((r) => returnStatements(r, seq, id)),
  ];
}

export function itemStatement(i: Rec, orderId?: string): Statement {
  const order = orderId ?? idOf(i.order_id) ?? idOf(i.sales_order_id);
  const conversion = milliOr(i.conversion_snapshot, 1000);
  return insertWhere(
    "sales_order_items",
    [
      "id",
      "order_id",
      "line_no",
      "store_product_id",
      "product_id",
      "product_unit_id",
      "product_name",
      "barcode",
      "unit_name",
      "conversion_milli",
      "quantity_milli",
      "base_quantity_milli",
      "unit_price",
      "discount",
      "line_total",
    ],
    [
      idOf(i.id),
      order,
      i.line_no === undefined || i.line_no === null ? 1 : columnValue("whole", i.line_no),
      idOf(i.store_product_id),
      optText(i.product_id),
      optText(i.product_unit_id),
      text(i.product_name_snapshot),
      optText(i.barcode_snapshot),
      optText(i.unit_name_snapshot),
      conversion === 0 ? 1000 : atLeast1(conversion),
      atLeast1(milliOr(i.quantity, 1)),
      atLeast1(milliOr(i.base_quantity, 1)),
      money(i.unit_price),
      money(i.discount),
      money(i.line_total),
    ],
    orderExists,
    [order],
  );
}

// A payment into an order or a refund out of a return: the same row shape under its document.
function moneyRow(table: "payments" | "return_refunds", parent: string | null, p: Rec, where: string): Statement {
  const column = table === "payments" ? "order_id" : "return_id";
  return insertWhere(
    table,
    ["id", column, "method", "amount", "reference", "created_at"],
    [
      idOf(p.id),
      parent,
      text(p.method),
      money(p.amount),
      optText(p.reference),
      optText(p.paid_at) ?? optText(p.created_at),
    ],
    where,
    [parent],
  );
}

export function paymentStatements(p: Rec, orderId?: string): Statement[] {
  if (p.direction === "OUT") return idOf(p.sales_return_id) === null ? [] : refundStatements(p);
  if ((p.direction !== undefined && p.direction !== null && p.direction !== "IN") || p.voided_at) return [];
  return [moneyRow("payments", orderId ?? idOf(p.sales_order_id) ?? idOf(p.order_id), p, orderExists)];
}

export function returnStatements(r: Rec, seq: number, orderId?: string): Statement[] {
  const id = idOf(r.id);
  if (id === null) throw new Error("a sales_returns change without a key");
  const status = cancelled(r.status);
  return [
    // A stored return keeps its status when the record does not carry one.
    Object.hasOwn(r, "status")
      ? {
          sql: "UPDATE sales_returns SET status = ?, sync_seq = ? WHERE id = ? AND sync_seq <= ?",
          params: [status, seq, id, seq],
        }
      : { sql: "UPDATE sales_returns SET sync_seq = ? WHERE id = ? AND sync_seq <= ?", params: [seq, id, seq] },
    {
      sql:
        "INSERT OR IGNORE INTO sales_returns (id, return_no, order_id, branch_id, cashier_member_id, reason, " +
        "refund_total, status, created_at, sync_seq) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      params: [
        id,
        text(r.return_no),
        orderId ?? idOf(r.order_id) ?? idOf(r.sales_order_id),
        text(r.branch_id),
        optText(r.processed_by_member_id),
        optText(r.reason),
        money(r.refund_total),
        status,
        optText(r.occurred_at) ?? optText(r.created_at),
        seq,
      ],
    },
    ...listOf(r.items).map((item) => returnItemStatement(item, id)),
    ...listOf(r.refunds).flatMap((refund) => refundStatements(refund, id)),
  ];
}

export function returnItemStatement(i: Rec, returnId?: string): Statement {
  const ret = returnId ?? idOf(i.return_id) ?? idOf(i.sales_return_id);
  return insertWhere(
    "sales_return_items",
    ["id", "return_id", "order_item_id", "store_product_id", "quantity_milli", "refund_amount", "restock"],
    [
      idOf(i.id),
      ret,
      idOf(i.order_item_id) ?? idOf(i.sales_order_item_id),
      optText(i.store_product_id),
      atLeast1(milliOr(i.quantity, 1)),
      money(i.refund_amount),
      i.restock === false || i.restock === 0 ? 0 : 1,
    ],
    foreignReturn,
    [ret],
  );
}

export function refundStatements(p: Rec, returnId?: string): Statement[] {
  const ret = returnId ?? idOf(p.sales_return_id) ?? idOf(p.return_id);
  if (p.voided_at || ret === null) return [];
  return [moneyRow("return_refunds", ret, p, foreignReturn)];
}
