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

// The stock_levels rows hold the same sum as the pos_stock view, kept current as stock moves, with the
// level and the folded name in an index: the list reads its first rows in order instead of summing all.
const baseUnitName =
  "(SELECT name FROM store_product_units u WHERE u.store_product_id = sp.id ORDER BY u.is_base DESC, u.sort_order, u.id LIMIT 1)";
const rowColumns = `sp.id, sp.display_name, sp.track_inventory, sp.minimum_stock_milli,
  COALESCE(sl.quantity_milli, 0) AS stock_milli, ${baseUnitName} AS base_unit`;
const rank: Record<StockFilter, string> = { ALL: "", LOW: "AND sl.level_rank = 1", OUT: "AND sl.level_rank = 0" };

// Rows cover every product only in the branches listed for it. Each read says whether its branch is
// listed; a branch read for the first time is listed (its rows made) and read again.
const covered = "(SELECT count(*) FROM stock_level_branches WHERE branch_id = ?1) AS covered";

async function coverBranch(db: Db, branchId: string): Promise<boolean> {
  const [done] = await db.transaction([
    { sql: "INSERT INTO stock_level_branches (branch_id) VALUES (?) ON CONFLICT DO NOTHING", params: [branchId] },
  ]);
  return (done?.changes ?? 0) > 0;
}

async function readCovered<T extends Row>(db: Db, branchId: string, read: () => Promise<T[]>): Promise<T[]> {
  const rows = await read();
  if (rows.length > 0 && Number(rows[0]!["covered"]) > 0) return rows;
  return (await coverBranch(db, branchId)) ? read() : rows;
}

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

/** Out of stock first, then running low, then the rest, each by folded name; a query narrows by the catalogue search. */
export async function stockList(
  db: Db,
  branchId: string,
  options: { query?: string; filter?: StockFilter; limit?: number } = {},
): Promise<StockRow[]> {
  const { query = "", filter = "ALL", limit = 200 } = options;
  const order = "ORDER BY sl.level_rank, sl.name_key, sl.name, sl.store_product_id";
  let ids = "";
  const params: (string | number)[] = [branchId, limit];
  if (query.trim() !== "") {
    const hits = await searchStoreProducts(db, query, 200);
    if (hits.length === 0) return [];
    ids = "json_each(?3) h CROSS JOIN";
    params.push(JSON.stringify(hits.map((h) => h.id)));
  }
  // The first rows in the list index's order, then their product details; a search's few hits are
  // looked up by key instead of walking the index.
  const rows = await readCovered(db, branchId, () =>
    db.query<StockQueryRow>(
      `SELECT ${rowColumns}, ${covered}
       FROM (SELECT sl.store_product_id, sl.quantity_milli, sl.level_rank, sl.name_key, sl.name
             FROM ${ids ? `${ids} stock_levels sl` : "stock_levels sl INDEXED BY stock_levels_list_idx"}
             WHERE sl.branch_id = ?1 ${ids ? "AND sl.store_product_id = h.value" : ""} AND sl.listed = 1 ${rank[filter]}
             ${order} LIMIT ?2) sl
       CROSS JOIN store_products sp ON sp.id = sl.store_product_id
       ${order}`,
      params,
    ),
  );
  return rows.map(stockRowOf);
}

/** One active product's row, or null. */
export async function stockItem(db: Db, branchId: string, storeProductId: string): Promise<StockRow | null> {
  const rows = await db.query<StockQueryRow>(
    `SELECT ${rowColumns} FROM store_products sp
     LEFT JOIN stock_levels sl ON sl.branch_id = ?1 AND sl.store_product_id = sp.id
     WHERE sp.id = ?2 AND sp.is_active = 1`,
    [branchId, storeProductId],
  );
  return rows[0] ? stockRowOf(rows[0]) : null;
}

export async function stockCounts(db: Db, branchId: string): Promise<StockCounts> {
  // Out and low rows are tracked ones; each count is a range of the covering counts index.
  const ranked = (rank: number, more = "") =>
    `(SELECT count(*) FROM stock_levels INDEXED BY stock_levels_counts_idx
      WHERE branch_id = ?1 AND listed = 1 AND level_rank = ${rank} ${more})`;
  const rows = await readCovered(db, branchId, () =>
    db.query<{ ok: number; low: number; out: number; covered: number }>(
      `SELECT ${ranked(2, "AND tracked = 1")} AS ok, ${ranked(1)} AS low, ${ranked(0)} AS out, ${covered}`,
      [branchId],
    ),
  );
  const r = rows[0];
  const low = Number(r?.low ?? 0);
  const out = Number(r?.out ?? 0);
  return { tracked: Number(r?.ok ?? 0) + low + out, low, out };
}

/** Every active branch and this one whatever its status, this one first, then by name. */
export async function stockByBranch(db: Db, thisBranchId: string, storeProductId: string): Promise<BranchStock[]> {
  const rows = await db.query<{ id: string; code: string; name: string; quantity_milli: number } & Row>(
    `SELECT b.id, b.code, b.name, COALESCE(s.quantity_milli, 0) AS quantity_milli
     FROM branches b LEFT JOIN stock_levels s ON s.branch_id = b.id AND s.store_product_id = ?2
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
