// Test fixture of the stock screens: the paired test store with a carton product, a weighed one and a supplier.
import type { Statement } from "../data";
import type { AdjustmentDraftLine } from "./adjustments";
import type { ReceiptDraftLine } from "./receipts";

const sql = (text: string, ...params: (string | number | null)[]): Statement => ({ sql: text, params });

/** Cola sells by the can (base) and the carton of 24; rice is kept in kg and may be entered in grams. */
export function stockFixture(): Statement[] {
  return [
    sql(
      "INSERT INTO store_products (id, display_name, selling_price, track_inventory, minimum_stock_milli, search_text) VALUES " +
        "('cola', 'Nước ngọt Cola', 10000, 1, 5000, 'nuoc ngot cola'), ('rice', 'Gạo thơm', 20000, 1, 0, 'gao thom')",
    ),
    sql(
      "INSERT INTO store_product_units (store_product_id, id, name, conversion_to_base_milli, is_base, price, sort_order) VALUES " +
        "('cola', 'can', 'lon', 1000, 1, 0, 0), ('cola', 'carton', 'thùng', 24000, 0, 220000, 1), " +
        "('rice', 'kg', 'kg', 1000, 1, 0, 0), ('rice', 'g', 'g', 1, 0, 0, 1)",
    ),
    sql(
      "INSERT INTO stock_balances (branch_id, store_product_id, quantity_milli, avg_cost) VALUES ('b1', 'cola', 12000, 8333.4)",
    ),
    sql(
      "INSERT INTO suppliers (id, name, status) VALUES ('s1', 'Công ty Bình Minh', 'ACTIVE'), ('s2', 'an Phát', 'ACTIVE'), ('s3', 'Cũ', 'INACTIVE')",
    ),
  ];
}

/** Empties the stock documents and what the fixture adds beyond the shared test store. */
export function wipeStockDocuments(): Statement[] {
  return [
    "DELETE FROM stock_adjustment_items",
    "DELETE FROM stock_adjustments",
    "DELETE FROM goods_receipt_items",
    "DELETE FROM goods_receipts",
    "DELETE FROM stocktake_items",
    "DELETE FROM stocktakes",
    "DELETE FROM suppliers",
    "DELETE FROM branches",
  ].map((text) => ({ sql: text }));
}

/** The fixture's cola units, as a draft line carries them. */
export const colaUnits = [
  { id: "can", name: "lon", conversion_to_base_milli: 1000, is_base: true },
  { id: "carton", name: "thùng", conversion_to_base_milli: 24000, is_base: false },
];

/** An adjustment line taking 2 cartons of cola down, changed by `fields`. */
export function adjustLine(fields: Partial<AdjustmentDraftLine> = {}): AdjustmentDraftLine {
  return {
    key: "l1",
    storeProductId: "cola",
    name: "Nước ngọt Cola",
    units: colaUnits,
    unitId: "carton",
    direction: "DOWN",
    quantity: "2",
    cost: "",
    ...fields,
  };
}

/** A goods-receipt line of 2 cartons of cola at 240.000 less 10.000, changed by `fields`. */
export function receiptLine(fields: Partial<ReceiptDraftLine> = {}): ReceiptDraftLine {
  return {
    key: "r1",
    storeProductId: "cola",
    name: "Nước ngọt Cola",
    units: colaUnits,
    unitId: "carton",
    quantity: "2",
    cost: "240.000",
    discount: "10.000",
    lotNumber: "",
    expiryDate: "",
    ...fields,
  };
}
