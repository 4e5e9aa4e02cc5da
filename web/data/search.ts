import type { Db, Row, SqlValue } from "./client";
import { likePattern, prefixMatchQuery, searchTokens } from "./fold";

export interface StoreProduct {
  n: number;
  id: string;
  product_id: string | null;
  display_name: string;
  selling_price: number;
  minimum_stock_milli: number;
  track_inventory: number;
  sold_by_weight: number;
  plu: string | null;
  allow_negative_stock: number;
  is_active: number;
}

export interface StoreUnit {
  id: string;
  name: string;
  conversion_to_base_milli: number;
  is_base: number;
  price: number;
}

export interface CatalogProductRow {
  n: number;
  id: string;
  name: string;
  brand: string | null;
  package_size: string | null;
  status: string;
  merged_into_product_id: string | null;
  thumbnail_url: string | null;
}

export interface CatalogUnitRow {
  id: string;
  name: string;
  conversion_to_base_milli: number;
  is_base: number;
}

const STORE_FIELDS = [
  "n",
  "id",
  "product_id",
  "display_name",
  "selling_price",
  "minimum_stock_milli",
  "track_inventory",
  "sold_by_weight",
  "plu",
  "allow_negative_stock",
  "is_active",
] as const;

const CATALOG_FIELDS = [
  "n",
  "id",
  "name",
  "brand",
  "package_size",
  "status",
  "merged_into_product_id",
  "thumbnail_url",
] as const;

const columns = (alias: string, fields: readonly string[]) => fields.map((f) => `${alias}.${f}`).join(", ");

function pick<T>(row: Row, fields: readonly string[]): T {
  return Object.fromEntries(fields.map((f) => [f, row[f] ?? null])) as T;
}

const num = (v: unknown, fallback: number) => (v === null || v === undefined ? fallback : Number(v));

export async function findStoreProductByBarcode(
  db: Db,
  code: string,
  options: { onlyStoreCodes?: boolean } = {},
): Promise<{ product: StoreProduct; unit: StoreUnit | null } | null> {
  const rows = await db.query(
    `SELECT ${columns("sp", STORE_FIELDS)}, u.id AS unit_id, u.name AS unit_name, ` +
      "u.conversion_to_base_milli AS unit_conversion, u.is_base AS unit_is_base, u.price AS unit_price " +
      "FROM store_product_barcodes b " +
      "JOIN store_products sp ON sp.id = b.store_product_id " +
      "LEFT JOIN store_product_units u ON u.store_product_id = b.store_product_id AND u.id = b.product_unit_id " +
      `WHERE b.barcode = ?${options.onlyStoreCodes ? " AND b.source = 'STORE'" : ""} ` +
      "ORDER BY sp.is_active DESC, b.is_primary DESC LIMIT 1",
    [code],
  );
  const row = rows[0];
  if (!row) return null;
  const product = pick<StoreProduct>(row, STORE_FIELDS);
  const unit =
    row["unit_id"] === null || row["unit_id"] === undefined
      ? null
      : {
          id: String(row["unit_id"]),
          name: (row["unit_name"] as string | null) ?? "",
          conversion_to_base_milli: num(row["unit_conversion"], 1000),
          is_base: num(row["unit_is_base"], 0),
          price: num(row["unit_price"], product.selling_price),
        };
  return { product, unit };
}

export async function findWeighedProductByPlu(db: Db, plu: string): Promise<StoreProduct | null> {
  const rows = await db.query(
    `SELECT ${STORE_FIELDS.join(", ")} FROM store_products ` +
      "WHERE plu = ? AND sold_by_weight = 1 AND is_active = 1 ORDER BY n LIMIT 1",
    [plu],
  );
  return rows[0] ? pick<StoreProduct>(rows[0], STORE_FIELDS) : null;
}

// Extra best-ranked rows read beyond the limit, so a few inactive or merged ones do not force a second query.
const RANK_SLACK = 20;

/**
 * Ranking ranks every match, and a one- or two-letter prefix matches tens of thousands of products, yet
 * the order depends on the full-text index alone. So the ranked window of row numbers is kept per query
 * and reused while the index stays as it was; the rows themselves (price, active flag) are always read anew.
 */
interface RankedWindow {
  version: string;
  size: number;
  rows: number[];
}

const RANK_CACHE_ENTRIES = 64;
const rankCache = new Map<string, RankedWindow>();

// Every write to a full-text index rewrites its structure record (id 10) and usually its averages (id 1);
// the file path keeps two databases apart in one page's life (tests start many hosts).
const indexVersion = (index: string) =>
  "(SELECT (SELECT file FROM pragma_database_list WHERE name = 'main') || ':' || " +
  `COALESCE((SELECT hex(block) FROM ${index}_data WHERE id = 10), '') || ':' || ` +
  `COALESCE((SELECT hex(block) FROM ${index}_data WHERE id = 1), ''))`;

function remember(key: string, window: RankedWindow): void {
  rankCache.delete(key);
  rankCache.set(key, window);
  if (rankCache.size > RANK_CACHE_ENTRIES) rankCache.delete(rankCache.keys().next().value!);
}

/**
 * The best-ranked rows of a full-text index whose base row satisfies `keep`, ties by row number. The
 * index is ranked and cut to a window on its own (a bounded sort without the join), and only that
 * window is joined to its base table; when too few rows of a full window pass, the window grows.
 */
async function rankedMatches<T extends { n: number }>(
  db: Db,
  index: string,
  base: string,
  fields: readonly string[],
  match: string,
  limit: number,
  keep: string,
): Promise<T[]> {
  const key = `${index}\u0000${match}`;
  // `version` is the index version itself, or on a reuse only whether it is still the remembered one.
  const read = (version: string, ranked: string, from: string, order: string, params: SqlValue[]) =>
    db.query(
      `SELECT ${version} AS version, ${ranked} AS ranked, ${columns("b", fields)}, ${keep} AS kept ` +
        `FROM (SELECT ${indexVersion(index)} AS version) v LEFT JOIN ${from} LEFT JOIN ${base} b ON b.n = ${ranked} ` +
        `ORDER BY ${order}`,
      params,
    );
  // The answer when the window holds enough kept rows or is all there is, else null to read a wider one.
  const answer = (rows: Row[], window: RankedWindow) => {
    const kept = rows.filter((r) => r["kept"] === 1);
    if (kept.length < limit && window.rows.length >= window.size) return null;
    return kept.slice(0, limit).map((r) => pick<T>(r, fields));
  };

  let size = limit + RANK_SLACK;
  const cached = rankCache.get(key);
  if (cached) {
    const rows = await read("v.version = ?", "j.value", "json_each(?) j", "j.key", [
      cached.version,
      JSON.stringify(cached.rows),
    ]);
    if (rows[0]?.["version"] === 1) {
      remember(key, cached);
      const found = answer(rows, cached);
      if (found) return found;
      size = cached.size * 4;
    }
  }
  for (; ; size *= 4) {
    const subquery = `(SELECT rowid AS n, rank AS r FROM ${index} WHERE ${index} MATCH ? ORDER BY rank, rowid LIMIT ?) f`;
    const all = await read("v.version", "f.n", subquery, "f.r, f.n", [match, size]);
    const rows = all.filter((r) => r["ranked"] != null);
    const window = { version: String(all[0]?.["version"] ?? ""), size, rows: rows.map((r) => Number(r["ranked"])) };
    remember(key, window);
    const found = answer(rows, window);
    if (found) return found;
  }
}

/** Active store products matching every token's prefix, best rank first. */
export async function searchStoreProducts(db: Db, text: string, limit = 20): Promise<StoreProduct[]> {
  const tokens = searchTokens(text);
  if (tokens.length === 0) return [];
  return rankedMatches<StoreProduct>(
    db,
    "store_products_fts",
    "store_products",
    STORE_FIELDS,
    prefixMatchQuery(tokens),
    limit,
    "b.is_active = 1",
  );
}

export async function listStoreProductUnits(db: Db, storeProductId: string): Promise<StoreUnit[]> {
  return db.query<StoreUnit & Row>(
    "SELECT id, name, conversion_to_base_milli, is_base, price FROM store_product_units " +
      "WHERE store_product_id = ? ORDER BY sort_order, id",
    [storeProductId],
  );
}

/** Stock on hand in thousandths: the server's balance plus the deltas of unsettled local events. */
export async function stockOnHandMilli(db: Db, branchId: string, storeProductId: string): Promise<number> {
  const rows = await db.query("SELECT quantity_milli FROM pos_stock WHERE branch_id = ? AND store_product_id = ?", [
    branchId,
    storeProductId,
  ]);
  return num(rows[0]?.["quantity_milli"], 0);
}

const MAX_MERGE_HOPS = 5;

export async function findCatalogProductByBarcode(
  db: Db,
  code: string,
): Promise<{ product: CatalogProductRow; unit: CatalogUnitRow | null; mergedFrom: string | null } | null> {
  const rows = await db.query(
    `SELECT ${columns("p", CATALOG_FIELDS)}, u.id AS unit_id, u.name AS unit_name, ` +
      "u.conversion_to_base_milli AS unit_conversion, u.is_base AS unit_is_base " +
      "FROM product_barcodes b JOIN products p ON p.id = b.product_id " +
      "LEFT JOIN product_units u ON u.id = b.product_unit_id WHERE b.barcode = ?",
    [code],
  );
  const row = rows[0];
  if (!row) return null;
  let product = pick<CatalogProductRow>(row, CATALOG_FIELDS);
  let mergedFrom: string | null = null;
  for (let hops = 0; hops < MAX_MERGE_HOPS && product.status === "MERGED" && product.merged_into_product_id; hops++) {
    mergedFrom ??= product.id;
    const next = await db.query(`SELECT ${CATALOG_FIELDS.join(", ")} FROM products WHERE id = ?`, [
      product.merged_into_product_id,
    ]);
    if (!next[0]) return null;
    product = pick<CatalogProductRow>(next[0], CATALOG_FIELDS);
  }
  const unit =
    mergedFrom !== null || row["unit_id"] === null || row["unit_id"] === undefined
      ? null
      : {
          id: String(row["unit_id"]),
          name: (row["unit_name"] as string | null) ?? "",
          conversion_to_base_milli: num(row["unit_conversion"], 0),
          is_base: num(row["unit_is_base"], 0),
        };
  return { product, unit, mergedFrom };
}

export async function searchCatalogProducts(
  db: Db,
  text: string,
  options: { strategy?: string; limit?: number; ranked?: boolean } = {},
): Promise<CatalogProductRow[]> {
  const tokens = searchTokens(text);
  if (tokens.length === 0) return [];
  const limit = options.limit ?? 20;
  let sql: string;
  let params: SqlValue[];
  if ((options.strategy ?? "prefix") === "prefix") {
    const match = prefixMatchQuery(tokens);
    if (options.ranked) {
      return rankedMatches(db, "products_fts", "products", CATALOG_FIELDS, match, limit, "b.status <> 'MERGED'");
    }
    sql =
      `SELECT ${columns("p", CATALOG_FIELDS)} FROM products_fts f JOIN products p ON p.n = f.rowid ` +
      "WHERE products_fts MATCH ? AND p.status <> 'MERGED' LIMIT ?";
    params = [match, limit];
  } else {
    sql =
      `SELECT ${CATALOG_FIELDS.join(", ")} FROM products WHERE status <> 'MERGED' AND ` +
      tokens.map(() => "search_text LIKE ? ESCAPE '\\'").join(" AND ") +
      " LIMIT ?";
    params = [...tokens.map(likePattern), limit];
  }
  const rows = await db.query(sql, params);
  return rows.map((r) => pick<CatalogProductRow>(r, CATALOG_FIELDS));
}
