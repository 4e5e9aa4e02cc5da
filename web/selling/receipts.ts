// Sales receipts and debt-payment slips, read from the stored documents and
// printed on the till's receipt printer.
import type { Db } from "../data";
import {
  PrintCommandError,
  blocksToBytes,
  drawerKickBytes,
  vietQrPayload,
  buildReceiptBlocks,
  loadPrinterConfig,
  printRaw,
  printerProblem,
} from "../devices";
import type { PrinterConfig, PrinterState, ReceiptBlock, ReceiptData, Target } from "../devices";
import type { SoldOrder } from "./completion";
import { defaultTimeZone, formatAmount, formatReceiptDateTime, quantityText } from "../strings";
import type { t as translate } from "../strings";

export type PrintResult =
  | { status: "PRINTED"; drawerOpened: boolean }
  | { status: "NO_PRINTER" }
  | { status: "FAILED"; code: string; message: string };

export interface ReceiptTemplate {
  show_address?: boolean;
  show_phone?: boolean;
  show_cashier?: boolean;
  show_barcode?: boolean;
  footer?: string;
}

/** An unreadable template is the empty one: everything shows. */
export function parseReceiptTemplate(text: string | null | undefined): ReceiptTemplate {
  try {
    const value: unknown = JSON.parse(text ?? "");
    return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as ReceiptTemplate) : {};
  } catch {
    return {};
  }
}

export function receiptBarcodeText(orderNumber: string): string {
  const parts = orderNumber.split("-");
  return (parts.length >= 4 ? parts.slice(1) : parts).join("");
}

export function looksLikeReceiptBarcode(text: string): boolean {
  return /^[A-Za-z0-9]{10,}$/.test(text.trim());
}

const paymentLabels: Record<string, string> = { CASH: "Tiền mặt", BANK_TRANSFER: "Chuyển khoản", OTHER: "Thẻ / khác" };
const paymentLabel = (method: string) => paymentLabels[method] ?? method;

type StoreProfile = {
  name: string;
  address: string | null;
  contact_phone: string | null;
};

async function loadStoreProfile(db: Db): Promise<StoreProfile | undefined> {
  const rows = await db.query<StoreProfile>(
    "SELECT name, address, contact_phone FROM store_profile ORDER BY rowid LIMIT 1",
  );
  return rows[0];
}

/** What completed returns of sale `o` took off its debt. */
export const returnsDebtSql = `COALESCE(
  (SELECT SUM(r.debt_applied) FROM sales_returns r WHERE r.order_id = o.id AND r.status = 'COMPLETED'), 0)`;

/** What sale `o` still owes: its total less what was paid and what its completed returns took off the debt. */
export const stillOwedSql = `MAX(0, o.total - o.paid_total - ${returnsDebtSql})`;

type OrderRow = {
  order_no: string;
  status: string;
  cancelled_at: string | null;
  cancel_reason: string | null;
  /** What the sale still owes, and what its returns took off its debt. */
  still_owed: number;
  returns_debt: number;
  subtotal: number;
  discount_total: number;
  total: number;
  paid_total: number;
  change_amount: number;
  created_at: string;
  cashier_name: string | null;
  customer_id: string | null;
  customer_name: string | null;
  points_redeemed: number;
};

type CustomerRow = { name: string; phone: string | null; debt: number; points: number };

type ItemRow = SoldOrder["items"][number];
type ReturnedRow = { product_name: string; unit_name: string | null; quantity_milli: number; refund_amount: number };
type SettingsRow = { timezone: string | null; receipt_template: string | null; loyalty_enabled: number };
type AccountRow = { bank_bin: string; account_number: string };

/** What a receipt shows of the store rather than of the order, and the printer it goes to. */
export interface ReceiptStore {
  config: PrinterConfig | null;
  profile: StoreProfile | undefined;
  settings: SettingsRow | undefined;
  account: AccountRow | undefined;
}

const settingsSql = "SELECT timezone, receipt_template, loyalty_enabled FROM tenant_settings LIMIT 1";
const accountSql = "SELECT bank_bin, account_number FROM bank_accounts ORDER BY is_default DESC, rowid LIMIT 1";

/** Read ahead of a sale, so that its receipt needs no read once the sale is written. */
export async function loadReceiptStore(db: Db): Promise<ReceiptStore> {
  const [config, profile, [settings], [account]] = await Promise.all([
    loadPrinterConfig(db),
    loadStoreProfile(db),
    db.query<SettingsRow>(settingsSql),
    db.query<AccountRow>(accountSql),
  ]);
  return { config, profile, settings, account };
}

/**
 * The receipt of a sale just written, from the very rows it stored and the store read ahead: the
 * same as `loadReceiptData` gives for it. Null for a sale with a customer, whose balances are read.
 */
export function soldReceiptData(sold: SoldOrder, store: ReceiptStore): { model: ReceiptData; hasCash: boolean } | null {
  if (sold.customer) return null;
  const order: OrderRow = {
    order_no: sold.orderNo,
    status: "COMPLETED",
    cancelled_at: null,
    cancel_reason: null,
    still_owed: Math.max(0, sold.total - sold.paid),
    returns_debt: 0,
    subtotal: sold.subtotal,
    discount_total: sold.discountTotal,
    total: sold.total,
    paid_total: sold.paid,
    change_amount: sold.change,
    created_at: sold.createdAt,
    cashier_name: sold.cashierName,
    customer_id: null,
    customer_name: null,
    points_redeemed: sold.pointsRedeemed,
  };
  const { items, payments } = sold;
  return receiptModel({ ...store, order, items, payments, returned: [], customerRow: undefined }, false);
}

export async function loadReceiptData(
  db: Db,
  orderId: string,
  { copy = false }: { copy?: boolean } = {},
): Promise<{ model: ReceiptData; hasCash: boolean } | null> {
  // Every read goes out at once: each is a round trip to the host, and the receipt is printed
  // right after the sale is written, while the screen is busy getting ready for the next one.
  const [[order], items, payments, returned, profile, [settings], [customerRow], [account]] = await Promise.all([
    db.query<OrderRow>(
      `SELECT order_no, status, cancelled_at, cancel_reason, subtotal, discount_total, total, paid_total, change_amount,
         created_at, cashier_name, customer_id, customer_name, points_redeemed,
         ${stillOwedSql} AS still_owed, ${returnsDebtSql} AS returns_debt
       FROM sales_orders o WHERE id = ?`,
      [orderId],
    ),
    db.query<ItemRow>(
      `SELECT product_name, quantity_milli, unit_name, unit_price, discount, line_total
       FROM sales_order_items WHERE order_id = ? ORDER BY line_no`,
      [orderId],
    ),
    db.query<{ method: string; amount: number }>(
      "SELECT method, amount FROM payments WHERE order_id = ? ORDER BY created_at, rowid",
      [orderId],
    ),
    db.query<ReturnedRow>(
      `SELECT oi.product_name, oi.unit_name, ri.quantity_milli, ri.refund_amount
       FROM sales_return_items ri
       JOIN sales_returns r ON r.id = ri.return_id
       JOIN sales_order_items oi ON oi.id = ri.order_item_id
       WHERE r.order_id = ? AND r.status = 'COMPLETED'
       ORDER BY r.created_at, oi.line_no, ri.rowid`,
      [orderId],
    ),
    loadStoreProfile(db),
    db.query<SettingsRow>(settingsSql),
    // The order's customer, found through the order itself.
    db.query<CustomerRow>(
      `SELECT c.name, c.phone, COALESCE(d.debt, c.debt_balance) AS debt, COALESCE(p.points, c.points_balance) AS points
       FROM sales_orders o
       JOIN customers c ON c.id = o.customer_id
       LEFT JOIN pos_customer_debt d ON d.customer_id = c.id
       LEFT JOIN pos_customer_points p ON p.customer_id = c.id
       WHERE o.id = ?`,
      [orderId],
    ),
    // Used only when something is still owed.
    db.query<AccountRow>(accountSql),
  ]);
  if (!order) return null;
  return receiptModel({ order, items, payments, returned, profile, settings, customerRow, account }, copy);
}

function receiptModel(
  rows: {
    order: OrderRow;
    items: readonly ItemRow[];
    payments: readonly { method: string; amount: number }[];
    returned: readonly ReturnedRow[];
    profile: StoreProfile | undefined;
    settings: SettingsRow | undefined;
    customerRow: CustomerRow | undefined;
    account: AccountRow | undefined;
  },
  copy: boolean,
): { model: ReceiptData; hasCash: boolean } {
  const { order, items, payments, returned, profile, settings, customerRow, account } = rows;
  // A cancellation clears the sale's debt; returns take their part off it.
  const cancelled = order.status === "CANCELLED";
  const owed = cancelled ? 0 : Number(order.still_owed);

  const template = parseReceiptTemplate(settings?.receipt_template);
  const timeZone = settings?.timezone || defaultTimeZone;
  const hasCash = payments.some((p) => p.method === "CASH");
  const quantity = (milli: number, unit: string | null) => quantityText(milli, ",") + (unit ? ` ${unit}` : "");
  // The order keeps only the total change: it belongs to the last cash payment, the one that settled the rest.
  const lastCash = payments.map((p) => p.method).lastIndexOf("CASH");

  const model: ReceiptData = {
    storeName: profile?.name ?? "",
    title: copy ? "HÓA ĐƠN BÁN HÀNG — BẢN SAO" : "HÓA ĐƠN BÁN HÀNG",
    orderNumber: order.order_no,
    dateTime: formatReceiptDateTime(timeZone, order.created_at),
    cashier: template.show_cashier === false ? "" : (order.cashier_name ?? ""),
    lines: items.map((item) => ({
      name: item.product_name,
      quantity: quantity(item.quantity_milli, item.unit_name),
      unitPrice: item.unit_price,
      total: item.line_total,
      ...(item.discount > 0 ? { discount: item.discount } : {}),
    })),
    subtotal: order.subtotal,
    total: order.total,
    paid: order.paid_total,
    paymentMethod: payments.length === 1 ? paymentLabel(payments[0]!.method) : "Thanh toán",
    payments: payments.map((p, i) => ({
      label: paymentLabel(p.method),
      amount: i === lastCash ? p.amount + order.change_amount : p.amount,
    })),
  };
  if (profile?.address && template.show_address !== false) model.address = profile.address;
  if (profile?.contact_phone && template.show_phone !== false) model.phone = profile.contact_phone;
  if (order.discount_total > 0) model.discount = order.discount_total;
  if (order.change_amount > 0 && hasCash) model.change = order.change_amount;
  if (returned.length > 0) {
    const refundTotal = returned.reduce((sum, r) => sum + r.refund_amount, 0);
    model.returns = {
      lines: returned.map((r) => ({
        name: r.product_name,
        quantity: quantity(r.quantity_milli, r.unit_name),
        amount: r.refund_amount,
      })),
      refundTotal,
      netTotal: order.total - refundTotal,
    };
    const debtApplied = Number(order.returns_debt);
    if (debtApplied > 0) model.returns.debtApplied = debtApplied;
  }
  if (cancelled) {
    model.cancelled = { at: order.cancelled_at ? formatReceiptDateTime(timeZone, order.cancelled_at) : "" };
    if (order.cancel_reason) model.cancelled.reason = order.cancel_reason;
  }
  if (order.customer_id || order.customer_name) {
    const phone = customerRow?.phone;
    model.customer = { name: customerRow?.name ?? order.customer_name ?? "", ...(phone ? { phone } : {}) };
    if (owed > 0) model.debtThisOrder = owed;
    if (customerRow && customerRow.debt > 0) model.debtBalance = customerRow.debt;
  }
  if (settings?.loyalty_enabled) {
    const redeemed = order.points_redeemed > 0 ? order.points_redeemed : 0;
    const balance = customerRow && customerRow.points > 0 ? customerRow.points : 0;
    if (redeemed || balance) model.points = { ...(redeemed ? { redeemed } : {}), ...(balance ? { balance } : {}) };
  }
  if (owed > 0 && account) {
    model.qr = {
      payload: vietQrPayload({
        bin: account.bank_bin,
        accountNumber: account.account_number,
        amount: owed,
        note: order.order_no,
      }),
      caption: `Quét mã để thanh toán ${formatAmount(owed)} ₫ còn lại`,
    };
  }
  if (typeof template.footer === "string" && template.footer !== "") model.footer = template.footer;
  if (template.show_barcode !== false) model.barcode = receiptBarcodeText(order.order_no);
  return { model, hasCash };
}

/** The receipt in the configured mode; bitmap only where an offscreen canvas draws. */
export function receiptBytes(model: ReceiptData, config: PrinterConfig, { openDrawer = false } = {}): Uint8Array {
  return blocksToBytes(buildReceiptBlocks(model), config, { openDrawer });
}

const failed = (code: string, message: string): PrintResult => ({ status: "FAILED", code, message });

function failureResult(failure: unknown): PrintResult {
  if (failure instanceof PrintCommandError) return failed(failure.code, failure.message);
  return failed("PRINT_ERROR", failure instanceof Error ? failure.message : String(failure));
}

/**
 * The common road of every printed document: the printer's state first (a
 * wanted drawer still opens on a printer that reports a problem), then the bytes.
 * Never throws.
 */
export async function printDocument<T>(
  db: Db,
  load: () => Promise<T | null>,
  missing: PrintResult,
  plan: (document: T, config: PrinterConfig) => { bytes: () => Uint8Array; drawer: boolean },
): Promise<PrintResult> {
  try {
    // The document is read beside the printer's settings rather than after them: one round trip less.
    const [config, document] = await Promise.all([loadPrinterConfig(db), load()]);
    if (!config) return { status: "NO_PRINTER" };
    if (document === null) return missing;
    return await printPlanned(config, plan(document, config), await printerProblem(config.target));
  } catch (failure) {
    return failureResult(failure);
  }
}

/**
 * The end of `printDocument` once the printer's state is known: the bytes, or the drawer alone on a
 * printer with a problem. The print goes out before this returns.
 */
function printPlanned(
  config: PrinterConfig,
  { bytes, drawer }: { bytes: () => Uint8Array; drawer: boolean },
  problem: PrinterState | undefined,
): Promise<PrintResult> {
  const target: Target = config.target;
  if (problem) {
    const kicked = drawer ? printRaw(target, drawerKickBytes(config)).catch(() => undefined) : Promise.resolve();
    return kicked.then(() => failed(`PRINTER_${problem}`, `the printer says: ${problem}`));
  }
  return printRaw(target, bytes()).then(
    (): PrintResult => ({ status: "PRINTED", drawerOpened: drawer }),
    failureResult,
  );
}

export type PrintAhead = { store: ReceiptStore; problem: PrinterState | undefined };

/** The printer's state asked for while a sale is being written, so its receipt waits on nothing else. */
export function probeAhead(store: ReceiptStore | null): Promise<PrinterState | undefined> | null {
  return store?.config ? printerProblem(store.config.target) : null;
}

/**
 * The first print of a sale just written, with the store and the printer's state read ahead: when
 * neither is missing, the print command goes out before this returns; otherwise as `printReceipt`.
 */
export function printSoldReceipt(
  db: Db,
  orderId: string,
  sold: SoldOrder,
  ahead: PrintAhead | null,
): Promise<PrintResult> {
  const data = ahead && soldReceiptData(sold, ahead.store);
  const config = ahead?.store.config;
  if (!ahead || !data || !config) return printReceipt(db, orderId, { openDrawer: true });
  try {
    return printPlanned(config, receiptPlan(data, config, true, false), ahead.problem);
  } catch (failure) {
    return Promise.resolve(failureResult(failure));
  }
}

function receiptPlan(
  { model, hasCash }: { model: ReceiptData; hasCash: boolean },
  config: PrinterConfig,
  openDrawer: boolean,
  copy: boolean,
): { bytes: () => Uint8Array; drawer: boolean } {
  // A copy never opens the drawer, whatever the caller asks.
  const drawer = openDrawer && hasCash && !copy;
  return { drawer, bytes: () => receiptBytes(model, config, { openDrawer: drawer }) };
}

export function printReceipt(
  db: Db,
  orderId: string,
  { copy = false, openDrawer = false }: { copy?: boolean; openDrawer?: boolean } = {},
): Promise<PrintResult> {
  return printDocument(
    db,
    () => loadReceiptData(db, orderId, { copy }),
    failed("NO_ORDER", "the order is not on this machine"),
    (data, config) => receiptPlan(data, config, openDrawer, copy),
  );
}

export async function lastCompletedOrderId(db: Db): Promise<string | null> {
  const rows = await db.query<{ id: string }>(
    "SELECT id FROM sales_orders WHERE status = 'COMPLETED' ORDER BY created_at DESC, rowid DESC LIMIT 1",
  );
  return rows[0]?.id ?? null;
}

export interface DebtSlipData {
  paymentId: string;
  storeName: string;
  address: string | null;
  phone: string | null;
  customerName: string;
  customerPhone: string | null;
  amount: number;
  method: string;
  reference: string | null;
  note: string | null;
  debtBefore: number | null;
  debtAfter: number | null;
  receivedBy: string | null;
  at: string;
  timeZone: string;
  hasCash: boolean;
}

export async function loadDebtSlipData(db: Db, paymentId: string): Promise<DebtSlipData | null> {
  const [row] = await db.query<{
    id: string;
    amount: number;
    method: string;
    reference: string | null;
    note: string | null;
    debt_before: number | null;
    debt_after: number | null;
    member_name: string | null;
    created_at: string;
    name: string | null;
    phone: string | null;
  }>(
    `SELECT p.id, p.amount, p.method, p.reference, p.note, p.debt_before, p.debt_after, p.member_name, p.created_at,
       c.name, c.phone
     FROM customer_payments p LEFT JOIN customers c ON c.id = p.customer_id WHERE p.id = ?`,
    [paymentId],
  );
  if (!row) return null;
  const profile = await loadStoreProfile(db);
  const [settings] = await db.query<{ timezone: string | null }>("SELECT timezone FROM tenant_settings LIMIT 1");
  return {
    paymentId: row.id,
    storeName: profile?.name ?? "",
    address: profile?.address ?? null,
    phone: profile?.contact_phone ?? null,
    customerName: row.name ?? "",
    customerPhone: row.phone,
    amount: row.amount,
    method: row.method,
    reference: row.reference,
    note: row.note,
    debtBefore: row.debt_before,
    debtAfter: row.debt_after,
    receivedBy: row.member_name,
    at: row.created_at,
    timeZone: settings?.timezone || defaultTimeZone,
    hasCash: row.method === "CASH",
  };
}

type Lookup = typeof translate;

export function debtSlipBlocks(slip: DebtSlipData, copy: boolean, t: Lookup): ReceiptBlock[] {
  const blocks: ReceiptBlock[] = [{ kind: "center", text: slip.storeName, bold: true, size: "xl" }];
  if (slip.address) blocks.push({ kind: "center", text: slip.address, size: "small" });
  if (slip.phone) blocks.push({ kind: "center", text: `${t("cash.report.phone")}: ${slip.phone}`, size: "small" });
  blocks.push(
    { kind: "gap" },
    { kind: "center", text: t(copy ? "customer.slip.titleCopy" : "customer.slip.title"), bold: true, size: "title" },
    {
      kind: "center",
      text: `${t("customer.slip.number")}: ${slip.paymentId.slice(-8).toUpperCase()}`,
      size: "caption",
    },
    { kind: "center", text: formatReceiptDateTime(slip.timeZone, slip.at), size: "caption" },
  );
  if (slip.receivedBy)
    blocks.push({ kind: "pair", left: t("customer.slip.receivedBy"), right: slip.receivedBy, size: "caption" });
  blocks.push(
    { kind: "rule" },
    { kind: "pair", left: t("customer.slip.customer"), right: slip.customerName, bold: true },
  );
  if (slip.customerPhone)
    blocks.push({ kind: "pair", left: t("cash.report.phone"), right: slip.customerPhone, size: "caption" });
  const method = ["CASH", "BANK_TRANSFER", "OTHER"].includes(slip.method)
    ? t(`sale.pay.method.${slip.method as "CASH" | "BANK_TRANSFER" | "OTHER"}`)
    : slip.method;
  blocks.push(
    { kind: "pair", left: t("customer.slip.method"), right: method },
    { kind: "pair", left: t("customer.slip.amount"), right: formatAmount(slip.amount), bold: true, size: "large" },
  );
  if (slip.reference)
    blocks.push({ kind: "pair", left: t("customer.slip.reference"), right: slip.reference, size: "caption" });
  if (slip.debtBefore !== null)
    blocks.push({ kind: "pair", left: t("customer.slip.before"), right: formatAmount(slip.debtBefore) });
  if (slip.debtAfter !== null)
    blocks.push({ kind: "pair", left: t("customer.slip.after"), right: formatAmount(slip.debtAfter), bold: true });
  if (slip.note) blocks.push({ kind: "rule" }, { kind: "center", text: slip.note, size: "caption" });
  blocks.push({ kind: "rule" }, { kind: "center", text: t("customer.slip.thanks"), size: "caption" });
  return blocks;
}

export function printDebtSlip(
  db: Db,
  paymentId: string,
  t: Lookup,
  { copy = false, openDrawer = false }: { copy?: boolean; openDrawer?: boolean } = {},
): Promise<PrintResult> {
  return printDocument(
    db,
    () => loadDebtSlipData(db, paymentId),
    failed("NO_PAYMENT", "the payment is not on this machine"),
    (slip, config) => {
      const drawer = openDrawer && slip.hasCash && !copy;
      return { drawer, bytes: () => blocksToBytes(debtSlipBlocks(slip, copy, t), config, { openDrawer: drawer }) };
    },
  );
}
