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

const placeholders = (n: number) => Array.from({ length: n }, (_, i) => `?${i + 1}`).join(", ");
const updates = (columns: readonly string[]) => columns.map((c) => `${c} = excluded.${c}`).join(", ");

// Never INSERT OR REPLACE here: a replace changes `n` without the delete trigger and leaves a stale index entry.
const STORE_UPSERT =
  `INSERT INTO store_products (${STORE_COLUMNS.join(", ")}) VALUES (${placeholders(STORE_COLUMNS.length)}) ` +
  `ON CONFLICT (id) DO UPDATE SET ${updates(STORE_COLUMNS.slice(1))} ` +
  "WHERE excluded.sync_seq >= store_products.sync_seq";

const NOT_NEWER = "EXISTS (SELECT 1 FROM store_products WHERE id = ?1 AND sync_seq <= ?2)";

export function storeProductUpsertStatements(
  r: ServerStoreProduct,
  syncSeq = 0,
  options: { replaceSets?: boolean } = {},
): Statement[] {
  const sellingPrice = parseAmount(r.selling_price);
  const byWeight = Boolean(r.sold_by_weight);
  const plu = byWeight && r.plu !== null && r.plu !== undefined && r.plu !== "" ? String(r.plu) : null;
  const row: SqlValue[] = [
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
    syncSeq,
  ];
  const list: Statement[] = [{ sql: STORE_UPSERT, params: row }];
  if (options.replaceSets === false) return list;

  const guard: SqlValue[] = [r.id, syncSeq];
  list.push(
    { sql: `DELETE FROM store_product_units WHERE store_product_id = ?1 AND ${NOT_NEWER}`, params: guard },
    { sql: `DELETE FROM store_product_barcodes WHERE store_product_id = ?1 AND ${NOT_NEWER}`, params: guard },
  );
  (r.units ?? []).forEach((u, k) => {
    const conversion = parseMilli(u.conversion_to_base);
    const price =
      u.price === null || u.price === undefined ? unitPrice(sellingPrice, conversion) : parseAmount(u.price);
    list.push({
      sql:
        "INSERT OR REPLACE INTO store_product_units " +
        "(store_product_id, id, name, conversion_to_base_milli, is_base, price, sort_order) " +
        `SELECT ?1, ?3, ?4, ?5, ?6, ?7, ?8 WHERE ${NOT_NEWER}`,
      params: [...guard, u.id, u.name, conversion, flag(Boolean(u.is_base)), price, k],
    });
  });
  const barcodes = [
    ...(r.barcodes ?? []).map((b) => ({ b, source: "GLOBAL", primary: Boolean(b.is_primary) })),
    ...(r.store_barcodes ?? []).map((b) => ({ b, source: "STORE", primary: false })),
  ];
  for (const { b, source, primary } of barcodes) {
    list.push({
      sql:
        "INSERT OR REPLACE INTO store_product_barcodes " +
        "(barcode, store_product_id, product_unit_id, is_primary, source) " +
        `SELECT ?3, ?1, ?4, ?5, ?6 WHERE ${NOT_NEWER}`,
      params: [...guard, b.barcode, b.product_unit_id ?? null, flag(primary), source],
    });
  }
  return list;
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
  `INSERT INTO products (${CATALOG_COLUMNS.join(", ")}) VALUES (${placeholders(CATALOG_COLUMNS.length)}) ` +
  `ON CONFLICT (id) DO UPDATE SET ${updates(CATALOG_COLUMNS.slice(1))}`;

export function catalogProductUpsertStatements(r: CatalogProduct, options: { fresh?: boolean } = {}): Statement[] {
  const searchText = foldSearchText(
    [r.name, r.brand, r.package_size].filter((p): p is string => typeof p === "string" && p !== "").join(" "),
  );
  const list: Statement[] = [
    {
      sql: CATALOG_UPSERT,
      params: [
        r.id,
        r.name,
        r.brand ?? null,
        r.package_size ?? null,
        r.status,
        r.merged_into_product_id ?? null,
        r.thumbnail_url ?? null,
        searchText,
        r.seq === null || r.seq === undefined ? 0 : Number(r.seq),
      ],
    },
  ];
  if (!options.fresh) {
    list.push(
      { sql: "DELETE FROM product_units WHERE product_id = ?", params: [r.id] },
      { sql: "DELETE FROM product_barcodes WHERE product_id = ?", params: [r.id] },
    );
  }
  for (const u of r.units ?? []) {
    list.push({
      sql:
        "INSERT INTO product_units (id, product_id, name, conversion_to_base_milli, is_base) VALUES (?, ?, ?, ?, ?) " +
        "ON CONFLICT (id) DO UPDATE SET product_id = excluded.product_id, name = excluded.name, " +
        "conversion_to_base_milli = excluded.conversion_to_base_milli, is_base = excluded.is_base",
      params: [u.id, r.id, u.name, parseMilli(u.conversion_to_base), flag(Boolean(u.is_base))],
    });
  }
  for (const b of r.barcodes ?? []) {
    list.push({
      sql:
        "INSERT INTO product_barcodes (barcode, product_id, product_unit_id, barcode_type) VALUES (?, ?, ?, ?) " +
        "ON CONFLICT (barcode) DO UPDATE SET product_id = excluded.product_id, " +
        "product_unit_id = excluded.product_unit_id, barcode_type = excluded.barcode_type",
      params: [b.barcode, r.id, b.product_unit_id ?? null, b.barcode_type ?? null],
    });
  }
  return list;
}
