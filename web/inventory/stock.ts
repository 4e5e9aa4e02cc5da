// Stock levels of the till's branch: the server's balance plus this till's moves not yet confirmed.
import { searchStoreProducts, type Db, type Row } from "../data";

export type StockLevel = "OUT" | "LOW" | "OK" | "UNTRACKED";
export type StockFilter = "ALL" | "LOW" | "OUT";

export interface StockRow {
  id: string;
  name: string;
  baseUnit: string;
  tracked: boolean;
  stockMilli: number;
  minimumMilli: number;
  level: StockLevel;
}

export interface StockCounts {
  tracked: number;
  low: number;
  out: number;
}

export interface BranchStock {
  branchId: string;
  code: string;
  name: string;
  thisBranch: boolean;
  quantityMilli: number;
}

/** A minimum of 0 means none; out of stock is never also low. */
export function stockLevel(tracked: boolean, stockMilli: number, minimumMilli: number): StockLevel {
  if (!tracked) return "UNTRACKED";
  if (stockMilli <= 0) return "OUT";
  if (minimumMilli > 0 && stockMilli <= minimumMilli) return "LOW";
  return "OK";
}

// The same sum as the pos_stock view, taken per product: the view groups every balance of every branch
// before a join can narrow it, and the list reads the whole catalogue. The pending moves are few.
const stockSource = `
  WITH pending (store_product_id, delta) AS (
    SELECT p.store_product_id, SUM(p.quantity_delta_milli) FROM sync_pending_stock p
    JOIN sync_outbox o ON o.event_id = p.event_id
    WHERE p.branch_id = ?1 AND o.status IN ('PENDING', 'SENDING', 'FAILED')
    GROUP BY p.store_product_id
  ),
  stock AS (
    SELECT sp.id, sp.display_name, sp.track_inventory, sp.minimum_stock_milli,
      COALESCE(b.quantity_milli, 0) + COALESCE(pd.delta, 0) AS stock_milli
    FROM store_products sp
    LEFT JOIN stock_balances b ON b.branch_id = ?1 AND b.store_product_id = sp.id
    LEFT JOIN pending pd ON pd.store_product_id = sp.id
    WHERE sp.is_active = 1 /*only*/
  )`;

const isOut = "(track_inventory = 1 AND stock_milli <= 0)";
const isLow =
  "(track_inventory = 1 AND stock_milli > 0 AND minimum_stock_milli > 0 AND stock_milli <= minimum_stock_milli)";
const baseUnitName =
  "(SELECT name FROM store_product_units u WHERE u.store_product_id = s.id ORDER BY u.is_base DESC, u.sort_order, u.id LIMIT 1)";

interface StockQueryRow extends Row {
  id: string;
  display_name: string;
  track_inventory: number;
  minimum_stock_milli: number;
  stock_milli: number;
  base_unit: string | null;
}

function stockRowOf(r: StockQueryRow): StockRow {
  const tracked = Number(r.track_inventory) === 1;
  const stockMilli = Number(r.stock_milli);
  const minimumMilli = Number(r.minimum_stock_milli);
  return {
    id: r.id,
    name: r.display_name,
    baseUnit: r.base_unit ?? "",
    tracked,
    stockMilli,
    minimumMilli,
    level: stockLevel(tracked, stockMilli, minimumMilli),
  };
}

/** Out of stock first, then running low, then the rest, each by name; a query narrows by the catalogue search. */
export async function stockList(
  db: Db,
  branchId: string,
  options: { query?: string; filter?: StockFilter; limit?: number } = {},
): Promise<StockRow[]> {
  const { query = "", filter = "ALL", limit = 200 } = options;
  let only = "";
  const params: (string | number)[] = [branchId];
  if (query.trim() !== "") {
    const hits = await searchStoreProducts(db, query, 200);
    if (hits.length === 0) return [];
    only = "AND sp.id IN (SELECT value FROM json_each(?2))";
    params.push(JSON.stringify(hits.map((h) => h.id)));
  }
  const where = filter === "OUT" ? `WHERE ${isOut}` : filter === "LOW" ? `WHERE ${isLow}` : "";
  params.push(limit);
  const rows = await db.query<StockQueryRow>(
    `${stockSource.replace("/*only*/", only)}
     SELECT s.id, s.display_name, s.track_inventory, s.minimum_stock_milli, s.stock_milli, ${baseUnitName} AS base_unit
     FROM (SELECT * FROM stock ${where}
           ORDER BY CASE WHEN ${isOut} THEN 0 WHEN ${isLow} THEN 1 ELSE 2 END, lower(display_name), id
           LIMIT ?${params.length}) s
     ORDER BY CASE WHEN ${isOut} THEN 0 WHEN ${isLow} THEN 1 ELSE 2 END, lower(s.display_name), s.id`,
    params,
  );
  return rows.map(stockRowOf);
}

/** One active product's row, or null. */
export async function stockItem(db: Db, branchId: string, storeProductId: string): Promise<StockRow | null> {
  const rows = await db.query<StockQueryRow>(
    `${stockSource.replace("/*only*/", "AND sp.id = ?2")}
     SELECT s.id, s.display_name, s.track_inventory, s.minimum_stock_milli, s.stock_milli, ${baseUnitName} AS base_unit
     FROM stock s`,
    [branchId, storeProductId],
  );
  return rows[0] ? stockRowOf(rows[0]) : null;
}

export async function stockCounts(db: Db, branchId: string): Promise<StockCounts> {
  const rows = await db.query<{ tracked: number; low: number; out: number }>(
    `${stockSource.replace("/*only*/", "")}
     SELECT COALESCE(SUM(track_inventory = 1), 0) AS tracked, COALESCE(SUM(${isLow}), 0) AS low,
       COALESCE(SUM(${isOut}), 0) AS out
     FROM stock`,
    [branchId],
  );
  const r = rows[0];
  return { tracked: Number(r?.tracked ?? 0), low: Number(r?.low ?? 0), out: Number(r?.out ?? 0) };
}

/** Every active branch and this one whatever its status, this one first, then by name. */
export async function stockByBranch(db: Db, thisBranchId: string, storeProductId: string): Promise<BranchStock[]> {
  const rows = await db.query<{ id: string; code: string; name: string; quantity_milli: number } & Row>(
    `SELECT b.id, b.code, b.name, COALESCE(s.quantity_milli, 0) AS quantity_milli
     FROM branches b LEFT JOIN pos_stock s ON s.branch_id = b.id AND s.store_product_id = ?2
     WHERE b.status = 'ACTIVE' OR b.id = ?1
     ORDER BY b.id <> ?1, lower(b.name), b.id`,
    [thisBranchId, storeProductId],
  );
  return rows.map((r) => ({
    branchId: r.id,
    code: r.code,
    name: r.name,
    thisBranch: r.id === thisBranchId,
    quantityMilli: Number(r.quantity_milli),
  }));
}

/** The branch's average cost of the product in the unit, in whole đồng; 0 without a positive average. */
export async function averageUnitCost(
  db: Db,
  branchId: string,
  storeProductId: string,
  conversionToBaseMilli: number,
): Promise<number> {
  const rows = await db.query<{ avg_cost: number }>(
    "SELECT avg_cost FROM stock_balances WHERE branch_id = ? AND store_product_id = ?",
    [branchId, storeProductId],
  );
  const avg = Number(rows[0]?.avg_cost ?? 0);
  return avg > 0 ? Math.round((avg * conversionToBaseMilli) / 1000) : 0;
}
