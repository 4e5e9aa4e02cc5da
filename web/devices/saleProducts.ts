// A product as scanning and the sale screen use it, and what a scanned code stands for.
import {
  divideHalfUp,
  findCatalogProductByBarcode,
  findStoreProductByBarcode,
  findWeighedProductByPlu,
  searchStoreProducts,
  type Db,
  type Row,
  type StoreProduct,
} from "../data";
import { classifyRetailCode, decodeWeighedBarcode, loadScaleBarcodeSettings, weightUnitOf } from "./barcodes";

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

/**
 * Sale products of several store rows with one read in all, whatever their number: each read is a
 * round trip to the host, and the search list shows twenty at a time. Each row brings its units as
 * JSON and its stock from the kept level.
 */
export async function loadSaleProducts(db: Db, branchId: string, rows: readonly StoreProduct[]): Promise<SaleProduct[]> {
  if (rows.length === 0) return [];
  const read = await db.query<{ id: string; units: string; quantity_milli: number | null } & Row>(
    "SELECT j.value AS id, (SELECT json_group_array(json_array(u.id, u.name, u.conversion_to_base_milli, u.is_base, " +
      "u.price, u.sort_order)) FROM store_product_units u WHERE u.store_product_id = j.value) AS units, " +
      "(SELECT l.quantity_milli FROM stock_levels l WHERE l.branch_id = ? AND l.store_product_id = j.value) AS quantity_milli " +
      "FROM json_each(?) j",
    [branchId, JSON.stringify(rows.map((r) => r.id))],
  );
  const byId = new Map(read.map((r) => [r.id, r]));
  return rows.map((row) => {
    const found = byId.get(row.id);
    const units = (JSON.parse(found?.units ?? "[]") as [string, string, number, number, number, number][])
      .sort((a, b) => a[5] - b[5] || (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0))
      .map(([id, name, conversion, isBase, price]) => ({
        store_product_id: row.id,
        id,
        name,
        conversion_to_base_milli: conversion,
        is_base: isBase,
        price,
      }));
    const stock = Number(row.track_inventory) === 1 ? Number(found?.quantity_milli ?? 0) : null;
    return saleProductOf(row, units, stock);
  });
}

export async function loadSaleProduct(db: Db, branchId: string, row: StoreProduct): Promise<SaleProduct> {
  return (await loadSaleProducts(db, branchId, [row]))[0]!;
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
  if (options.scale) {
    const decoded = decodeWeighedBarcode(code, await loadScaleBarcodeSettings(db));
    if (decoded.kind === "damaged") return { kind: "damaged", reason: "CHECK_DIGIT" };
    if (decoded.kind === "code") {
      const { plu } = decoded.value;
      const row = await findWeighedProductByPlu(db, plu);
      if (!row) return { kind: "weighed-unknown", plu, reason: "NO_PRODUCT" };
      const product = await loadSaleProduct(db, branchId, row);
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
  const hit = await findStoreProductByBarcode(db, code, { onlyStoreCodes: retail.kind === "suspect" });
  if (hit) {
    const product = await loadSaleProduct(db, branchId, hit.product);
    const unit = (hit.unit && product.units.find((u) => u.id === hit.unit!.id)) || product.baseUnit;
    return { kind: "found", product, unit };
  }
  if (retail.kind === "suspect") return { kind: "damaged", reason: retail.reason };
  const catalog = await findCatalogProductByBarcode(db, code);
  if (catalog) return { kind: "not-sold", productId: catalog.product.id, name: catalog.product.name, code };
  return { kind: "unknown", code };
}

export async function searchSaleProducts(db: Db, branchId: string, text: string, limit = 20): Promise<SaleProduct[]> {
  return loadSaleProducts(db, branchId, await searchStoreProducts(db, text, limit));
}
