import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startPairedTill, type PairedTill } from "../../fixtures/store-server/till";
import { dbClient } from "../data";
import { ApiClient, ClockSkewSampler, httpTransport, Reachability, secrets } from "../sync";
import {
  addCatalogProductToStore,
  createLocalProduct,
  lookupBarcodeOnline,
  NewProductError,
  onlineLookupTimeoutMs,
  recordOpeningStock,
} from "./newProduct";
import { saleScanAction, type SaleScanDeps } from "./scanning";
import { resolveScannedCode } from "../devices";
import { applyPullPage } from "../sync";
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
  till.server.store.barcodeUnits.clear();
  till.server.store.storeBarcodes.clear();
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
    // The server holds its answer for longer than the test runs: only the till's own four-second
    // cap can end the lookup. A load that slows the till only makes it later, never shorter.
    till.server.faults.next("barcode", { delayMs: 60_000 });
    const started = performance.now();
    expect(await saleScanAction(deps(), "96385074")).toEqual({
      kind: "dialog",
      request: { mode: "create", code: "96385074", offline: true },
    });
    expect(performance.now() - started).toBeGreaterThanOrEqual(onlineLookupTimeoutMs - 50);
    expect(till.server.requests("barcode")).toHaveLength(1);
    expect(await rows("SELECT barcode FROM store_product_barcodes WHERE barcode = '96385074'")).toEqual([]);
  }, 50_000);

  it("a code nobody knows opens the create dialog without the offline note", async () => {
    expect(await saleScanAction(deps(), "96385074")).toEqual({
      kind: "dialog",
      request: { mode: "create", code: "96385074", offline: false },
    });
  });

  describe("an in-store answer for a product the till already holds", () => {
    // A fish sauce the till holds with a bottle and a case, each with its code and its own price.
    const held = (syncSeq: number) => [
      {
        sql:
          "INSERT INTO store_products (id, product_id, display_name, selling_price, search_text, version, sync_seq) " +
          "VALUES ('sp-nuocmam', 'g-nuocmam', 'Nước mắm Nam Ngư 500ml', 38000, 'nuoc mam nam ngu 500ml', 2, ?)",
        params: [syncSeq],
      },
      {
        sql: `INSERT INTO store_product_units (store_product_id, id, name, conversion_to_base_milli, is_base, price, sort_order) VALUES
          ('sp-nuocmam', 'chai', 'Chai', 1000, 1, 38000, 0), ('sp-nuocmam', 'thung', 'Thùng 12 chai', 12000, 0, 432000, 1)`,
      },
      {
        sql: `INSERT INTO store_product_barcodes (barcode, store_product_id, product_unit_id, is_primary, source) VALUES
          ('8934563138165', 'sp-nuocmam', 'chai', 1, 'GLOBAL'), ('0004521', 'sp-nuocmam', 'thung', 0, 'STORE')`,
      },
    ];
    const heldUnits = [
      { id: "chai", name: "Chai", conversion_to_base_milli: 1000, is_base: 1, price: 38000, sort_order: 0 },
      { id: "thung", name: "Thùng 12 chai", conversion_to_base_milli: 12000, is_base: 0, price: 432000, sort_order: 1 },
    ];
    // The server's answer names the units without store prices, as its catalogue does, and a six-pack the till lacks.
    const serverKnows = (code: string, unitId: string, source: "STORE" | "GLOBAL") => {
      till.server.store.catalog = [
        {
          id: "g-nuocmam",
          name: "Nước mắm Nam Ngư",
          barcodes: [{ barcode: "8934563138165" }, { barcode: code }],
          units: [
            { id: "chai", name: "chai 500ml", conversion_to_base: "1", is_base: true },
            { id: "loc", name: "Lốc 6 chai", conversion_to_base: "6" },
            { id: "thung", name: "thùng", conversion_to_base: "12" },
          ],
        },
      ];
      till.server.store.storeProducts.set(code, {
        id: "sp-nuocmam",
        display_name: "Nước mắm Nam Ngư 500ml (mới)",
        selling_price: "39000.00",
        version: 5,
      });
      till.server.store.barcodeUnits.set(code, unitId);
      if (source === "STORE") till.server.store.storeBarcodes.add(code);
    };
    const codesHeld = () =>
      rows(
        "SELECT barcode, product_unit_id, is_primary, source FROM store_product_barcodes WHERE store_product_id = 'sp-nuocmam' ORDER BY barcode",
      );
    const unitsHeld = () =>
      rows(
        "SELECT id, name, conversion_to_base_milli, is_base, price, sort_order FROM store_product_units " +
          "WHERE store_product_id = 'sp-nuocmam' ORDER BY sort_order",
      );
    const scansAs = async (code: string) => {
      const resolved = await resolveScannedCode(dbClient, testBranch, code);
      return resolved.kind === "found" ? [resolved.product.id, resolved.unit.id, resolved.unit.price] : resolved.kind;
    };

    it.each<[string, number, string, string, "STORE" | "GLOBAL", { id: string; price: number }]>([
      ["of the first download, a case code of the catalogue", 0, "18934563138162", "thung", "GLOBAL", { id: "thung", price: 432000 }],
      ["pulled since, a bottle code of the store's own", 57, "0004533", "chai", "STORE", { id: "chai", price: 38000 }],
    ])("%s: adds the code and keeps the rest", async (_, syncSeq, code, unitId, source, sells) => {
      await dbClient.transaction(held(syncSeq));
      serverKnows(code, unitId, source);
      const action = await saleScanAction(deps(), code);
      expect(action).toMatchObject({ kind: "add", product: { id: "sp-nuocmam", name: "Nước mắm Nam Ngư 500ml" }, unit: sells });
      expect(await codesHeld()).toEqual(
        [
          { barcode: "0004521", product_unit_id: "thung", is_primary: 0, source: "STORE" },
          { barcode: "8934563138165", product_unit_id: "chai", is_primary: 1, source: "GLOBAL" },
          { barcode: code, product_unit_id: unitId, is_primary: 0, source },
        ].sort((a, b) => a.barcode.localeCompare(b.barcode)),
      );
      expect(await scansAs("8934563138165")).toEqual(["sp-nuocmam", "chai", 38000]);
      expect(await scansAs("0004521")).toEqual(["sp-nuocmam", "thung", 432000]);
      expect(await unitsHeld()).toEqual(heldUnits);
      expect(await rows("SELECT display_name, selling_price, version, sync_seq FROM store_products WHERE id = 'sp-nuocmam'")).toEqual([
        { display_name: "Nước mắm Nam Ngư 500ml", selling_price: 38000, version: 2, sync_seq: syncSeq },
      ]);

      // The pull's full record still replaces everything, the added code with the rest.
      const listed = { barcode: code, product_unit_id: unitId };
      await applyPullPage(
        dbClient,
        {
          events: [
            {
              server_sequence: 80,
              event_id: "srv-80",
              event_type: "SYNC",
              changes: [
                {
                  table: "store_products",
                  key: { id: "sp-nuocmam" },
                  seq: 80,
                  data: {
                    display_name: "Nước mắm Nam Ngư 500ml (mới)",
                    selling_price: "39000.00",
                    units: [
                      { id: "chai", name: "Chai", conversion_to_base: "1", is_base: true, price: "39000" },
                      { id: "thung", name: "Thùng 12 chai", conversion_to_base: "12", price: "444000" },
                    ],
                    barcodes: [{ barcode: "8934563138165", product_unit_id: "chai", is_primary: true }, ...(source === "GLOBAL" ? [listed] : [])],
                    store_barcodes: source === "STORE" ? [listed] : [],
                  },
                },
              ],
            },
          ],
          has_more: false,
          next_cursor: 80,
        },
        null,
      );
      expect(await codesHeld()).toEqual(
        [
          { barcode: "8934563138165", product_unit_id: "chai", is_primary: 1, source: "GLOBAL" },
          { barcode: code, product_unit_id: unitId, is_primary: 0, source },
        ].sort((a, b) => a.barcode.localeCompare(b.barcode)),
      );
      expect((await unitsHeld()).map((u) => [u["id"], u["price"]])).toEqual([
        ["chai", 39000],
        ["thung", 444000],
      ]);
      expect(await rows("SELECT display_name, sync_seq FROM store_products WHERE id = 'sp-nuocmam'")).toEqual([
        { display_name: "Nước mắm Nam Ngư 500ml (mới)", sync_seq: 80 },
      ]);
    });

    it("a code of a unit the till lacks brings that unit, priced from the till's selling price", async () => {
      await dbClient.transaction(held(57));
      serverKnows("8934563138172", "loc", "GLOBAL");
      const action = await saleScanAction(deps(), "8934563138172");
      expect(action).toMatchObject({ kind: "add", product: { id: "sp-nuocmam" }, unit: { id: "loc", price: 228000 } });
      expect(await unitsHeld()).toEqual([
        ...heldUnits,
        { id: "loc", name: "Lốc 6 chai", conversion_to_base_milli: 6000, is_base: 0, price: 228000, sort_order: 2 },
      ]);
      expect(await scansAs("0004521")).toEqual(["sp-nuocmam", "thung", 432000]);
      expect(await codesHeld()).toHaveLength(3);
    });
  });

  it("an in-store answer for a product the till does not hold writes it whole", async () => {
    // The bundle carries a store price of its own; the single pack is priced from the selling price.
    const units = [
      { id: "bich", name: "Bịch", conversion_to_base: "1", is_base: true },
      { id: "xap", name: "Xấp 10 bịch", conversion_to_base: "10", price: "145000" },
    ];
    till.server.store.catalog = [{ id: "g-banhtrang", name: "Bánh tráng Tây Ninh", barcodes: [{ barcode: "8934567000529" }], units }];
    till.server.store.storeProducts.set("8934567000529", { id: "sp-banhtrang", selling_price: "15000", version: 1 });
    till.server.store.barcodeUnits.set("8934567000529", "xap");
    const action = await saleScanAction(deps(), "8934567000529");
    expect(action).toMatchObject({ kind: "add", product: { id: "sp-banhtrang", name: "Bánh tráng Tây Ninh" }, unit: { id: "xap", price: 145000 } });
    expect(
      await rows("SELECT product_id, display_name, selling_price, version, sync_seq, search_text FROM store_products WHERE id = 'sp-banhtrang'"),
    ).toEqual([
      { product_id: "g-banhtrang", display_name: "Bánh tráng Tây Ninh", selling_price: 15000, version: 1, sync_seq: 0, search_text: "banh trang tay ninh" },
    ]);
    expect(
      await rows("SELECT id, is_base, price, sort_order FROM store_product_units WHERE store_product_id = 'sp-banhtrang' ORDER BY sort_order"),
    ).toEqual([
      { id: "bich", is_base: 1, price: 15000, sort_order: 0 },
      { id: "xap", is_base: 0, price: 145000, sort_order: 1 },
    ]);
    expect(await rows("SELECT barcode, product_unit_id, source FROM store_product_barcodes WHERE store_product_id = 'sp-banhtrang'")).toEqual([
      { barcode: "8934567000529", product_unit_id: "xap", source: "GLOBAL" },
    ]);
  });
});
