// The sales receipt as blocks, and the two fixed label sets.
import { formatAmount, formatPoints } from "../../strings";
import type { ReceiptBlock, ReceiptData, ReceiptLabels } from "./types";

export const receiptLabels: Record<"vi" | "en", ReceiptLabels> = {
  vi: {
    phone: "ĐT",
    number: "Số",
    cashier: "Thu ngân",
    discount: "Giảm giá",
    subtotal: "Tạm tính",
    total: "TỔNG CỘNG",
    change: "Tiền thừa",
    debtThisOrder: "Ghi nợ đơn này",
    customer: "Khách hàng",
    debt: "Công nợ hiện tại",
    pointsEarned: "Điểm tích thêm",
    pointsRedeemed: "Điểm đã dùng",
    pointsBalance: "Điểm hiện có",
    returned: "ĐÃ TRẢ LẠI",
    refundTotal: "Hoàn lại khách",
    netTotal: "Giá trị đơn sau trả hàng",
    returnedToDebt: "Trừ vào nợ đơn này",
    stillOwed: "Còn nợ đơn này",
    cancelled: "ĐƠN ĐÃ HỦY",
    cancelledAt: "Đã hủy lúc",
    cancelReason: "Lý do",
  },
  en: {
    phone: "Tel",
    number: "No.",
    cashier: "Cashier",
    discount: "Discount",
    subtotal: "Subtotal",
    total: "TOTAL",
    change: "Change",
    debtThisOrder: "Put on credit",
    customer: "Customer",
    debt: "Balance owed",
    pointsEarned: "Points earned",
    pointsRedeemed: "Points used",
    pointsBalance: "Points balance",
    returned: "RETURNED",
    refundTotal: "Refunded",
    netTotal: "Order value after returns",
    returnedToDebt: "Taken off the debt",
    stillOwed: "Still owed",
    cancelled: "SALE CANCELLED",
    cancelledAt: "Cancelled at",
    cancelReason: "Reason",
  },
};

const money = (value: number) => formatAmount(value);
const present = <T>(value: T | undefined | null): value is T =>
  value !== undefined && value !== null && value !== 0 && value !== "";

export function buildReceiptBlocks(data: ReceiptData): ReceiptBlock[] {
  const labels = data.labels ?? receiptLabels.vi;
  const blocks: ReceiptBlock[] = [];
  const pair = (
    left: string,
    right: string,
    style: Pick<Extract<ReceiptBlock, { kind: "pair" }>, "bold" | "size"> = {},
  ) => blocks.push({ kind: "pair", left, right, ...style });

  if (data.logo) blocks.push({ kind: "image", ...data.logo });
  blocks.push({ kind: "center", text: data.storeName, bold: true, size: "xl" });
  if (present(data.address)) blocks.push({ kind: "center", text: data.address, size: "small" });
  if (present(data.phone)) blocks.push({ kind: "center", text: `${labels.phone}: ${data.phone}`, size: "small" });
  blocks.push(
    { kind: "gap" },
    { kind: "center", text: data.title, bold: true, size: "title" },
    { kind: "center", text: `${labels.number}: ${data.orderNumber}`, size: "caption" },
    { kind: "center", text: data.dateTime, size: "caption" },
  );
  // Under the title and number, so that a cancelled sale's copy never passes for proof of a purchase.
  if (data.cancelled) {
    blocks.push({ kind: "center", text: labels.cancelled, bold: true, size: "title" });
    if (present(data.cancelled.at))
      blocks.push({ kind: "center", text: `${labels.cancelledAt} ${data.cancelled.at}`, size: "caption" });
    if (present(data.cancelled.reason))
      blocks.push({ kind: "center", text: `${labels.cancelReason}: ${data.cancelled.reason}`, size: "caption" });
  }
  if (present(data.cashier)) pair(labels.cashier, data.cashier, { size: "caption" });
  blocks.push({ kind: "rule" });

  for (const line of data.lines) {
    pair(line.name, money(line.total), { bold: true });
    pair(`  ${line.quantity} × ${money(line.unitPrice)}`, "", { size: "small" });
    if (present(line.discount)) pair(`  ${labels.discount}`, `-${money(line.discount)}`, { size: "small" });
  }

  blocks.push({ kind: "rule" });
  pair(labels.subtotal, money(data.subtotal));
  if (present(data.discount)) pair(labels.discount, `-${money(data.discount)}`);
  pair(labels.total, money(data.total), { bold: true, size: "large" });

  if (data.payments?.length) for (const payment of data.payments) pair(payment.label, money(payment.amount));
  else pair(data.paymentMethod ?? "", money(data.paid ?? 0));

  const returns = data.returns;
  if (present(data.debtThisOrder) && !returns) pair(labels.debtThisOrder, money(data.debtThisOrder), { bold: true });
  if (present(data.change)) pair(labels.change, money(data.change));

  if (returns) {
    const minus = (value: number) => (value > 0 ? `-${money(value)}` : money(value));
    const toDebt = returns.debtApplied ?? 0;
    blocks.push({ kind: "rule" }, { kind: "center", text: labels.returned, bold: true });
    for (const line of returns.lines) pair(`${line.name} × ${line.quantity}`, minus(line.amount), { size: "small" });
    if (present(toDebt)) pair(labels.returnedToDebt, minus(toDebt));
    pair(labels.refundTotal, minus(returns.refundTotal - toDebt));
    pair(labels.netTotal, money(returns.netTotal), { bold: true });
    if (present(data.debtThisOrder)) pair(labels.stillOwed, money(data.debtThisOrder), { bold: true });
  }

  const points = data.points;
  const hasPoints = !!points && (present(points.earned) || present(points.redeemed) || present(points.balance));
  if (data.customer || present(data.debtBalance) || hasPoints) {
    blocks.push({ kind: "rule" });
    if (data.customer) {
      pair(labels.customer, data.customer.name, { size: "caption" });
      if (present(data.customer.phone)) pair(labels.phone, data.customer.phone, { size: "caption" });
    }
    if (present(data.debtBalance)) pair(labels.debt, money(data.debtBalance), { bold: true });
    if (points && present(points.earned))
      pair(labels.pointsEarned, `+${formatPoints(points.earned)}`, { size: "caption" });
    if (points && present(points.redeemed))
      pair(labels.pointsRedeemed, `-${formatPoints(points.redeemed)}`, { size: "caption" });
    if (points && present(points.balance))
      pair(labels.pointsBalance, formatPoints(points.balance), { size: "caption" });
  }

  if (data.qr) blocks.push({ kind: "rule" }, { kind: "qr", payload: data.qr.payload, caption: data.qr.caption });
  if (present(data.footer)) blocks.push({ kind: "rule" }, { kind: "center", text: data.footer, size: "caption" });
  if (present(data.barcode)) blocks.push({ kind: "gap" }, { kind: "barcode", value: data.barcode });
  return blocks;
}
