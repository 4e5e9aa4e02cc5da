// Completing a sale: checks, its number, and every row with its event in one transaction.
import { guardStatement, isGuardFailure, type Db, type Statement } from "../data";
import { moneyText, quantityText } from "../strings";
import { buildOutboxEvent, newId, type StockDelta } from "../sync";
import { currentShift, isShiftRequired, type OpenShift, shiftStillAsRead } from "../cash";
import {
  businessDay,
  documentHeader,
  type DocumentHeader,
  type DocumentTill,
  numberStillNext,
  readDocumentTill,
  tillStillAsRead,
  writeDocument,
} from "../documents";
import { CodedError } from "../shell";
import { type Payment, summarizePayments } from "./payments";
import type { PricedCart } from "./pricing";

export type CheckoutErrorCode = "CART_PROBLEM" | "NOT_PAID" | "NO_SHIFT" | "NOT_PAIRED" | "NUMBER_TAKEN";

export class CheckoutError extends CodedError<CheckoutErrorCode> {
  override readonly name = "CheckoutError";
}

export interface CheckoutInput {
  priced: PricedCart;
  payments: readonly Payment[];
  customer: { id: string; name: string } | null;
  cashier: { memberId: string; name: string };
  approvedByMemberId?: string | null;
  now?: Date;
}

export interface CheckoutResult {
  orderId: string;
  orderNo: string;
  eventId: string;
  total: number;
  paid: number;
  change: number;
  debt: number;
  cashSessionId: string | null;
  createdAt: string;
}

const codes = (list: readonly { code: string }[]) => list.map((b) => b.code).join(",");

/** What a sale reads before it is written: the shift, the till and the sale's number. */
export interface SalePreparation {
  shift: OpenShift | null;
  till: DocumentTill;
  header: DocumentHeader;
}

/**
 * Reads ahead, before Finish, what the next sale needs, so that Finish sends only its transaction.
 * Null when the till could not sell now (no shift where one is required, not paired): Finish then
 * reads afresh and says why.
 */
export async function prepareSale(db: Db, now = new Date()): Promise<SalePreparation | null> {
  return readForSale(db, now).catch((failure: unknown) => {
    if (failure instanceof CheckoutError) return null;
    throw failure;
  });
}

async function readForSale(db: Db, now: Date): Promise<SalePreparation> {
  // Independent reads go out together: each is a round trip to the host.
  const [shift, shiftRequired, till] = await Promise.all([currentShift(db), isShiftRequired(db), readDocumentTill(db)]);
  if (!shift && shiftRequired) throw new CheckoutError("NO_SHIFT", "open a shift first");
  if (!till) throw new CheckoutError("NOT_PAIRED", "this machine is not paired");
  return { shift, till, header: await documentHeader(db, "SALE", till, now) };
}

/** The rows of a sale as they are stored: its receipt is made from them. */
export interface SoldOrder {
  orderNo: string;
  subtotal: number;
  discountTotal: number;
  total: number;
  paid: number;
  change: number;
  createdAt: string;
  cashierName: string;
  customer: { id: string; name: string } | null;
  pointsRedeemed: number;
  /** As the `sales_order_items` rows read back. */
  items: {
    product_name: string;
    quantity_milli: number;
    unit_name: string | null;
    unit_price: number;
    discount: number;
    line_total: number;
  }[];
  payments: { method: string; amount: number }[];
}

/**
 * Writes the sale. Nothing is stored unless everything is: the counter, the
 * order with its lines and payments, the event with its stock changes, and the
 * customer's pending debt and points. The caller then calls `notifyOutboxWritten`.
 */
export async function completeSale(db: Db, input: CheckoutInput): Promise<CheckoutResult> {
  return (await completeSaleWithRows(db, input)).result;
}

/**
 * `completeSale`, also giving the rows it stored. With `prepared` (from `prepareSale`) still good
 * for the sale's business day, the transaction is the only round trip: it checks in itself that the
 * shift, the till and the number are still as read, and when one moved the sale is read and written
 * again afresh, as without it.
 */
export async function completeSaleWithRows(
  db: Db,
  input: CheckoutInput & { prepared?: SalePreparation | null },
): Promise<{ result: CheckoutResult; sold: SoldOrder }> {
  const { priced, payments, customer, prepared } = input;
  if (priced.blockers.length > 0) throw new CheckoutError("CART_PROBLEM", codes(priced.blockers));
  if (priced.redeemPoints > 0 && !customer) throw new CheckoutError("CART_PROBLEM", "points need a customer");
  const summary = summarizePayments(priced.total, payments, { allowUnderpaid: customer !== null });
  if (!summary.complete) throw new CheckoutError("NOT_PAID", codes(summary.blockers));
  const now = input.now ?? new Date();

  if (prepared && prepared.header.day === businessDay(now, prepared.till.settings.timeZone)) {
    try {
      return await writeSale(
        db,
        input,
        summary,
        { ...prepared, header: { ...prepared.header, createdAt: now.toISOString() } },
        true,
      );
    } catch (failure) {
      const moved = isGuardFailure(failure) || (failure instanceof CheckoutError && failure.code === "NUMBER_TAKEN");
      if (!moved) throw failure;
    }
  }
  return writeSale(db, input, summary, await readForSale(db, now), false);
}

async function writeSale(
  db: Db,
  input: CheckoutInput,
  summary: ReturnType<typeof summarizePayments>,
  read: SalePreparation,
  guarded: boolean,
): Promise<{ result: CheckoutResult; sold: SoldOrder }> {
  const { priced, payments, customer } = input;
  const { shift, till, header } = read;
  const { branchId } = till;
  const { createdAt } = header;

  const orderId = newId();
  const eventId = newId();
  const items = priced.lines.map((line) => ({ line, id: newId() }));
  const debt = customer ? Math.max(priced.total - summary.paid, 0) : 0;
  const stock: StockDelta[] = priced.lines
    .filter((line) => line.trackInventory)
    .map((line) => ({ branchId, storeProductId: line.storeProductId, quantityDeltaMilli: -line.baseQuantityMilli }));

  const payload = {
    order: {
      id: orderId,
      order_no: header.number,
      ...(shift ? { cash_session_id: shift.id } : {}),
      ...(priced.orderDiscount > 0 ? { order_discount: moneyText(priced.orderDiscount) } : {}),
      ...(customer ? { customer_id: customer.id, customer_name: customer.name } : {}),
      ...(priced.redeemPoints > 0 ? { redeem_points: priced.redeemPoints } : {}),
      subtotal: moneyText(priced.subtotal),
      discount_total: moneyText(priced.discountTotal),
      total: moneyText(priced.total),
      paid_total: moneyText(summary.paid),
    },
    items: items.map(({ line, id }) => ({
      id,
      store_product_id: line.storeProductId,
      product_unit_id: line.productUnitId,
      quantity: quantityText(line.quantityMilli),
      unit_price: moneyText(line.unitPrice),
      ...(line.lineDiscount > 0 ? { discount: moneyText(line.lineDiscount) } : {}),
    })),
    payments: payments.map((p) => ({
      id: p.id,
      method: p.method,
      amount: moneyText(p.amount),
      ...(p.reference ? { reference: p.reference } : {}),
    })),
  };
  const event = buildOutboxEvent({
    eventId,
    eventType: "SALE_CREATED",
    entityType: "SALES_ORDER",
    entityId: orderId,
    actorMemberId: input.cashier.memberId,
    approvedByMemberId: input.approvedByMemberId,
    branchId,
    occurredAt: createdAt,
    payload,
    stock,
  });

  // Read ahead, the counter must still step up, and the order goes in only while the shift, the
  // till and the number are as read; either guard otherwise rolls the whole sale back.
  const still = guarded ? [shiftStillAsRead(shift), tillStillAsRead(till), numberStillNext("SALE", header.number)] : [];
  const statements: Statement[] = [
    ...(guarded ? [guardStatement("sale")] : []),
    {
      sql: `INSERT INTO sales_orders (id, order_no, branch_id, cash_session_id, customer_id, customer_name,
              cashier_member_id, cashier_name, channel, status, subtotal, discount_total, total, paid_total,
              change_amount, points_redeemed, created_at, event_id)
            ${guarded ? "SELECT" : "VALUES ("}?, ?, ?, ?, ?, ?, ?, ?, 'POS', 'COMPLETED', ?, ?, ?, ?, ?, ?, ?, ?${
              guarded ? ` WHERE ${still.map((c) => `(${c.sql})`).join(" AND ")}` : ")"
            }`,
      params: [
        orderId,
        header.number,
        branchId,
        shift?.id ?? null,
        customer?.id ?? null,
        customer?.name ?? null,
        input.cashier.memberId,
        input.cashier.name,
        priced.subtotal,
        priced.discountTotal,
        priced.total,
        summary.paid,
        summary.change,
        priced.redeemPoints,
        createdAt,
        eventId,
        ...still.flatMap((c) => c.params),
      ],
    },
    ...(guarded ? [guardStatement("sale")] : []),
    ...items.map(({ line, id }, i) => ({
      sql: `INSERT INTO sales_order_items (id, order_id, line_no, store_product_id, product_unit_id, product_name,
              unit_name, conversion_milli, quantity_milli, base_quantity_milli, unit_price, discount, line_total)
            VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`,
      params: [
        id,
        orderId,
        i + 1,
        line.storeProductId,
        line.productUnitId,
        line.name,
        line.unitName,
        line.conversionMilli,
        line.quantityMilli,
        line.baseQuantityMilli,
        line.unitPrice,
        line.lineDiscount + line.orderShare,
        line.total,
      ],
    })),
    ...payments.map((p) => ({
      sql: "INSERT INTO payments (id, order_id, method, amount, reference, created_at) VALUES (?, ?, ?, ?, ?, ?)",
      params: [p.id, orderId, p.method, p.amount, p.reference, createdAt],
    })),
    ...event.statements,
  ];
  if (customer && debt > 0) {
    statements.push({
      sql: "INSERT INTO customer_pending_debt (event_id, customer_id, delta) VALUES (?, ?, ?)",
      params: [eventId, customer.id, debt],
    });
  }
  if (customer && priced.redeemPoints > 0) {
    statements.push({
      sql: "INSERT INTO customer_pending_points (event_id, customer_id, delta) VALUES (?, ?, ?)",
      params: [eventId, customer.id, -priced.redeemPoints],
    });
  }

  await writeDocument(db, header, statements, (taken) => new CheckoutError("NUMBER_TAKEN", taken));
  const result: CheckoutResult = {
    orderId,
    orderNo: header.number,
    eventId,
    total: priced.total,
    paid: summary.paid,
    change: summary.change,
    debt,
    cashSessionId: shift?.id ?? null,
    createdAt,
  };
  const sold: SoldOrder = {
    orderNo: header.number,
    subtotal: priced.subtotal,
    discountTotal: priced.discountTotal,
    total: priced.total,
    paid: summary.paid,
    change: summary.change,
    createdAt,
    cashierName: input.cashier.name,
    customer,
    pointsRedeemed: priced.redeemPoints,
    items: priced.lines.map((line) => ({
      product_name: line.name,
      unit_name: line.unitName,
      quantity_milli: line.quantityMilli,
      unit_price: line.unitPrice,
      discount: line.lineDiscount + line.orderShare,
      line_total: line.total,
    })),
    payments: payments.map((p) => ({ method: p.method, amount: p.amount })),
  };
  return { result, sold };
}
