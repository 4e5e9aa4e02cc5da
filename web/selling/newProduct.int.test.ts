import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startPairedTill, type PairedTill } from "../../fixtures/store-server/till";
import { dbClient } from "../data";
import { ApiClient, ClockSkewSampler, httpTransport, Reachability, secrets } from "../sync";
import {
  addCatalogProductToStore,
  createLocalProduct,
  lookupBarcodeOnline,
  NewProductError,
  recordOpeningStock,
} from "./newProduct";
import { saleScanAction, type SaleScanDeps } from "./scanning";
import { pairedStore, testBranch, wipeStore } from "../../e2e/support/testStore";

let till: PairedTill;
let api: ApiClient;

beforeAll(async () => {
  till = await startPairedTill();
  api = new ApiClient({ transport: httpTransport, secrets, reachability: new Reachability(true), clockSkewSampler: new ClockSkewSampler() });
}, 30_000);
afterAll(async () => {
  await till?.stop();
});

const actor = { memberId: "m1", branchId: testBranch };
const rows = (sql: string, ...params: string[]) => dbClient.query(sql, params);
const count = async (table: string) => Number((await rows(`SELECT COUNT(*) AS n FROM ${table}`))[0]!["n"]);

beforeEach(async () => {
  till.server.faults.clear();
  till.server.journal.length = 0;
  till.server.store.catalog = [];
  till.server.store.storeProducts.clear();
  await dbClient.transaction([
    ...wipeStore(),
    ...["store_product_barcodes", "product_barcodes", "product_units", "products", "goods_receipt_items", "goods_receipts"].map(
      (t) => ({ sql: `DELETE FROM ${t}` }),
    ),
    ...pairedStore(),
    { sql: "INSERT INTO products (id, name, brand, status, search_text) VALUES ('g-egg', 'Trứng gà', 'Ba Huân', 'VERIFIED', 'trung ga')" },
    {
      sql: `INSERT INTO product_units (id, product_id, name, conversion_to_base_milli, is_base) VALUES
        ('egg-24', 'g-egg', 'Khay', 24000, 0), ('egg-1', 'g-egg', 'Quả', 1000, 1), ('egg-6', 'g-egg', 'Vỉ', 6000, 0)`,
    },
    { sql: "INSERT INTO product_barcodes (barcode, product_id, product_unit_id) VALUES ('8930000000019', 'g-egg', 'egg-6')" },
  ]);
});

describe("addCatalogProductToStore", () => {
  it("sells a catalogue product with its units priced by their size, base first, and one event", async () => {
    const { storeProductId } = await addCatalogProductToStore(dbClient, { productId: "g-egg", price: 5000, actor });
    const units = await rows(
      "SELECT id, price, sort_order FROM store_product_units WHERE store_product_id = ? ORDER BY sort_order",
      storeProductId,
    );
    expect(units).toEqual([
      { id: "egg-1", price: 5000, sort_order: 0 },
      { id: "egg-6", price: 30000, sort_order: 1 },
      { id: "egg-24", price: 120000, sort_order: 2 },
    ]);
    expect(await rows("SELECT barcode, source, is_primary FROM store_product_barcodes")).toEqual([
      { barcode: "8930000000019", source: "GLOBAL", is_primary: 0 },
    ]);
    const [sp] = await rows("SELECT display_name, track_inventory, local_only, search_text FROM store_products WHERE id = ?", storeProductId);
    expect(sp).toEqual({ display_name: "Trứng gà", track_inventory: 1, local_only: 1, search_text: "trung ga" });
    const events = await rows("SELECT event_type, entity_type, entity_id, payload FROM sync_outbox");
    expect(events).toHaveLength(1);
    expect(events[0]).toMatchObject({ event_type: "STORE_PRODUCT_CREATED", entity_type: "STORE_PRODUCT", entity_id: storeProductId });
    expect(JSON.parse(String(events[0]!["payload"]))).toEqual({
      store_product: { id: storeProductId, product_id: "g-egg", selling_price: "5000.00", track_inventory: true },
    });
  });

  it.each([
    [{ productId: "g-egg", price: 0 }, "PRICE_INVALID"],
    [{ productId: "nope", price: 5000 }, "NOT_IN_CATALOG"],
  ])("refuses %j with %s and writes nothing", async (input, code) => {
    await expect(addCatalogProductToStore(dbClient, { ...input, actor })).rejects.toMatchObject({ code });
    expect(await count("sync_outbox")).toBe(0);
  });

  it("refuses a product the store already sells", async () => {
    await addCatalogProductToStore(dbClient, { productId: "g-egg", price: 5000, actor });
    await expect(addCatalogProductToStore(dbClient, { productId: "g-egg", price: 5000, actor })).rejects.toMatchObject({
      code: "ALREADY_IN_STORE",
    });
  });
});

describe("createLocalProduct", () => {
  it("writes the product, its unit, its store rows, its barcode and its one event together", async () => {
    const made = await createLocalProduct(dbClient, {
      barcode: " 10012345678902 ",
      name: "  Bánh   quy  bơ ",
      price: 25000,
      unitName: " ",
      actor,
    });
    const [product] = await rows("SELECT name, status, search_text FROM products WHERE id = ?", made.productId);
    expect(product).toEqual({ name: "Bánh quy bơ", status: "PENDING", search_text: "banh quy bo" });
    const [unit] = await rows("SELECT id, name, price, is_base FROM store_product_units WHERE store_product_id = ?", made.storeProductId);
    expect(unit).toMatchObject({ name: "Cái", price: 25000, is_base: 1 });
    expect(await rows("SELECT barcode, barcode_type FROM product_barcodes WHERE product_id = ?", made.productId)).toEqual([
      { barcode: "10012345678902", barcode_type: "ITF14" },
    ]);
    expect(await rows("SELECT is_primary, source FROM store_product_barcodes WHERE store_product_id = ?", made.storeProductId)).toEqual([
      { is_primary: 1, source: "GLOBAL" },
    ]);
    const events = await rows("SELECT event_type, entity_type, entity_id, payload FROM sync_outbox");
    expect(events).toHaveLength(1);
    expect(events[0]).toMatchObject({ event_type: "PRODUCT_CREATED_LOCAL", entity_type: "PRODUCT", entity_id: made.productId });
    expect(JSON.parse(String(events[0]!["payload"]))).toEqual({
      product: { id: made.productId, name: "Bánh quy bơ", barcode: "10012345678902", barcode_type: "ITF14" },
      units: [{ id: unit!["id"], name: "Cái", conversion_to_base: "1" }],
      store_product: { id: made.storeProductId, selling_price: "25000.00", track_inventory: true },
    });
  });

  it("refuses a barcode another product has, and writes nothing", async () => {
    const before = await Promise.all(["products", "store_products", "sync_outbox"].map(count));
    const attempt = createLocalProduct(dbClient, { barcode: "8930000000019", name: "Trứng vịt", price: 4000, actor });
    await expect(attempt).rejects.toBeInstanceOf(NewProductError);
    await expect(attempt).rejects.toMatchObject({ code: "BARCODE_EXISTS" });
    expect(await Promise.all(["products", "store_products", "sync_outbox"].map(count))).toEqual(before);
  });

  it("names a code without a valid retail check OTHER and needs a name", async () => {
    const made = await createLocalProduct(dbClient, { barcode: "QUAY-7", name: "Nước đá", price: 2000, trackInventory: false, actor });
    expect(await rows("SELECT barcode_type FROM product_barcodes WHERE product_id = ?", made.productId)).toEqual([{ barcode_type: "OTHER" }]);
    await expect(createLocalProduct(dbClient, { name: "  ", price: 2000, actor })).rejects.toMatchObject({ code: "NAME_REQUIRED" });
  });
});

describe("recordOpeningStock", () => {
  it("records a goods receipt of one base-unit line with its event and stock", async () => {
    const made = await createLocalProduct(dbClient, { name: "Mì gói", price: 4000, actor });
    const { receiptNo } = await recordOpeningStock(dbClient, {
      storeProductId: made.storeProductId,
      quantity: "12,5",
      cost: "3.000",
      actor: { memberId: "m1", name: "Thu Ngân" },
      now: new Date("2026-01-01T23:30:00Z"),
    });
    expect(receiptNo).toBe("HD-NK-Q01-260102-000001");
    const [item] = await rows("SELECT quantity_milli, base_quantity_milli, unit_cost, line_total FROM goods_receipt_items");
    expect(item).toEqual({ quantity_milli: 12500, base_quantity_milli: 12500, unit_cost: 3000, line_total: 37500 });
    const [event] = await rows("SELECT event_type, payload FROM sync_outbox WHERE event_type = 'PURCHASE_RECEIVED'");
    expect(JSON.parse(String(event!["payload"]))).toMatchObject({
      receipt: { receipt_no: receiptNo },
      items: [{ store_product_id: made.storeProductId, unit_quantity: "12.5", unit_cost: "3000.00" }],
    });
    expect(await rows("SELECT quantity_milli FROM pos_stock WHERE store_product_id = ?", made.storeProductId)).toEqual([
      { quantity_milli: 12500 },
    ]);
  });

  it("fails with STOCK_FAILED for a product that is not there", async () => {
    await expect(
      recordOpeningStock(dbClient, { storeProductId: "nope", quantity: "1", cost: "", actor: { memberId: "m1", name: "A" } }),
    ).rejects.toMatchObject({ code: "STOCK_FAILED" });
  });
});

describe("unknown codes at the sale screen", () => {
  const deps = (overrides: Partial<SaleScanDeps> = {}): SaleScanDeps => ({
    db: dbClient,
    branchId: testBranch,
    mayCreateProducts: true,
    online: () => true,
    lookupOnline: (code) => lookupBarcodeOnline(dbClient, api, code),
    ...overrides,
  });

  it("offline opens the create dialog with the offline note and sends nothing", async () => {
    expect(await saleScanAction(deps({ online: () => false }), "96385074")).toEqual({
      kind: "dialog",
      request: { mode: "create", code: "96385074", offline: true },
    });
    expect(till.server.journal.filter((e) => e.route === "barcode")).toEqual([]);
  });

  it("an in-store answer writes the store product and adds it with no dialog", async () => {
    till.server.store.catalog = [
      { id: "g-tea", name: "Trà ô long", barcodes: [{ barcode: "96385074" }], units: [{ id: "tea-1", name: "Chai", conversion_to_base: "1", is_base: true }] },
    ];
    till.server.store.storeProducts.set("96385074", {
      id: "sp-tea",
      display_name: "Trà ô long 450ml",
      selling_price: "12000.00",
      track_inventory: false,
      version: 3,
    });
    till.server.store.storeBarcodes.add("96385074");
    const action = await saleScanAction(deps(), "96385074");
    expect(action).toMatchObject({ kind: "add", product: { id: "sp-tea", name: "Trà ô long 450ml" }, unit: { id: "tea-1", price: 12000 } });
    expect(await rows("SELECT source FROM store_product_barcodes WHERE barcode = '96385074'")).toEqual([{ source: "STORE" }]);
    expect(till.server.journal.filter((e) => e.route === "barcode").map((e) => e.path)).toEqual(["/api/v1/products/barcode/96385074"]);
  });

  it("a catalogue answer stores the product and opens the add dialog; without the right only feedback shows", async () => {
    till.server.store.catalog = [{ id: "g-soap", name: "Xà phòng", barcodes: [{ barcode: "96385074" }], units: [] }];
    expect(await saleScanAction(deps({ mayCreateProducts: false }), "96385074")).toEqual({
      kind: "feedback",
      feedback: { tone: "error", key: "sale.feedback.noPermissionToCreate" },
    });
    expect(await rows("SELECT name FROM products WHERE id = 'g-soap'")).toEqual([{ name: "Xà phòng" }]);
    expect(await saleScanAction(deps(), "96385074")).toEqual({
      kind: "dialog",
      request: { mode: "add", code: "96385074", productId: "g-soap", name: "Xà phòng" },
    });
  });

  it("a lookup slower than four seconds counts as not made", async () => {
    till.server.faults.next("barcode", { delayMs: 4_600 });
    const started = Date.now();
    expect(await saleScanAction(deps(), "96385074")).toEqual({
      kind: "dialog",
      request: { mode: "create", code: "96385074", offline: true },
    });
    expect(Date.now() - started).toBeLessThan(4_500);
  }, 10_000);

  it("a code nobody knows opens the create dialog without the offline note", async () => {
    expect(await saleScanAction(deps(), "96385074")).toEqual({
      kind: "dialog",
      request: { mode: "create", code: "96385074", offline: false },
    });
  });
});
