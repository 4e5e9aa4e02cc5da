// A product as scanning and the sale screen use it, and what a scanned code stands for.
import {
  divideHalfUp,
  findCatalogProductByBarcode,
  searchStoreProductRows,
  storeProductColumns,
  storeProductOf,
  type Db,
  type Row,
  type StoreProduct,
  weighedByPlu,
} from "../data";
import { classifyRetailCode, decodeWeighedBarcode, scaleBarcodeSettingsOf, weightUnitOf } from "./barcodes";

export interface SaleUnit {
  id: string;
  name: string;
  conversion_to_base_milli: number;
  is_base: boolean;
  price: number;
}

export interface SaleProduct {
  id: string;
  productId: string | null;
  name: string;
  units: SaleUnit[];
  baseUnit: SaleUnit;
  trackInventory: boolean;
  allowNegativeStock: boolean;
  archived: boolean;
  stockMilli: number | null;
  minimumStockMilli: number;
  soldByWeight: boolean;
  plu: string | null;
}

export type ScanResolution =
  | { kind: "found"; product: SaleProduct; unit: SaleUnit }
  | { kind: "weighed"; product: SaleProduct; unit: SaleUnit; quantityMilli: number; labelPrice: number | null; plu: string }
  | { kind: "weighed-unknown"; plu: string; reason: "NO_PRODUCT" }
  | { kind: "weighed-unknown"; plu: string; reason: "NO_WEIGHT_UNIT" | "NO_PRICE"; name: string }
  | { kind: "damaged"; reason: "CHECK_DIGIT" | "LENGTH" }
  | { kind: "not-sold"; productId: string; name: string; code: string }
  | { kind: "unknown"; code: string };

interface UnitRow {
  store_product_id: string;
  id: string;
  name: string;
  conversion_to_base_milli: number;
  is_base: number;
  price: number;
}

function saleProductOf(row: StoreProduct, stored: readonly UnitRow[], stockMilli: number | null): SaleProduct {
  const units: SaleUnit[] = stored.map((u) => ({
    id: u.id,
    name: u.name,
    conversion_to_base_milli: Number(u.conversion_to_base_milli),
    is_base: Number(u.is_base) === 1,
    price: Number(u.price),
  }));
  // A product without units still sells: one base unit at the product's price.
  if (units.length === 0) {
    units.push({ id: "", name: "", conversion_to_base_milli: 1000, is_base: true, price: Number(row.selling_price) });
  }
  const base = units.find((u) => u.is_base) ?? units[0]!;
  return {
    id: row.id,
    productId: row.product_id,
    name: row.display_name,
    units: [base, ...units.filter((u) => u !== base)],
    baseUnit: base,
    trackInventory: Number(row.track_inventory) === 1,
    allowNegativeStock: Number(row.allow_negative_stock) === 1,
    archived: Number(row.is_active) !== 1,
    stockMilli,
    minimumStockMilli: Number(row.minimum_stock_milli ?? 0),
    soldByWeight: Number(row.sold_by_weight) === 1,
    plu: row.plu,
  };
}

type UnitTuple = [string, string, number, number, number, number];

// A row's units as one JSON array, in their order, and its kept stock level in the branch (`?` first).
const unitsAndStock = (alias: string) =>
  "(SELECT json_group_array(json_array(u.id, u.name, u.conversion_to_base_milli, u.is_base, " +
  `u.price, u.sort_order)) FROM store_product_units u WHERE u.store_product_id = ${alias}.id) AS units, ` +
  `(SELECT l.quantity_milli FROM stock_levels l WHERE l.branch_id = ? AND l.store_product_id = ${alias}.id) AS quantity_milli`;
const UNITS_AND_STOCK = unitsAndStock("sp");

const storeColumns = storeProductColumns("sp");

function saleProductFromRead(row: StoreProduct, unitsJson: unknown, quantityMilli: unknown): SaleProduct {
  const units = (JSON.parse(typeof unitsJson === "string" ? unitsJson : "[]") as UnitTuple[])
    .sort((a, b) => a[5] - b[5] || (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0))
    .map(([id, name, conversion, isBase, price]) => ({
      store_product_id: row.id,
      id,
      name,
      conversion_to_base_milli: conversion,
      is_base: isBase,
      price,
    }));
  const stock = Number(row.track_inventory) === 1 ? Number(quantityMilli ?? 0) : null;
  return saleProductOf(row, units, stock);
}

/**
 * Sale products of several store rows with one read in all, whatever their number: each read is a
 * round trip to the host, and the search list shows twenty at a time. Each row brings its units as
 * JSON and its stock from the kept level.
 */
export async function loadSaleProducts(db: Db, branchId: string, rows: readonly StoreProduct[]): Promise<SaleProduct[]> {
  if (rows.length === 0) return [];
  const read = await db.query<{ id: string; units: string; quantity_milli: number | null } & Row>(
    `SELECT sp.id AS id, ${UNITS_AND_STOCK} FROM (SELECT value AS id FROM json_each(?)) sp`,
    [branchId, JSON.stringify(rows.map((r) => r.id))],
  );
  const byId = new Map(read.map((r) => [r.id, r]));
  return rows.map((row) => {
    const found = byId.get(row.id);
    return saleProductFromRead(row, found?.units, found?.quantity_milli);
  });
}

export async function loadSaleProduct(db: Db, branchId: string, row: StoreProduct): Promise<SaleProduct> {
  return (await loadSaleProducts(db, branchId, [row]))[0]!;
}

/**
 * The store's best row for a code and the weighed-label format, with its units and stock, in one
 * read: a scan is a single round trip to the host. The active product first, then the primary code.
 */
async function readScan(
  db: Db,
  branchId: string,
  code: string,
  onlyStoreCodes: boolean,
): Promise<{ scaleBarcode: unknown; hit: { product: SaleProduct; unitId: string | null } | null }> {
  const rows = await db.query(
    `SELECT s.scale_barcode AS scale_barcode, h.unit_id AS unit_id, ${storeColumns}, ${UNITS_AND_STOCK} ` +
      "FROM (SELECT (SELECT scale_barcode FROM tenant_settings LIMIT 1) AS scale_barcode) s " +
      "LEFT JOIN (SELECT b.store_product_id AS store_product_id, b.product_unit_id AS unit_id FROM store_product_barcodes b " +
      "JOIN store_products p ON p.id = b.store_product_id " +
      `WHERE b.barcode = ?${onlyStoreCodes ? " AND b.source = 'STORE'" : ""} ` +
      "ORDER BY p.is_active DESC, b.is_primary DESC LIMIT 1) h ON 1 " +
      "LEFT JOIN store_products sp ON sp.id = h.store_product_id",
    [branchId, code],
  );
  const row = rows[0];
  const scaleBarcode = row?.["scale_barcode"];
  if (!row || row["id"] === null || row["id"] === undefined) return { scaleBarcode, hit: null };
  const unitId = row["unit_id"] === null || row["unit_id"] === undefined ? null : String(row["unit_id"]);
  return { scaleBarcode, hit: { product: saleProductFromRead(storeProductOf(row), row["units"], row["quantity_milli"]), unitId } };
}

/** The active product sold by weight under a label's PLU, with its units and stock, in one read. */
async function readWeighed(db: Db, branchId: string, plu: string): Promise<SaleProduct | null> {
  const { where, params } = weighedByPlu("sp", plu);
  const rows = await db.query(
    `SELECT ${storeColumns}, ${UNITS_AND_STOCK} FROM store_products sp WHERE ${where} ORDER BY sp.n LIMIT 1`,
    [branchId, ...params],
  );
  const row = rows[0];
  return row ? saleProductFromRead(storeProductOf(row), row["units"], row["quantity_milli"]) : null;
}

/** Weighed labels (when asked), then the store's codes, then the shared catalogue. */
export async function resolveScannedCode(
  db: Db,
  branchId: string,
  rawCode: string,
  options: { scale?: boolean } = {},
): Promise<ScanResolution> {
  const code = rawCode.trim();
  const retail = classifyRetailCode(code);
  // One read brings the label format and the store's row for the code: what follows decides from it
  // in the same order as reading each in turn, as of one moment of the database.
  const { scaleBarcode, hit } = await readScan(db, branchId, code, retail.kind === "suspect");
  if (options.scale) {
    const decoded = decodeWeighedBarcode(code, scaleBarcodeSettingsOf(scaleBarcode));
    if (decoded.kind === "damaged") return { kind: "damaged", reason: "CHECK_DIGIT" };
    if (decoded.kind === "code") {
      const { plu } = decoded.value;
      const product = await readWeighed(db, branchId, plu);
      if (!product) return { kind: "weighed-unknown", plu, reason: "NO_PRODUCT" };
      const weight = weightUnitOf(product.units, product.baseUnit);
      if (!weight) return { kind: "weighed-unknown", plu, reason: "NO_WEIGHT_UNIT", name: product.name };
      if (decoded.value.kind === "WEIGHT") {
        const quantityMilli = decoded.value.weightMilli * weight.perMilliKg;
        return { kind: "weighed", product, unit: weight.unit, quantityMilli, labelPrice: null, plu };
      }
      const { amount } = decoded.value;
      // A price label: the weight it stands for, in thousandths of a kilogram, rounded half up.
      const milliKg =
        amount > 0 && weight.pricePerKg > 0
          ? Number(divideHalfUp(BigInt(amount) * 1000n, BigInt(Math.trunc(weight.pricePerKg))))
          : 0;
      if (milliKg <= 0) return { kind: "weighed-unknown", plu, reason: "NO_PRICE", name: product.name };
      return { kind: "weighed", product, unit: weight.unit, quantityMilli: milliKg * weight.perMilliKg, labelPrice: amount, plu };
    }
  }
  if (hit) {
    const { product, unitId } = hit;
    const unit = (unitId !== null && product.units.find((u) => u.id === unitId)) || product.baseUnit;
    return { kind: "found", product, unit };
  }
  if (retail.kind === "suspect") return { kind: "damaged", reason: retail.reason };
  const catalog = await findCatalogProductByBarcode(db, code);
  if (catalog) return { kind: "not-sold", productId: catalog.product.id, name: catalog.product.name, code };
  return { kind: "unknown", code };
}

/** The hits come with their units and stock in the search's own read: one round trip, not two. */
export async function searchSaleProducts(db: Db, branchId: string, text: string, limit = 20): Promise<SaleProduct[]> {
  const rows = await searchStoreProductRows(db, text, limit, { columns: unitsAndStock("b"), params: [branchId] });
  return rows.map((row) => saleProductFromRead(storeProductOf(row), row["units"], row["quantity_milli"]));
}
