// Goods receipts: received goods with their cost, written with their event in one transaction.
import type { Db, Row, Statement } from "../data";
import { moneyText, quantityText } from "../strings";
import { buildOutboxEvent, newId, type StockDelta } from "../sync";
import { parseMoneyInput } from "../cash";
import { documentHeader, readDocumentTill, writeDocument } from "../documents";
import { CodedError } from "../shell";
import { validateLines, type DocumentProblem, type DraftLine } from "./lines";
import { voidStockDocument, type StockDocumentErrorCode, type VoidInput } from "./voids";

export type ReceiptErrorCode = StockDocumentErrorCode;

export class ReceiptError extends CodedError<ReceiptErrorCode> {
  override readonly name = "ReceiptError";
}

export interface ReceiptDraftLine extends DraftLine {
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
  const { lines, problems } = validateLines<ReceiptDraftLine, ReceiptProblemCode, ReceiptLine>(
    draft,
    [],
    (line, { quantityMilli, baseMilli, ...read }, problem) => {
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
      if (quantityMilli === null || cost === null || discount === null) return null;
      const gross = Math.round((cost * quantityMilli) / 1000);
      if (discount > gross) problem("DISCOUNT_TOO_LARGE");
      // Too little to move a thousandth of the base unit: a line the page can mark, not a failed write.
      if (baseMilli <= 0) {
        problem("BAD_QUANTITY");
        return null;
      }
      return {
        ...read,
        quantityMilli,
        baseQuantityMilli: baseMilli,
        unitCost: cost,
        discount,
        lineTotal: gross - discount,
        lotNumber: lot || null,
        expiryDate: expiry || null,
      };
    },
  );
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
  const till = await readDocumentTill(db);
  if (!till) throw new ReceiptError("NOT_PAIRED", "this machine is not paired");
  const { branchId } = till;
  const header = await documentHeader(db, "RECEIPT", till, input.now ?? new Date());
  const { createdAt } = header;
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
      receipt_no: header.number,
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
    {
      sql:
        "INSERT INTO goods_receipts (id, receipt_no, branch_id, supplier_id, supplier_name, note, member_id, member_name, " +
        "total, status, created_at, event_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 'COMPLETED', ?, ?)",
      params: [
        receiptId,
        header.number,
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
  await writeDocument(db, header, statements, (taken) => new ReceiptError("NUMBER_TAKEN", taken));
  return { receiptId, receiptNo: header.number, eventId: event.eventId, total, createdAt };
}

export interface ReceiptSummary {
  id: string;
  receiptNo: string;
  createdAt: string;
  supplierName: string | null;
  note: string | null;
  memberName: string;
  total: number;
  status: "COMPLETED" | "VOIDED";
  voidReason: string | null;
  lines: {
    productName: string;
    unitName: string;
    quantityMilli: number;
    unitCost: number;
    lotNumber: string | null;
    expiryDate: string | null;
  }[];
}

/** The newest receipts of this till, each with its lines in order. */
export async function listGoodsReceipts(db: Db, limit = 30): Promise<ReceiptSummary[]> {
  const rows = await db.query<
    {
      id: string;
      receipt_no: string;
      created_at: string;
      supplier_name: string | null;
      note: string | null;
      member_name: string;
      total: number;
      status: "COMPLETED" | "VOIDED";
      void_reason: string | null;
      lines: string;
    } & Row
  >(
    `SELECT r.id, r.receipt_no, r.created_at, r.supplier_name, r.note, r.member_name, r.total, r.status, r.void_reason,
       (SELECT json_group_array(json_array(product_name, unit_name, quantity_milli, unit_cost, lot_number, expiry_date))
          FROM (SELECT * FROM goods_receipt_items WHERE receipt_id = r.id ORDER BY line_no)) AS lines
     FROM goods_receipts r ORDER BY r.created_at DESC, r.rowid DESC LIMIT ?`,
    [limit],
  );
  return rows.map((r) => ({
    id: r.id,
    receiptNo: r.receipt_no,
    createdAt: r.created_at,
    supplierName: r.supplier_name,
    note: r.note,
    memberName: r.member_name,
    total: Number(r.total),
    status: r.status,
    voidReason: r.void_reason,
    lines: (JSON.parse(r.lines) as [string, string, number, number, string | null, string | null][]).map(
      ([productName, unitName, quantityMilli, unitCost, lotNumber, expiryDate]) => ({
        productName,
        unitName,
        quantityMilli,
        unitCost,
        lotNumber,
        expiryDate,
      }),
    ),
  }));
}

/** Takes back exactly the stock the receipt added; goods sold since may leave it below 0. */
export function voidGoodsReceipt(db: Db, input: VoidInput & { receiptId: string }): Promise<void> {
  return voidStockDocument(
    db,
    {
      table: "goods_receipts",
      items: { table: "goods_receipt_items", documentColumn: "receipt_id", deltaColumn: "base_quantity_milli" },
      entityType: "GOODS_RECEIPT",
      eventType: () => "PURCHASE_RECEIPT_VOIDED",
      payload: (id, reason) => ({ receipt_id: id, reason }),
    },
    input.receiptId,
    input,
    (code, detail) => new ReceiptError(code, detail),
  );
}

/** Active suppliers by name, ignoring letter case. */
export async function listSuppliers(db: Db): Promise<{ id: string; name: string }[]> {
  return db.query<{ id: string; name: string } & Row>(
    "SELECT id, name FROM suppliers WHERE status = 'ACTIVE' ORDER BY lower(name), id",
  );
}
