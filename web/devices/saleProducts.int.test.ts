import { beforeEach, describe, expect, it } from "vitest";
import { withMigratedHost } from "../../e2e/support/migratedHost";
import { type Db, dbClient, type SqlValue } from "../data";
import { pairedStore, testBranch, wipeStore } from "../../e2e/support/testStore";
import { makeWeighedBarcode, parseScaleBarcodeSettings } from "./barcodes";
import { resolveScannedCode, searchSaleProducts } from "./saleProducts";

withMigratedHost();

const run = (...sql: string[]) => dbClient.transaction(sql.map((s) => ({ sql: s })));
const resolve = (code: string, scale = true) => resolveScannedCode(dbClient, testBranch, code, { scale });
const settings = (json: string) => run(`UPDATE tenant_settings SET scale_barcode = '${json}'`);

beforeEach(async () => {
  await dbClient.transaction([
    ...wipeStore(),
    { sql: "DELETE FROM store_product_barcodes" },
    { sql: "DELETE FROM product_barcodes" },
    { sql: "DELETE FROM product_units" },
    { sql: "DELETE FROM products" },
    ...pairedStore(),
    {
      sql: `INSERT INTO store_products (id, display_name, selling_price, track_inventory, sold_by_weight, plu, search_text, is_active) VALUES
        ('pork', 'Thịt ba chỉ', 150000, 1, 1, '123', 'thit ba chi', 1),
        ('rice', 'Gạo tám', 0, 0, 1, '124', 'gao tam', 1),
        ('tea', 'Trà xanh', 20000, 0, 1, '125', 'tra xanh', 1),
        ('old', 'Bánh cũ', 5000, 0, 0, NULL, 'banh cu', 0)`,
    },
    {
      sql: `INSERT INTO store_product_units (store_product_id, id, name, conversion_to_base_milli, is_base, price, sort_order) VALUES
        ('pork', 'pork-100g', 'Lạng', 100, 0, 15000, 1), ('pork', 'pork-kg', 'Kg.', 1000, 1, 150000, 0),
        ('rice', 'rice-g', 'Gram', 1000, 1, 30, 0),
        ('tea', 'tea-box', 'Hộp', 1000, 1, 20000, 0)`,
    },
    {
      sql: `INSERT INTO store_product_barcodes (barcode, store_product_id, product_unit_id, is_primary, source) VALUES
        ('8934563138165', 'milk', 'pack', 1, 'GLOBAL'), ('8934563138165', 'old', NULL, 1, 'GLOBAL'),
        ('1234567890', 'bag', NULL, 0, 'STORE'), ('1234567891', 'bag', NULL, 0, 'GLOBAL'),
        ('QUAY-01', 'bag', 'gone', 0, 'STORE')`,
    },
    { sql: "INSERT INTO products (id, name, status, search_text) VALUES ('g-coffee', 'Cà phê sữa', 'VERIFIED', 'ca phe sua')" },
    { sql: "INSERT INTO product_barcodes (barcode, product_id) VALUES ('4006381333931', 'g-coffee'), ('1234567892', 'g-coffee')" },
  ]);
});

describe("resolveScannedCode", () => {
  it("finds a store code with its unit, the active product first", async () => {
    const found = await resolve("8934563138165");
    expect(found).toMatchObject({ kind: "found", product: { id: "milk", stockMilli: 50_000 }, unit: { id: "pack" } });
    expect(await resolve("QUAY-01")).toMatchObject({ kind: "found", product: { id: "bag" }, unit: { id: "piece" } });
  });

  it("accepts a suspect code only among the store's own codes", async () => {
    expect(await resolve("1234567890")).toMatchObject({ kind: "found", product: { id: "bag", stockMilli: null } });
    expect(await resolve("1234567891")).toEqual({ kind: "damaged", reason: "LENGTH" });
    expect(await resolve("1234567892")).toEqual({ kind: "damaged", reason: "LENGTH" });
    expect(await resolve("4006381333932")).toEqual({ kind: "damaged", reason: "CHECK_DIGIT" });
  });

  it("names a catalogue product the store does not sell, and knows when nobody has a code", async () => {
    expect(await resolve("4006381333931")).toEqual({
      kind: "not-sold",
      productId: "g-coffee",
      name: "Cà phê sữa",
      code: "4006381333931",
    });
    expect(await resolve(" 96385074 ")).toEqual({ kind: "unknown", code: "96385074" });
  });

  it("reads weight labels into the kilogram unit or the gram base unit", async () => {
    await settings('{"enabled": true}');
    expect(await resolve("2000123004259")).toMatchObject({
      kind: "weighed",
      product: { id: "pork" },
      unit: { id: "pork-kg" },
      quantityMilli: 425,
      labelPrice: null,
      plu: "123",
    });
    expect(await resolve(makeWeighedBarcode(parseScaleBarcodeSettings({ enabled: true }), 124, 425)!)).toMatchObject({
      kind: "weighed",
      unit: { id: "rice-g" },
      quantityMilli: 425_000,
    });
    expect(await resolve("2000123004259", false)).toEqual({ kind: "unknown", code: "2000123004259" });
  });

  // A store's website may keep a PLU as the scale's field shows it, with its leading zeros.
  it.each(["123", "0123", "00123"])("finds a label's PLU 123 stored as %j", async (stored) => {
    await settings('{"enabled": true}');
    await run(`UPDATE store_products SET plu = '${stored}' WHERE id = 'pork'`);
    expect(await resolve("2000123004259")).toMatchObject({ kind: "weighed", product: { id: "pork" }, quantityMilli: 425, plu: "123" });
  });

  it("finds a zero-padded PLU through the PLU index, and no other number's", async () => {
    await settings('{"enabled": true, "plu_length": 7, "value_digits": 3}');
    await run("UPDATE store_products SET plu = '0000123' WHERE id = 'pork'", "UPDATE store_products SET plu = '1230' WHERE id = 'rice'");
    const on = parseScaleBarcodeSettings({ enabled: true, plu_length: 7, value_digits: 3 });
    const reads: [string, readonly SqlValue[]][] = [];
    const noted: Db = {
      query: (sql, params = []) => {
        reads.push([sql, params]);
        return dbClient.query(sql, params);
      },
      transaction: dbClient.transaction.bind(dbClient),
    };
    expect(await resolveScannedCode(noted, testBranch, makeWeighedBarcode(on, 123, 425)!, { scale: true })).toMatchObject({
      kind: "weighed",
      product: { id: "pork" },
    });
    const [sql, params] = reads.find(([q]) => /\bplu\b/.test(q) && !/barcode/.test(q))!;
    const plan = await dbClient.query(`EXPLAIN QUERY PLAN ${sql}`, params);
    expect(plan.map((r) => String(r["detail"])).join("; ")).toMatch(/store_products_plu_idx/);
    await run("UPDATE store_products SET plu = '01230' WHERE id = 'pork'");
    expect(await resolve(makeWeighedBarcode(on, 123, 425)!)).toEqual({ kind: "weighed-unknown", plu: "123", reason: "NO_PRODUCT" });
  });

  it("turns a price label into a weight, half up", async () => {
    await settings('{"enabled": true, "value_kind": "PRICE"}');
    const on = parseScaleBarcodeSettings({ enabled: true, value_kind: "PRICE" });
    expect(await resolve(makeWeighedBarcode(on, 123, 12500)!)).toMatchObject({
      kind: "weighed",
      quantityMilli: 83,
      labelPrice: 12500,
    });
    // 10,000 đ at 30,000 đ per kg is 333.33… g, and 5,000 đ is 166.67 g: rounded half up, never by a float.
    expect(await resolve(makeWeighedBarcode(on, 124, 10000)!)).toMatchObject({ quantityMilli: 333_000 });
    expect(await resolve(makeWeighedBarcode(on, 124, 5000)!)).toMatchObject({ quantityMilli: 167_000 });
  });

  it("explains weighed labels that cannot be charged", async () => {
    await settings('{"enabled": true}');
    const on = parseScaleBarcodeSettings({ enabled: true });
    expect(await resolve(makeWeighedBarcode(on, 999, 425)!)).toEqual({ kind: "weighed-unknown", plu: "999", reason: "NO_PRODUCT" });
    expect(await resolve(makeWeighedBarcode(on, 125, 425)!)).toEqual({
      kind: "weighed-unknown",
      plu: "125",
      reason: "NO_WEIGHT_UNIT",
      name: "Trà xanh",
    });
    expect(await resolve("2500123004250")).toEqual({ kind: "damaged", reason: "CHECK_DIGIT" });
    await settings('{"enabled": true, "value_kind": "PRICE"}');
    await run("UPDATE store_product_units SET price = 0 WHERE id = 'rice-g'");
    expect(await resolve(makeWeighedBarcode(on, 124, 425)!)).toEqual({
      kind: "weighed-unknown",
      plu: "124",
      reason: "NO_PRICE",
      name: "Gạo tám",
    });
  });
  it("costs one read of the host for a store code and two for a weighed label, with the same answer as before", async () => {
    await settings('{"enabled": true}');
    let reads = 0;
    const counted: Db = {
      query: (sql, params) => {
        reads += 1;
        return dbClient.query(sql, params);
      },
      transaction: dbClient.transaction.bind(dbClient),
    };
    const readsFor = async (code: string) => {
      reads = 0;
      const resolved = await resolveScannedCode(counted, testBranch, code, { scale: true });
      return [resolved.kind, reads];
    };
    expect(await readsFor("8934563138165")).toEqual(["found", 1]);
    expect(await readsFor("QUAY-01")).toEqual(["found", 1]);
    expect(await readsFor("2000123004259")).toEqual(["weighed", 2]);
    expect(await readsFor("1234567891")).toEqual(["damaged", 1]);
  });
});

describe("searchSaleProducts", () => {
  it("loads every hit with its units base first, its stock, and a stand-in unit when it has none", async () => {
    await run(
      "INSERT INTO store_products (id, display_name, selling_price, track_inventory, search_text) VALUES ('ice', 'Sữa đá', 7000, 1, 'sua da')",
    );
    const hits = await searchSaleProducts(dbClient, testBranch, "sua");
    expect(hits.map((h) => h.id).sort()).toEqual(["ice", "milk"]);
    const milk = hits.find((h) => h.id === "milk")!;
    expect(milk.units.map((u) => u.id)).toEqual(["box", "pack"]);
    expect(milk).toMatchObject({ baseUnit: { id: "box" }, stockMilli: 50_000, trackInventory: true, archived: false });
    const ice = hits.find((h) => h.id === "ice")!;
    expect(ice).toMatchObject({ stockMilli: 0, baseUnit: { id: "", name: "", conversion_to_base_milli: 1000, price: 7000 } });
    expect(await searchSaleProducts(dbClient, testBranch, "   ")).toEqual([]);
  });

  it("reads units and stock afresh, for the branch asked, when the ranking is kept from the last search", async () => {
    const milk = async (branch: string) =>
      (await searchSaleProducts(dbClient, branch, "sua")).find((h) => h.id === "milk")!;
    expect((await milk(testBranch)).stockMilli).toBe(50_000);
    await run(
      "UPDATE stock_balances SET quantity_milli = 7000 WHERE store_product_id = 'milk'",
      "UPDATE store_product_units SET price = 99000 WHERE id = 'pack'",
    );
    const again = await milk(testBranch);
    expect(again.stockMilli).toBe(7000);
    expect(again.units.find((u) => u.id === "pack")?.price).toBe(99000);
    expect((await milk("another-branch")).stockMilli).toBe(0);
  });
});
