// The slip printed for a return, in the UI language.
import type { Db } from "../data";
import { blocksToBytes, type ReceiptBlock } from "../devices";
import { defaultTimeZone } from "../documents";
import { formatReceiptDateTime, printDocument, type PrintResult } from "../selling";
import { formatAmount, quantityText, type t as translate } from "../strings";

type Lookup = typeof translate;

export interface ReturnSlipData {
  returnNo: string;
  orderNo: string;
  customerName: string | null;
  cashierName: string | null;
  reason: string | null;
  createdAt: string;
  refundTotal: number;
  debtApplied: number;
  items: {
    productName: string;
    unitName: string | null;
    quantityMilli: number;
    refundAmount: number;
    restock: boolean;
  }[];
  refunds: { method: string; amount: number }[];
  storeName: string;
  address: string | null;
  phone: string | null;
  timeZone: string;
}

export async function loadReturnSlipData(db: Db, returnId: string): Promise<ReturnSlipData | null> {
  const [row] = await db.query<{
    return_no: string;
    order_no: string | null;
    customer_name: string | null;
    cashier_name: string | null;
    reason: string | null;
    created_at: string;
    refund_total: number;
    debt_applied: number;
  }>(
    `SELECT r.return_no, o.order_no, o.customer_name, r.cashier_name, r.reason, r.created_at, r.refund_total,
       r.debt_applied FROM sales_returns r LEFT JOIN sales_orders o ON o.id = r.order_id WHERE r.id = ?`,
    [returnId],
  );
  if (!row) return null;
  const [items, refunds, profiles, settings] = await Promise.all([
    db.query<{
      product_name: string | null;
      unit_name: string | null;
      quantity_milli: number;
      refund_amount: number;
      restock: number;
    }>(
      `SELECT oi.product_name, oi.unit_name, ri.quantity_milli, ri.refund_amount, ri.restock
       FROM sales_return_items ri LEFT JOIN sales_order_items oi ON oi.id = ri.order_item_id
       WHERE ri.return_id = ? ORDER BY oi.line_no, ri.rowid`,
      [returnId],
    ),
    db.query<{ method: string; amount: number }>(
      "SELECT method, SUM(amount) AS amount FROM return_refunds WHERE return_id = ? GROUP BY method ORDER BY MIN(rowid)",
      [returnId],
    ),
    db.query<{ name: string; address: string | null; contact_phone: string | null }>(
      "SELECT name, address, contact_phone FROM store_profile ORDER BY rowid LIMIT 1",
    ),
    db.query<{ timezone: string | null }>("SELECT timezone FROM tenant_settings LIMIT 1"),
  ]);
  const profile = profiles[0];
  return {
    returnNo: row.return_no,
    orderNo: row.order_no ?? "",
    customerName: row.customer_name,
    cashierName: row.cashier_name,
    reason: row.reason,
    createdAt: row.created_at,
    refundTotal: Number(row.refund_total),
    debtApplied: Number(row.debt_applied),
    items: items.map((i) => ({
      productName: i.product_name ?? "",
      unitName: i.unit_name,
      quantityMilli: Number(i.quantity_milli),
      refundAmount: Number(i.refund_amount),
      restock: Number(i.restock) === 1,
    })),
    refunds: refunds.map((f) => ({ method: f.method, amount: Number(f.amount) })),
    storeName: profile?.name ?? "",
    address: profile?.address ?? null,
    phone: profile?.contact_phone ?? null,
    timeZone: settings[0]?.timezone || defaultTimeZone,
  };
}

const methodKey = (method: string) =>
  ["CASH", "BANK_TRANSFER", "OTHER"].includes(method)
    ? (`sale.pay.method.${method as "CASH" | "BANK_TRANSFER" | "OTHER"}` as const)
    : null;

export function returnSlipBlocks(slip: ReturnSlipData, copy: boolean, t: Lookup): ReceiptBlock[] {
  const blocks: ReceiptBlock[] = [{ kind: "center", text: slip.storeName, bold: true, size: "xl" }];
  if (slip.address) blocks.push({ kind: "center", text: slip.address, size: "small" });
  if (slip.phone) blocks.push({ kind: "center", text: `${t("cash.report.phone")}: ${slip.phone}`, size: "small" });
  blocks.push(
    { kind: "gap" },
    {
      kind: "center",
      text: t(copy ? "orders.return.slip.titleCopy" : "orders.return.slip.title"),
      bold: true,
      size: "title",
    },
    { kind: "center", text: `${t("orders.return.slip.number")}: ${slip.returnNo}`, size: "caption" },
    { kind: "center", text: `${t("orders.return.slip.order")}: ${slip.orderNo}`, size: "caption" },
    { kind: "center", text: formatReceiptDateTime(slip.timeZone, slip.createdAt), size: "caption" },
  );
  if (slip.cashierName)
    blocks.push({ kind: "pair", left: t("orders.return.slip.cashier"), right: slip.cashierName, size: "caption" });
  if (slip.customerName)
    blocks.push({ kind: "pair", left: t("orders.return.slip.customer"), right: slip.customerName, size: "caption" });
  blocks.push({ kind: "rule" });
  for (const item of slip.items) {
    const quantity = quantityText(item.quantityMilli, ",") + (item.unitName ? ` ${item.unitName}` : "");
    const note = item.restock ? "" : ` · ${t("orders.return.slip.notRestocked")}`;
    blocks.push(
      { kind: "pair", left: item.productName, right: formatAmount(item.refundAmount), bold: true },
      { kind: "pair", left: `  ${quantity}${note}`, right: "", size: "small" },
    );
  }
  blocks.push(
    { kind: "rule" },
    {
      kind: "pair",
      left: t("orders.return.slip.refundTotal"),
      right: formatAmount(slip.refundTotal),
      bold: true,
      size: "large",
    },
  );
  if (slip.debtApplied > 0)
    blocks.push({ kind: "pair", left: t("orders.return.slip.againstDebt"), right: formatAmount(slip.debtApplied) });
  for (const refund of slip.refunds) {
    const key = methodKey(refund.method);
    blocks.push({ kind: "pair", left: key ? t(key) : refund.method, right: formatAmount(refund.amount) });
  }
  if (slip.reason)
    blocks.push(
      { kind: "rule" },
      { kind: "center", text: `${t("orders.return.slip.reason")}: ${slip.reason}`, size: "caption" },
    );
  blocks.push({ kind: "rule" }, { kind: "center", text: t("orders.return.slip.thanks"), size: "caption" });
  return blocks;
}

/** Prints a return's slip; the drawer opens only when asked and cash went back. Never throws. */
export function printReturnSlip(
  db: Db,
  returnId: string,
  t: Lookup,
  { openDrawer = false, copy = false }: { openDrawer?: boolean; copy?: boolean } = {},
): Promise<PrintResult> {
  return printDocument(
    db,
    () => loadReturnSlipData(db, returnId),
    { status: "FAILED", code: "NO_RETURN", message: "the return is not on this machine" },
    (slip, config) => {
      const drawer = openDrawer && slip.refunds.some((r) => r.method === "CASH" && r.amount > 0);
      return { drawer, bytes: () => blocksToBytes(returnSlipBlocks(slip, copy, t), config, { openDrawer: drawer }) };
    },
  );
}
