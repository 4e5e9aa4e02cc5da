// Stocktakes: one open count per till; finishing sets each counted product's stock to its count.
import { guardStatement, isGuardFailure, stockOnHandMilli, type Db, type Row, type Statement } from "../data";
import type { SaleProduct, SaleUnit } from "../devices";
import { documentHeader, readDocumentTill, writeDocument } from "../documents";
import { CodedError } from "../shell";
import { quantityText } from "../strings";
import { buildOutboxEvent, newId, readSyncState, syncKeys } from "../sync";
import { baseMilli, parseQuantity } from "./entry";

export type StocktakeErrorCode =
  "ALREADY_OPEN" | "NOT_OPEN" | "NOT_PAIRED" | "NO_ITEMS" | "BAD_QUANTITY" | "NO_UNIT" | "NOT_FOUND" | "NUMBER_TAKEN";

export class StocktakeError extends CodedError<StocktakeErrorCode> {
  override readonly name = "StocktakeError";
}

export interface OpenStocktake {
  id: string;
  note: string | null;
  startedAt: string;
  memberName: string;
}

export interface CountLine {
  id: string;
  storeProductId: string;
  name: string;
  unitId: string;
  unitName: string;
  unitConversionMilli: number;
  baseUnitName: string;
  countedBaseMilli: number;
  systemBaseMilli: number;
  differenceBaseMilli: number;
  countedAt: string;
}

export type CountMode = "ADD" | "SET";

/** A count may be 0 (the goods are not there); otherwise the quantity rule applies. */
export function parseCountQuantity(text: string): number | null {
  if (/^0+([.,]0{1,3})?$/.test(text.trim())) return 0;
  return parseQuantity(text);
}

const at = (now?: Date) => (now ?? new Date()).toISOString();

export async function openStocktake(db: Db): Promise<OpenStocktake | null> {
  const rows = await db.query<{ id: string; note: string | null; started_at: string; member_name: string }>(
    "SELECT id, note, started_at, member_name FROM stocktakes WHERE status = 'DRAFT' LIMIT 1",
  );
  const r = rows[0];
  return r ? { id: r.id, note: r.note, startedAt: r.started_at, memberName: r.member_name } : null;
}

export async function startStocktake(
  db: Db,
  input: { note?: string | null; actor: { memberId: string; name: string }; now?: Date },
): Promise<string> {
  if (await openStocktake(db)) throw new StocktakeError("ALREADY_OPEN");
  const branchId = await readSyncState(db, syncKeys.branchId);
  if (!branchId) throw new StocktakeError("NOT_PAIRED", "this machine is not paired");
  const id = newId();
  try {
    await db.transaction([
      {
        sql:
          "INSERT INTO stocktakes (id, branch_id, note, member_id, member_name, status, started_at) " +
          "VALUES (?, ?, ?, ?, ?, 'DRAFT', ?)",
        params: [
          id,
          branchId,
          input.note?.trim().slice(0, 300) || null,
          input.actor.memberId,
          input.actor.name,
          at(input.now),
        ],
      },
    ]);
  } catch (failure) {
    // Another start won the race for the one open stocktake.
    if (failure instanceof Error && failure.message.includes("UNIQUE")) throw new StocktakeError("ALREADY_OPEN");
    throw failure;
  }
  return id;
}

async function stocktakeRow(db: Db, id: string): Promise<{ status: string; branch_id: string } | null> {
  const rows = await db.query<{ status: string; branch_id: string }>(
    "SELECT status, branch_id FROM stocktakes WHERE id = ?",
    [id],
  );
  return rows[0] ?? null;
}

const validCount = (milli: number) => Number.isSafeInteger(milli) && milli >= 0;

export async function recordCount(
  db: Db,
  input: {
    stocktakeId: string;
    product: SaleProduct;
    unit: SaleUnit;
    quantityMilli: number;
    mode: CountMode;
    now?: Date;
  },
): Promise<void> {
  const { product, unit, quantityMilli, mode } = input;
  if (!product.baseUnit.id || !unit.id) throw new StocktakeError("NO_UNIT", product.name);
  if (!validCount(quantityMilli) || (mode === "ADD" && quantityMilli === 0)) throw new StocktakeError("BAD_QUANTITY");
  const stocktake = await stocktakeRow(db, input.stocktakeId);
  if (stocktake?.status !== "DRAFT") throw new StocktakeError("NOT_OPEN");
  const system = await stockOnHandMilli(db, stocktake.branch_id, product.id);
  const counted = baseMilli(quantityMilli, unit.conversion_to_base_milli);
  await db.query(
    `INSERT INTO stocktake_items (id, stocktake_id, store_product_id, product_name, unit_id, unit_name,
       unit_conversion_milli, base_unit_id, base_unit_name, counted_base_milli, system_base_milli, counted_at)
     VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
     ON CONFLICT (stocktake_id, store_product_id) DO UPDATE SET
       unit_id = excluded.unit_id, unit_name = excluded.unit_name, unit_conversion_milli = excluded.unit_conversion_milli,
       counted_base_milli = ${mode === "ADD" ? "counted_base_milli + " : ""}excluded.counted_base_milli,
       system_base_milli = excluded.system_base_milli, counted_at = excluded.counted_at`,
    [
      newId(),
      input.stocktakeId,
      product.id,
      product.name,
      unit.id,
      unit.name,
      unit.conversion_to_base_milli,
      product.baseUnit.id,
      product.baseUnit.name,
      counted,
      system,
      at(input.now),
    ],
  );
}

export async function setLineCount(
  db: Db,
  input: { lineId: string; quantityMilli: number; now?: Date },
): Promise<void> {
  if (!validCount(input.quantityMilli)) throw new StocktakeError("BAD_QUANTITY");
  const rows = await db.query<{ branch_id: string; store_product_id: string; unit_conversion_milli: number }>(
    "SELECT s.branch_id, i.store_product_id, i.unit_conversion_milli FROM stocktake_items i " +
      "JOIN stocktakes s ON s.id = i.stocktake_id WHERE i.id = ? AND s.status = 'DRAFT'",
    [input.lineId],
  );
  const line = rows[0];
  if (!line) throw new StocktakeError("NOT_FOUND", input.lineId);
  const system = await stockOnHandMilli(db, line.branch_id, line.store_product_id);
  await db.query(
    "UPDATE stocktake_items SET counted_base_milli = ?, system_base_milli = ?, counted_at = ? WHERE id = ?",
    [baseMilli(input.quantityMilli, Number(line.unit_conversion_milli)), system, at(input.now), input.lineId],
  );
}

const whileOpen =
  "EXISTS (SELECT 1 FROM stocktakes s WHERE s.id = stocktake_items.stocktake_id AND s.status = 'DRAFT')";

export async function removeCountLine(db: Db, lineId: string): Promise<void> {
  await db.query(`DELETE FROM stocktake_items WHERE id = ? AND ${whileOpen}`, [lineId]);
}

/** Drops the count; the stock does not change and no event is written. */
export async function dropStocktake(db: Db, stocktakeId: string): Promise<void> {
  await db.transaction([
    { sql: `DELETE FROM stocktake_items WHERE stocktake_id = ? AND ${whileOpen}`, params: [stocktakeId] },
    { sql: "UPDATE stocktakes SET status = 'CANCELLED' WHERE id = ? AND status = 'DRAFT'", params: [stocktakeId] },
  ]);
}

interface LineRow extends Row {
  id: string;
  store_product_id: string;
  product_name: string;
  unit_id: string;
  unit_name: string;
  unit_conversion_milli: number;
  base_unit_id: string;
  base_unit_name: string;
  counted_base_milli: number;
  system_base_milli: number;
  counted_at: string;
  difference_base_milli: number | null;
  stock_now: number;
}

const lineColumns = `i.id, i.store_product_id, i.product_name, i.unit_id, i.unit_name, i.unit_conversion_milli,
  i.base_unit_id, i.base_unit_name, i.counted_base_milli, i.system_base_milli, i.counted_at, i.difference_base_milli,
  COALESCE((SELECT quantity_milli FROM stock_levels p WHERE p.branch_id = s.branch_id
    AND p.store_product_id = i.store_product_id), 0) AS stock_now`;

/** Newest count first; an open line's difference is against the stock now. */
export async function countLines(db: Db, stocktakeId: string): Promise<CountLine[]> {
  const rows = await db.query<LineRow>(
    `SELECT ${lineColumns} FROM stocktake_items i JOIN stocktakes s ON s.id = i.stocktake_id
     WHERE i.stocktake_id = ? ORDER BY i.counted_at DESC, i.rowid DESC`,
    [stocktakeId],
  );
  return rows.map((r) => ({
    id: r.id,
    storeProductId: r.store_product_id,
    name: r.product_name,
    unitId: r.unit_id,
    unitName: r.unit_name,
    unitConversionMilli: Number(r.unit_conversion_milli),
    baseUnitName: r.base_unit_name,
    countedBaseMilli: Number(r.counted_base_milli),
    systemBaseMilli: Number(r.system_base_milli),
    differenceBaseMilli:
      r.difference_base_milli === null
        ? Number(r.counted_base_milli) - Number(r.stock_now)
        : Number(r.difference_base_milli),
    countedAt: r.counted_at,
  }));
}

export interface FinishedStocktake {
  stocktakeNo: string;
  eventId: string;
  lineCount: number;
  differentCount: number;
}

/**
 * Numbers the count and sends one event whose stock moves are each product's count less its stock now,
 * so the stock ends at the count whatever was sold or received since it was counted.
 */
export async function finishStocktake(
  db: Db,
  input: { stocktakeId: string; actor: { memberId: string; name: string }; now?: Date },
): Promise<FinishedStocktake> {
  const id = input.stocktakeId;
  const stocktake = await db.query<{ status: string; branch_id: string; note: string | null }>(
    "SELECT status, branch_id, note FROM stocktakes WHERE id = ?",
    [id],
  );
  const row = stocktake[0];
  if (row?.status !== "DRAFT") throw new StocktakeError("NOT_OPEN");
  const lines = await db.query<LineRow>(
    `SELECT ${lineColumns} FROM stocktake_items i JOIN stocktakes s ON s.id = i.stocktake_id
     WHERE i.stocktake_id = ? ORDER BY i.counted_at, i.rowid`,
    [id],
  );
  if (lines.length === 0) throw new StocktakeError("NO_ITEMS");
  const till = await readDocumentTill(db);
  if (!till) throw new StocktakeError("NOT_PAIRED", "this machine is not paired");
  const header = await documentHeader(db, "STOCKTAKE", till, input.now ?? new Date());
  const counted = lines.map((l) => ({
    line: l,
    difference: Number(l.counted_base_milli) - Number(l.stock_now),
  }));
  const event = buildOutboxEvent({
    eventType: "STOCKTAKE_SUBMITTED",
    entityType: "STOCKTAKE",
    entityId: id,
    actorMemberId: input.actor.memberId,
    branchId: row.branch_id,
    occurredAt: header.createdAt,
    payload: {
      stocktake: { id, stocktake_no: header.number, scope: "PARTIAL", ...(row.note ? { note: row.note } : {}) },
      items: lines.map((l) => ({
        store_product_id: l.store_product_id,
        product_unit_id: l.base_unit_id,
        counted_quantity: quantityText(Number(l.counted_base_milli)),
        system_quantity_at_count: quantityText(Number(l.system_base_milli)),
      })),
    },
    stock: counted.map(({ line, difference }) => ({
      branchId: row.branch_id,
      storeProductId: line.store_product_id,
      quantityDeltaMilli: difference,
    })),
  });
  const statements: Statement[] = [
    ...counted.map(({ line, difference }) => ({
      sql: "UPDATE stocktake_items SET difference_base_milli = ? WHERE id = ?",
      params: [difference, line.id],
    })),
    {
      sql:
        "UPDATE stocktakes SET status = 'COMPLETED', stocktake_no = ?, completed_at = ?, event_id = ? " +
        "WHERE id = ? AND status = 'DRAFT'",
      params: [header.number, header.createdAt, event.eventId, id],
    },
    guardStatement("stocktake"),
    ...event.statements,
  ];
  try {
    await writeDocument(db, header, statements, (taken) => new StocktakeError("NUMBER_TAKEN", taken));
  } catch (failure) {
    // Another screen finished or dropped it between the read and the write.
    if (isGuardFailure(failure)) throw new StocktakeError("NOT_OPEN");
    throw failure;
  }
  return {
    stocktakeNo: header.number,
    eventId: event.eventId,
    lineCount: lines.length,
    differentCount: counted.filter((c) => c.difference !== 0).length,
  };
}

export interface FinishedStocktakeSummary {
  id: string;
  stocktakeNo: string;
  completedAt: string;
  memberName: string;
  note: string | null;
  lines: { name: string; baseUnitName: string; countedBaseMilli: number; differenceBaseMilli: number }[];
}

/** Finished stocktakes, newest first; each product line by the size of its difference. */
export async function stocktakeHistory(db: Db, limit = 10): Promise<FinishedStocktakeSummary[]> {
  const rows = await db.query<
    {
      id: string;
      stocktake_no: string;
      completed_at: string;
      member_name: string;
      note: string | null;
      lines: string;
    } & Row
  >(
    `SELECT s.id, s.stocktake_no, s.completed_at, s.member_name, s.note,
       (SELECT json_group_array(json_array(product_name, base_unit_name, counted_base_milli,
                 COALESCE(difference_base_milli, 0)))
          FROM (SELECT * FROM stocktake_items WHERE stocktake_id = s.id
                ORDER BY abs(COALESCE(difference_base_milli, 0)) DESC, lower(product_name))) AS lines
     FROM stocktakes s WHERE s.status = 'COMPLETED' ORDER BY s.completed_at DESC, s.rowid DESC LIMIT ?`,
    [limit],
  );
  return rows.map((r) => ({
    id: r.id,
    stocktakeNo: r.stocktake_no,
    completedAt: r.completed_at,
    memberName: r.member_name,
    note: r.note,
    lines: (JSON.parse(r.lines) as [string, string, number, number][]).map(
      ([name, baseUnitName, countedBaseMilli, differenceBaseMilli]) => ({
        name,
        baseUnitName,
        countedBaseMilli,
        differenceBaseMilli,
      }),
    ),
  }));
}
