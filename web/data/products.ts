import type { SqlValue, Statement } from "./client";
import { parseAmount, parseMilli } from "./decimal";
import { foldSearchText } from "./fold";

type Decimal = string | number;

export interface ServerUnit {
  id: string;
  name: string;
  conversion_to_base: Decimal;
  is_base?: boolean | null;
  price?: Decimal | null;
}

export interface ServerBarcode {
  barcode: string;
  product_unit_id?: string | null;
  is_primary?: boolean | null;
}

/** A store product as the server sends it. */
export interface ServerStoreProduct {
  id: string;
  product_id?: string | null;
  display_name: string;
  selling_price: Decimal;
  minimum_stock?: Decimal | null;
  track_inventory?: boolean | null;
  sold_by_weight?: boolean | null;
  plu?: string | number | null;
  allow_negative_stock?: boolean | null;
  is_active?: boolean | null;
  store_category_id?: string | null;
  version?: number | null;
  units?: readonly ServerUnit[] | null;
  barcodes?: readonly ServerBarcode[] | null;
  store_barcodes?: readonly ServerBarcode[] | null;
}

export interface CatalogUnit {
  id: string;
  name: string;
  conversion_to_base: Decimal;
  is_base?: boolean | null;
}

export interface CatalogBarcode {
  barcode: string;
  product_unit_id?: string | null;
  barcode_type?: string | null;
}

/** A product of the shared catalogue. */
export interface CatalogProduct {
  id: string;
  name: string;
  brand?: string | null;
  package_size?: string | null;
  status: string;
  merged_into_product_id?: string | null;
  thumbnail_url?: string | null;
  seq?: string | number | null;
  units?: readonly CatalogUnit[] | null;
  barcodes?: readonly CatalogBarcode[] | null;
}

const flag = (on: boolean) => (on ? 1 : 0);

// Halves up, in bigint so a large price times a large conversion stays exact.
function unitPrice(sellingPrice: number, conversionMilli: number): number {
  return Number((BigInt(sellingPrice) * BigInt(conversionMilli) + 500n) / 1000n);
}

const STORE_COLUMNS = [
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
  "store_category_id",
  "search_text",
  "version",
  "sync_seq",
];

/** One item per id, the one that writing them in order would leave: the latest of the highest sequence. */
function newestOf<T>(items: readonly T[], idOf: (item: T) => string, seqOf: (item: T) => number): T[] {
  const kept = new Map<string, T>();
  for (const item of items) {
    const id = idOf(item);
    const before = kept.get(id);
    if (before !== undefined && seqOf(before) > seqOf(item)) continue;
    kept.delete(id);
    kept.set(id, item);
  }
  return kept.size === items.length ? [...items] : [...kept.values()];
}

const updates = (columns: readonly string[]) => columns.map((c) => `${c} = excluded.${c}`).join(", ");
// A page of rows goes in as one JSON list bound to one parameter, so each
// statement text is the same whatever the count and compiles once.
const fields = (n: number, from = "value") => Array.from({ length: n }, (_, i) => `${from} ->> ${i}`).join(", ");
const rowsParam = (rows: readonly (readonly SqlValue[])[]): SqlValue[] => [JSON.stringify(rows)];

// Never INSERT OR REPLACE here: a replace changes `n` without the delete trigger and leaves a stale index entry.
const storeUpsert = (updated: readonly string[]) =>
  `INSERT INTO store_products (${STORE_COLUMNS.join(", ")}) SELECT ${fields(STORE_COLUMNS.length)} FROM json_each(?1) WHERE true ` +
  `ON CONFLICT (id) DO UPDATE SET ${updates(updated)} ` +
  "WHERE excluded.sync_seq >= store_products.sync_seq";
const STORE_UPSERT = storeUpsert(STORE_COLUMNS.slice(1));
const STORE_UPSERT_TEXT_LATER = storeUpsert(STORE_COLUMNS.slice(1).filter((c) => c !== "search_text"));
const SEARCH_TEXT_AT = STORE_COLUMNS.indexOf("search_text");

// The search text follows the display name; a row whose name is not the one given was not written by its record.
const STORE_SEARCH_TEXT =
  "UPDATE store_products SET search_text = j.value ->> 2 FROM json_each(?1) j " +
  "WHERE store_products.id = j.value ->> 0 AND store_products.display_name = j.value ->> 1 " +
  "AND store_products.search_text IS NOT j.value ->> 2";

// Each row's last item is its record's sequence; its first, the store product.
const notNewer = (row: string, seqAt: number) =>
  `EXISTS (SELECT 1 FROM store_products sp WHERE sp.id = ${row} ->> 0 AND sp.sync_seq <= ${row} ->> ${seqAt})`;
const deleteSets = (table: string) =>
  `DELETE FROM ${table} WHERE store_product_id IN (SELECT j.value ->> 0 FROM json_each(?1) j WHERE ${notNewer("j.value", 1)})`;
const STORE_UNITS_INSERT =
  "INSERT OR REPLACE INTO store_product_units " +
  "(store_product_id, id, name, conversion_to_base_milli, is_base, price, sort_order) " +
  `SELECT ${fields(7, "u.value")} FROM json_each(?1) u WHERE ${notNewer("u.value", 7)}`;
const deleteCodes = (source: "GLOBAL" | "STORE") => `${deleteSets("store_product_barcodes")} AND source = '${source}'`;
const barcodesInsert = (resolution: "REPLACE" | "IGNORE") =>
  `INSERT OR ${resolution} INTO store_product_barcodes (store_product_id, barcode, product_unit_id, is_primary, source) ` +
  `SELECT ${fields(5, "b.value")} FROM json_each(?1) b WHERE ${notNewer("b.value", 5)}`;
const STORE_BARCODES_INSERT = barcodesInsert("REPLACE");
// A catalogue code of a product whose store codes stay as they are: one it also holds as a store code stays one.
const STORE_BARCODES_INSERT_KEEP = barcodesInsert("IGNORE");

export interface StoreProductVersion {
  record: ServerStoreProduct;
  /** The server sequence of this version (0 for the first download). */
  seq?: number;
}

export interface StoreUpsertOptions {
  /**
   * Whether the units, the catalogue codes and the store codes are replaced by the record's lists (a list
   * it lacks empties its set), or, with "carried", only the sets whose list the record carries.
   */
  replaceSets?: boolean | "carried";
  /**
   * The rows keep their search text (new rows get none) until `storeProductSearchTextStatement`,
   * which must follow in the same transaction. The full-text index writes its pending entries
   * to disk before every later statement that may roll back on its own, so a list of many
   * records sets the texts once, at its end.
   */
  searchTextLater?: boolean;
}

/** Sets the search text of each product that holds the given display name, as the upsert would have. */
export function storeProductSearchTextStatement(
  products: readonly { id: string; display_name: string }[],
): Statement[] {
  if (products.length === 0) return [];
  const rows = products.map((p) => [p.id, p.display_name, foldSearchText(p.display_name)]);
  return [{ sql: STORE_SEARCH_TEXT, params: rowsParam(rows) }];
}

/** The product's rows of its sets that are replaced, by set; each row is the product and the sequence. */
interface ReplacedSets {
  units: SqlValue[][];
  /** Both kinds of code. */
  codes: SqlValue[][];
  globalCodes: SqlValue[][];
  storeCodes: SqlValue[][];
}

/**
 * Store products of distinct ids in a few statements whatever their count: the rows, then for each
 * one not newer here its units and barcodes replaced.
 */
export function storeProductsUpsertStatements(
  versions: readonly StoreProductVersion[],
  options: StoreUpsertOptions = {},
): Statement[] {
  const rows: SqlValue[][] = [];
  const sets: ReplacedSets = { units: [], codes: [], globalCodes: [], storeCodes: [] };
  const units: SqlValue[][] = [];
  const barcodes: SqlValue[][] = [];
  const codesBesideKeptStore: SqlValue[][] = [];
  for (const { record: r, seq = 0 } of newestOf(
    versions,
    (v) => v.record.id,
    (v) => v.seq ?? 0,
  )) {
    const sellingPrice = parseAmount(r.selling_price);
    const byWeight = Boolean(r.sold_by_weight);
    const plu = byWeight && r.plu !== null && r.plu !== undefined && r.plu !== "" ? String(r.plu) : null;
    rows.push([
      r.id,
      r.product_id ?? null,
      r.display_name,
      sellingPrice,
      r.minimum_stock === null || r.minimum_stock === undefined ? 0 : parseMilli(r.minimum_stock),
      flag(r.track_inventory !== false),
      flag(byWeight),
      plu,
      flag(Boolean(r.allow_negative_stock)),
      flag(r.is_active !== false),
      r.store_category_id ?? null,
      foldSearchText(r.display_name),
      r.version ?? 0,
      seq,
    ]);
    if (options.replaceSets === false) continue;
    // A set whose list a record leaves out is one the server did not speak of, not one it emptied.
    const carried = options.replaceSets === "carried";
    const replaces = (list: unknown) => !carried || Array.isArray(list);
    const [withUnits, withGlobal, withStore] = [replaces(r.units), replaces(r.barcodes), replaces(r.store_barcodes)];
    if (withUnits) sets.units.push([r.id, seq]);
    if (withGlobal || withStore) {
      (withGlobal && withStore ? sets.codes : withGlobal ? sets.globalCodes : sets.storeCodes).push([r.id, seq]);
    }
    if (withUnits) {
      (r.units ?? []).forEach((u, k) => {
        const conversion = parseMilli(u.conversion_to_base);
        const price =
          u.price === null || u.price === undefined ? unitPrice(sellingPrice, conversion) : parseAmount(u.price);
        units.push([r.id, u.id, u.name, conversion, flag(Boolean(u.is_base)), price, k, seq]);
      });
    }
    if (withGlobal) {
      for (const b of r.barcodes ?? []) {
        (withStore ? barcodes : codesBesideKeptStore).push([
          r.id,
          b.barcode,
          b.product_unit_id ?? null,
          flag(Boolean(b.is_primary)),
          "GLOBAL",
          seq,
        ]);
      }
    }
    if (withStore) {
      for (const b of r.store_barcodes ?? []) {
        barcodes.push([r.id, b.barcode, b.product_unit_id ?? null, 0, "STORE", seq]);
      }
    }
  }
  if (rows.length === 0) return [];
  if (options.searchTextLater) for (const row of rows) row[SEARCH_TEXT_AT] = "";
  const list: Statement[] = [
    { sql: options.searchTextLater ? STORE_UPSERT_TEXT_LATER : STORE_UPSERT, params: rowsParam(rows) },
  ];
  const step = (sql: string, rows: SqlValue[][]) => {
    if (rows.length > 0) list.push({ sql, params: rowsParam(rows) });
  };
  step(deleteSets("store_product_units"), sets.units);
  step(deleteSets("store_product_barcodes"), sets.codes);
  step(deleteCodes("GLOBAL"), sets.globalCodes);
  step(deleteCodes("STORE"), sets.storeCodes);
  step(STORE_UNITS_INSERT, units);
  step(STORE_BARCODES_INSERT, barcodes);
  step(STORE_BARCODES_INSERT_KEEP, codesBesideKeptStore);
  return list;
}

export function storeProductUpsertStatements(
  r: ServerStoreProduct,
  syncSeq = 0,
  options: StoreUpsertOptions = {},
): Statement[] {
  return storeProductsUpsertStatements([{ record: r, seq: syncSeq }], options);
}

const CATALOG_COLUMNS = [
  "id",
  "name",
  "brand",
  "package_size",
  "status",
  "merged_into_product_id",
  "thumbnail_url",
  "search_text",
  "seq",
];

const CATALOG_UPSERT =
  `INSERT INTO products (${CATALOG_COLUMNS.join(", ")}) SELECT ${fields(CATALOG_COLUMNS.length)} FROM json_each(?1) WHERE true ` +
  `ON CONFLICT (id) DO UPDATE SET ${updates(CATALOG_COLUMNS.slice(1))}`;
const catalogSetsDelete = (table: string) =>
  `DELETE FROM ${table} WHERE product_id IN (SELECT value FROM json_each(?1))`;
const CATALOG_UNITS_UPSERT =
  "INSERT INTO product_units (id, product_id, name, conversion_to_base_milli, is_base) " +
  `SELECT ${fields(5)} FROM json_each(?1) WHERE true ` +
  "ON CONFLICT (id) DO UPDATE SET product_id = excluded.product_id, name = excluded.name, " +
  "conversion_to_base_milli = excluded.conversion_to_base_milli, is_base = excluded.is_base";
const CATALOG_BARCODES_UPSERT =
  "INSERT INTO product_barcodes (barcode, product_id, product_unit_id, barcode_type) " +
  `SELECT ${fields(4)} FROM json_each(?1) WHERE true ` +
  "ON CONFLICT (barcode) DO UPDATE SET product_id = excluded.product_id, " +
  "product_unit_id = excluded.product_unit_id, barcode_type = excluded.barcode_type";

/**
 * Catalogue products of distinct ids in at most four statements; a code or
 * unit named by two of them ends with the later one, as when written one by one.
 */
export function catalogProductsUpsertStatements(
  records: readonly CatalogProduct[],
  options: { fresh?: boolean } = {},
): Statement[] {
  if (records.length === 0) return [];
  const rows: SqlValue[][] = [];
  const units: SqlValue[][] = [];
  const barcodes: SqlValue[][] = [];
  for (const r of newestOf(
    records,
    (p) => p.id,
    () => 0,
  )) {
    const searchText = foldSearchText(
      [r.name, r.brand, r.package_size].filter((p): p is string => typeof p === "string" && p !== "").join(" "),
    );
    rows.push([
      r.id,
      r.name,
      r.brand ?? null,
      r.package_size ?? null,
      r.status,
      r.merged_into_product_id ?? null,
      r.thumbnail_url ?? null,
      searchText,
      r.seq === null || r.seq === undefined ? 0 : Number(r.seq),
    ]);
    for (const u of r.units ?? []) {
      units.push([u.id, r.id, u.name, parseMilli(u.conversion_to_base), flag(Boolean(u.is_base))]);
    }
    for (const b of r.barcodes ?? [])
      barcodes.push([b.barcode, r.id, b.product_unit_id ?? null, b.barcode_type ?? null]);
  }
  const list: Statement[] = [{ sql: CATALOG_UPSERT, params: rowsParam(rows) }];
  if (!options.fresh) {
    const ids = JSON.stringify(rows.map((r) => r[0]));
    list.push(
      { sql: catalogSetsDelete("product_units"), params: [ids] },
      { sql: catalogSetsDelete("product_barcodes"), params: [ids] },
    );
  }
  if (units.length > 0) list.push({ sql: CATALOG_UNITS_UPSERT, params: rowsParam(units) });
  if (barcodes.length > 0) list.push({ sql: CATALOG_BARCODES_UPSERT, params: rowsParam(barcodes) });
  return list;
}

export function catalogProductUpsertStatements(r: CatalogProduct, options: { fresh?: boolean } = {}): Statement[] {
  return catalogProductsUpsertStatements([r], options);
}
