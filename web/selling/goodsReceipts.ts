// Goods receipts: received goods with their cost, written with their event in one transaction.
import type { Db, Statement } from "../data";
import { moneyText, quantityText } from "../strings";
import { buildOutboxEvent, newId, readSyncState, syncKeys, type StockDelta } from "../sync";
import { parseMoneyInput } from "../cash";
import { businessDay, isNumberTaken, loadDocumentSettings, nextDocumentNumber } from "./documentNumbers";
import { CodedError } from "../shell";

/** Thousandths of a typed quantity: a comma reads as the point, at most three decimals, above 0. */
export function parseQuantity(text: string): number | null {
  const t = text.trim().replace(",", ".");
  if (!/^\d+(\.\d{1,3})?$/.test(t)) return null;
  const milli = Math.round(Number(t) * 1000);
  return milli > 0 && Number.isSafeInteger(milli) ? milli : null;
}

export type ReceiptErrorCode = "INVALID" | "NOT_PAIRED" | "NUMBER_TAKEN";

export class ReceiptError extends CodedError<ReceiptErrorCode> {
  override readonly name = "ReceiptError";
}

export interface DraftUnit {
  id: string;
  name: string;
  conversion_to_base_milli: number;
  is_base?: boolean | number;
}

export interface ReceiptDraftLine {
  key: string;
  storeProductId: string;
  name: string;
  units: readonly DraftUnit[];
  unitId: string;
  quantity: string;
  cost: string;
  discount: string;
  lotNumber: string;
  expiryDate: string;
}

export type ReceiptProblemCode =
  | "NO_LINES"
  | "NO_UNIT"
  | "BAD_QUANTITY"
  | "BAD_COST"
  | "BAD_DISCOUNT"
  | "DISCOUNT_TOO_LARGE"
  | "BAD_EXPIRY"
  | "EXPIRY_NEEDS_LOT"
  | "LOT_TOO_LONG";

export interface DocumentProblem<Code extends string> {
  code: Code;
  lineKey?: string;
}

export interface ReceiptLine {
  key: string;
  storeProductId: string;
  productName: string;
  unitId: string;
  unitName: string;
  quantityMilli: number;
  baseQuantityMilli: number;
  unitCost: number;
  discount: number;
  lineTotal: number;
  lotNumber: string | null;
  expiryDate: string | null;
}

const money = (text: string) => (text.trim() === "" ? 0 : parseMoneyInput(text));

function realDate(text: string): boolean {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!m) return false;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const date = new Date(Date.UTC(y, mo - 1, d));
  return date.getUTCFullYear() === y && date.getUTCMonth() === mo - 1 && date.getUTCDate() === d;
}

export function validateReceipt(draft: readonly ReceiptDraftLine[]): {
  lines: ReceiptLine[];
  total: number;
  problems: DocumentProblem<ReceiptProblemCode>[];
} {
  const problems: DocumentProblem<ReceiptProblemCode>[] = [];
  const lines: ReceiptLine[] = [];
  if (draft.length === 0) problems.push({ code: "NO_LINES" });
  for (const line of draft) {
    const problem = (code: ReceiptProblemCode) => problems.push({ code, lineKey: line.key });
    const unit = line.units.find((u) => u.id === line.unitId);
    if (!unit) {
      problem("NO_UNIT");
      continue;
    }
    const quantityMilli = parseQuantity(line.quantity);
    const cost = money(line.cost);
    const discount = money(line.discount);
    if (quantityMilli === null) problem("BAD_QUANTITY");
    if (cost === null) problem("BAD_COST");
    if (discount === null) problem("BAD_DISCOUNT");
    const lot = line.lotNumber.trim();
    const expiry = line.expiryDate.trim();
    if (lot.length > 50) problem("LOT_TOO_LONG");
    if (expiry !== "" && !realDate(expiry)) problem("BAD_EXPIRY");
    else if (expiry !== "" && lot === "") problem("EXPIRY_NEEDS_LOT");
    if (quantityMilli === null || cost === null || discount === null) continue;
    const gross = Math.round((cost * quantityMilli) / 1000);
    if (discount > gross) problem("DISCOUNT_TOO_LARGE");
    lines.push({
      key: line.key,
      storeProductId: line.storeProductId,
      productName: line.name,
      unitId: unit.id,
      unitName: unit.name,
      quantityMilli,
      baseQuantityMilli: Math.round((quantityMilli * unit.conversion_to_base_milli) / 1000),
      unitCost: cost,
      discount,
      lineTotal: gross - discount,
      lotNumber: lot || null,
      expiryDate: expiry || null,
    });
  }
  return { lines, total: lines.reduce((sum, l) => sum + l.lineTotal, 0), problems };
}

export interface GoodsReceiptInput {
  draft: readonly ReceiptDraftLine[];
  supplier?: { id?: string | null; name?: string | null } | null;
  note?: string | null;
  actor: { memberId: string; name: string };
  now?: Date;
}

export interface GoodsReceiptResult {
  receiptId: string;
  receiptNo: string;
  eventId: string;
  total: number;
  createdAt: string;
}

export async function createGoodsReceipt(db: Db, input: GoodsReceiptInput): Promise<GoodsReceiptResult> {
  const { lines, total, problems } = validateReceipt(input.draft);
  if (problems.length > 0) throw new ReceiptError("INVALID", problems.map((p) => p.code).join(","));
  const [branchId, deviceCode, settings] = await Promise.all([
    readSyncState(db, syncKeys.branchId),
    readSyncState(db, syncKeys.deviceCode),
    loadDocumentSettings(db),
  ]);
  if (!branchId || !deviceCode) throw new ReceiptError("NOT_PAIRED", "this machine is not paired");

  const now = input.now ?? new Date();
  const createdAt = now.toISOString();
  const number = await nextDocumentNumber(db, "RECEIPT", {
    prefix: settings.orderPrefix,
    deviceCode,
    day: businessDay(now, settings.timeZone),
  });
  const receiptId = newId();
  const supplierId = input.supplier?.id || null;
  const supplierName = input.supplier?.name?.trim() || null;
  const note = input.note?.trim().slice(0, 300) || null;
  const items = lines.map((line) => ({ line, id: newId() }));
  const stock: StockDelta[] = lines.map((l) => ({
    branchId,
    storeProductId: l.storeProductId,
    quantityDeltaMilli: l.baseQuantityMilli,
  }));
  const payload = {
    receipt: {
      id: receiptId,
      receipt_no: number.number,
      ...(supplierId ? { supplier_id: supplierId } : supplierName ? { supplier_name: supplierName } : {}),
      ...(note ? { note } : {}),
    },
    items: items.map(({ line, id }) => ({
      id,
      store_product_id: line.storeProductId,
      product_unit_id: line.unitId,
      unit_quantity: quantityText(line.quantityMilli),
      unit_cost: moneyText(line.unitCost),
      ...(line.discount > 0 ? { discount: moneyText(line.discount) } : {}),
      ...(line.lotNumber ? { lot_number: line.lotNumber } : {}),
      ...(line.expiryDate ? { expiry_date: line.expiryDate } : {}),
    })),
  };
  const event = buildOutboxEvent({
    eventType: "PURCHASE_RECEIVED",
    entityType: "GOODS_RECEIPT",
    entityId: receiptId,
    actorMemberId: input.actor.memberId,
    branchId,
    occurredAt: createdAt,
    payload,
    stock,
  });
  const statements: Statement[] = [
    number.counter,
    {
      sql:
        "INSERT INTO goods_receipts (id, receipt_no, branch_id, supplier_id, supplier_name, note, member_id, member_name, " +
        "total, status, created_at, event_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 'COMPLETED', ?, ?)",
      params: [
        receiptId,
        number.number,
        branchId,
        supplierId,
        supplierName,
        note,
        input.actor.memberId,
        input.actor.name,
        total,
        createdAt,
        event.eventId,
      ],
    },
    ...items.map(({ line, id }, i) => ({
      sql:
        "INSERT INTO goods_receipt_items (id, receipt_id, line_no, store_product_id, product_name, unit_id, unit_name, " +
        "quantity_milli, base_quantity_milli, unit_cost, discount, line_total, lot_number, expiry_date) " +
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      params: [
        id,
        receiptId,
        i + 1,
        line.storeProductId,
        line.productName,
        line.unitId,
        line.unitName,
        line.quantityMilli,
        line.baseQuantityMilli,
        line.unitCost,
        line.discount,
        line.lineTotal,
        line.lotNumber,
        line.expiryDate,
      ],
    })),
    ...event.statements,
  ];
  try {
    await db.transaction(statements);
  } catch (failure) {
    if (isNumberTaken(failure, "RECEIPT")) throw new ReceiptError("NUMBER_TAKEN", number.number);
    throw failure;
  }
  return { receiptId, receiptNo: number.number, eventId: event.eventId, total, createdAt };
}
