// The set-based writers against the real host: a page of products written at
// once must end as the same products written one after another would.
import { describe, expect, it } from "vitest";
import { withMigratedHost } from "../../e2e/support/migratedHost";
import { dbClient } from "./client";
import {
  catalogProductsUpsertStatements,
  catalogProductUpsertStatements,
  storeProductsUpsertStatements,
  storeProductUpsertStatements,
  type CatalogProduct,
  type ServerStoreProduct,
} from "./products";
import { findCatalogProductByBarcode, findStoreProductByBarcode, searchStoreProducts } from "./search";

withMigratedHost();

const product = (id: string, name: string, code: string, price = "10000"): ServerStoreProduct => ({
  id,
  display_name: name,
  selling_price: price,
  units: [{ id: `u-${id}`, name: "Cái", conversion_to_base: "1", is_base: true }],
  barcodes: [{ barcode: code, product_unit_id: `u-${id}`, is_primary: true }],
});

const stored = (ids: string[]) =>
  dbClient.query<{ id: string; display_name: string; sync_seq: number; units: string | null; codes: string | null }>(
    "SELECT id, display_name, sync_seq, " +
      "(SELECT group_concat(name || ':' || price, ',') FROM store_product_units u WHERE u.store_product_id = p.id) AS units, " +
      "(SELECT group_concat(barcode || ':' || source, ',') FROM store_product_barcodes b WHERE b.store_product_id = p.id) AS codes " +
      `FROM store_products p WHERE id IN (${ids.map(() => "?").join(", ")}) ORDER BY id`,
    ids,
  );

describe("store products written a page at a time", () => {
  it("replaces units and barcodes only of the products not newer here", async () => {
    await dbClient.transaction([
      ...storeProductUpsertStatements(product("bp-old", "Cũ", "1001"), 5),
      ...storeProductUpsertStatements(product("bp-new", "Mới", "1002"), 50),
    ]);
    await dbClient.transaction(
      storeProductsUpsertStatements([
        {
          record: { ...product("bp-old", "Cũ đổi tên", "2001", "20000"), store_barcodes: [{ barcode: "2001" }] },
          seq: 10,
        },
        { record: product("bp-new", "Mới cũ hơn", "2002"), seq: 10 },
        { record: product("bp-fresh", "Vừa có", "2003"), seq: 10 },
      ]),
    );
    expect(await stored(["bp-fresh", "bp-new", "bp-old"])).toEqual([
      { id: "bp-fresh", display_name: "Vừa có", sync_seq: 10, units: "Cái:10000", codes: "2003:GLOBAL" },
      { id: "bp-new", display_name: "Mới", sync_seq: 50, units: "Cái:10000", codes: "1002:GLOBAL" },
      // A code in both lists ends as the store's own.
      { id: "bp-old", display_name: "Cũ đổi tên", sync_seq: 10, units: "Cái:20000", codes: "2001:STORE" },
    ]);
    expect((await searchStoreProducts(dbClient, "cu doi ten")).map((p) => p.id)).toEqual(["bp-old"]);
    expect(await findStoreProductByBarcode(dbClient, "1001")).toBeNull();
  });

  it("keeps of one id given twice the version that writing in order would leave", async () => {
    await dbClient.transaction(
      storeProductsUpsertStatements([
        { record: product("bp-twice", "Bản 7", "3001"), seq: 7 },
        { record: product("bp-twice", "Bản 3", "3002"), seq: 3 },
        { record: product("bp-tie", "Trước", "3003"), seq: 4 },
        { record: product("bp-tie", "Sau", "3004"), seq: 4 },
      ]),
    );
    expect(await stored(["bp-tie", "bp-twice"])).toEqual([
      { id: "bp-tie", display_name: "Sau", sync_seq: 4, units: "Cái:10000", codes: "3004:GLOBAL" },
      { id: "bp-twice", display_name: "Bản 7", sync_seq: 7, units: "Cái:10000", codes: "3001:GLOBAL" },
    ]);
  });

  it("leaves units and barcodes alone when told not to replace them", async () => {
    await dbClient.transaction(storeProductUpsertStatements(product("bp-keep", "Giữ", "4001"), 1));
    await dbClient.transaction(
      storeProductsUpsertStatements(
        [{ record: { id: "bp-keep", display_name: "Giữ tên mới", selling_price: "5" }, seq: 2 }],
        {
          replaceSets: false,
        },
      ),
    );
    expect(await stored(["bp-keep"])).toEqual([
      { id: "bp-keep", display_name: "Giữ tên mới", sync_seq: 2, units: "Cái:10000", codes: "4001:GLOBAL" },
    ]);
  });

  it("writes nothing for an empty page", () => {
    expect(storeProductsUpsertStatements([])).toEqual([]);
    expect(catalogProductsUpsertStatements([])).toEqual([]);
  });
});

describe("catalogue products written a page at a time", () => {
  const item = (id: string, codes: string[], name = `Sản phẩm ${id}`): CatalogProduct => ({
    id,
    name,
    status: "ACTIVE",
    units: [{ id: `cu-${id}`, name: "Hộp", conversion_to_base: "1", is_base: true }],
    barcodes: codes.map((barcode) => ({ barcode, product_unit_id: `cu-${id}`, barcode_type: "EAN13" })),
  });

  it("ends as the same products written one by one", async () => {
    const before = [item("cp-a", ["5001", "5002"]), item("cp-b", ["5003"])];
    // The page moves 5002 from A to B, drops 5001 and 5003, and names B twice.
    const page = [item("cp-b", ["5009"], "B cũ"), item("cp-a", ["5004"]), item("cp-b", ["5002", "5005"], "B mới")];
    const states: unknown[] = [];
    for (const [k, write] of [
      () => page.flatMap((p) => catalogProductUpsertStatements(p)),
      () => catalogProductsUpsertStatements(page),
    ].entries()) {
      await dbClient.transaction(catalogProductsUpsertStatements(before));
      await dbClient.transaction(write());
      states[k] = await dbClient.query(
        "SELECT b.barcode, b.product_id, p.name FROM product_barcodes b JOIN products p ON p.id = b.product_id " +
          "WHERE b.product_id IN ('cp-a', 'cp-b') ORDER BY b.barcode",
      );
    }
    expect(states[1]).toEqual(states[0]);
    expect(states[1]).toEqual([
      { barcode: "5002", product_id: "cp-b", name: "B mới" },
      { barcode: "5004", product_id: "cp-a", name: "Sản phẩm cp-a" },
      { barcode: "5005", product_id: "cp-b", name: "B mới" },
    ]);
    expect((await findCatalogProductByBarcode(dbClient, "5002"))?.product.id).toBe("cp-b");
  });
});
