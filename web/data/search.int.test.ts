import { beforeAll, describe, expect, it } from "vitest";
import { withMigratedHost } from "../../e2e/support/migratedHost";
import { type Db, dbClient } from "./client";
import { prefixMatchQuery, searchTokens } from "./fold";
import { catalogProductUpsertStatements, type ServerStoreProduct, storeProductUpsertStatements } from "./products";
import { generateProducts, seededRandom } from "./bench/catalog";
import {
  findCatalogProductByBarcode,
  findStoreProductByBarcode,
  findWeighedProductByPlu,
  listStoreProductUnits,
  rankStoreSearchAhead,
  searchCatalogProducts,
  searchStoreProducts,
  stockOnHandMilli,
} from "./search";

withMigratedHost();

/** The database as the page sees it, noting each query's SQL; `rankings` counts those that rank afresh. */
function countingDb() {
  const asked: string[] = [];
  const counting: Db = {
    query: (sql, params) => (asked.push(sql), dbClient.query(sql, params)),
    transaction: (statements) => dbClient.transaction(statements),
  };
  const rankings = () => asked.filter((sql) => sql.includes("ORDER BY rank, rowid LIMIT")).length;
  return { counting, asked, rankings };
}

const put = (r: ServerStoreProduct, seq = 0, replaceSets = true) =>
  dbClient.transaction(storeProductUpsertStatements(r, seq, { replaceSets }));

const names = async (text: string, limit?: number) =>
  (await searchStoreProducts(dbClient, text, limit)).map((p) => p.display_name);

describe("store product search", () => {
  beforeAll(async () => {
    const products: [string, string, boolean?][] = [
      ["s1", "Sữa TƯƠI Đà Lạt"],
      ["s2", "Sữa tươi 1lit"],
      ["s3", "Sữa chua nếp cẩm"],
      ["s4", "Đường trắng Biên Hòa"],
      ["s5", "Đậu phộng rang"],
      ["s6", "Sữa đặc Ông Thọ (ngừng bán)", false],
      ["s7", "Nước-ngọt 330ml"],
    ];
    for (const [id, name, active] of products) {
      await put({ id, display_name: name, selling_price: "10000", is_active: active ?? true });
    }
  });

  it.each<[string, string[]]>([
    ["sua tuoi da lat", ["Sữa TƯƠI Đà Lạt"]],
    ["Sữa Tươi Đà Lạt", ["Sữa TƯƠI Đà Lạt"]],
    ["sua 1l", ["Sữa tươi 1lit"]],
    ["duong", ["Đường trắng Biên Hòa"]],
    ["dau", ["Đậu phộng rang"]],
    ["d", ["Đường trắng Biên Hòa", "Đậu phộng rang", "Sữa TƯƠI Đà Lạt"]],
    ["ngot 330", ["Nước-ngọt 330ml"]],
    ["ong tho", []],
    ["xyz", []],
  ])("%j finds %j", async (text, expected) => {
    expect((await names(text)).sort()).toEqual([...expected].sort());
  });

  it("ranks closer names first and keeps to the limit", async () => {
    const all = await names("sua");
    expect(all).toHaveLength(3);
    expect(await names("sua", 2)).toEqual(all.slice(0, 2));
  });

  it("answers an empty list without asking the database for a text without tokens", async () => {
    const silent: Db = {
      query: () => Promise.reject(new Error("queried")),
      transaction: () => Promise.reject(new Error("queried")),
    };
    expect(await searchStoreProducts(silent, "   ")).toEqual([]);
    expect(await searchStoreProducts(silent, "-- ! ")).toEqual([]);
    expect(await searchCatalogProducts(silent, " ")).toEqual([]);
  });

  it("keeps the full-text index whole when a product is written again under a new name", async () => {
    await put({ id: "s7", display_name: "Trà xanh 0 độ", selling_price: "10000" }, 1);
    expect(await names("nuoc")).toEqual([]);
    expect(await names("tra xanh")).toEqual(["Trà xanh 0 độ"]);
    const [row] = await dbClient.query("SELECT n, search_text FROM store_products WHERE id = 's7'");
    expect(row).toMatchObject({ search_text: "tra xanh 0 do" });
    await dbClient.query("INSERT INTO store_products_fts (store_products_fts, rank) VALUES ('integrity-check', 1)");
  });
});

describe("the ranked search over many products", () => {
  beforeAll(async () => {
    const { store } = generateProducts(3000, 7);
    for (let i = 0; i < store.length; i += 500) {
      await dbClient.transaction(
        store
          .slice(i, i + 500)
          .flatMap((r, k) => storeProductUpsertStatements({ ...r, id: `g-${r.id}`, is_active: (i + k) % 7 !== 0 })),
      );
    }
  });

  // Every active match ranked and sorted in full: an answer must be its head.
  const bestRanked = async (text: string) =>
    (
      await dbClient.query<{ n: number }>(
        "SELECT sp.n AS n FROM store_products_fts f JOIN store_products sp ON sp.n = f.rowid " +
          "WHERE store_products_fts MATCH ? AND sp.is_active = 1 ORDER BY f.rank, sp.n LIMIT 20",
        [prefixMatchQuery(searchTokens(text))],
      )
    ).map((row) => row.n);

  it.each(["s", "b", "su", "ng", "sua", "vinamilk", "sua tuoi", "nuoc mam chin", "banh quy 200"])(
    "answers %j with the best-ranked active products, asked once or again",
    async (text) => {
      const expected = await bestRanked(text);
      expect(expected.length).toBeGreaterThan(0);
      for (let i = 0; i < 2; i++) {
        expect((await searchStoreProducts(dbClient, text)).map((p) => p.n)).toEqual(expected);
      }
    },
  );

  it("answers a repeated search from the current rows and index after every kind of change", async () => {
    const search = async (text: string) => {
      const found = await searchStoreProducts(dbClient, text);
      expect(found.map((p) => p.n)).toEqual(await bestRanked(text));
      return found;
    };
    await search("s");
    await put({ id: "short", display_name: "S", selling_price: "1000" });
    const [first] = await search("s");
    expect(first).toMatchObject({ id: "short", selling_price: 1000 });

    // Rows change without the index changing: price and the active flag are read anew.
    await dbClient.query("UPDATE store_products SET selling_price = 2500 WHERE id = 'short'");
    expect((await search("s"))[0]).toMatchObject({ id: "short", selling_price: 2500 });
    await dbClient.query("UPDATE store_products SET is_active = 0 WHERE id = 'short'");
    expect((await search("s")).map((p) => p.id)).not.toContain("short");
    await dbClient.query("UPDATE store_products SET is_active = 1 WHERE id = 'short'");
    expect((await search("s"))[0]?.id).toBe("short");

    // The index changes: a new name, then the row gone.
    await dbClient.query("UPDATE store_products SET search_text = 'zq', display_name = 'Zq' WHERE id = 'short'");
    expect((await search("s")).map((p) => p.id)).not.toContain("short");
    expect((await search("zq")).map((p) => p.id)).toEqual(["short"]);
    await dbClient.query("DELETE FROM store_products WHERE id = 'short'");
    expect(await search("zq")).toEqual([]);
    await put({ id: "short-2", display_name: "Zq", selling_price: "1" });
    expect((await search("zq")).map((p) => p.id)).toEqual(["short-2"]);
  });

  it("ranks a remembered search after single-row changes exactly as a full ranking does", async () => {
    const texts = ["s", "b", "su", "sua", "banh", "sua tuoi"];
    const rows = await dbClient.query<{ n: number; search_text: string }>(
      "SELECT n, search_text FROM store_products WHERE is_active = 1 ORDER BY n LIMIT 40",
    );
    for (const text of texts) await searchStoreProducts(dbClient, text);
    for (const [i, row] of rows.entries()) {
      const words = row.search_text.split(" ");
      // The same text again, one word swapped for another (the totals stay), or one word more.
      const next = [row.search_text, [i % 2 ? "sua" : "zq", ...words.slice(1)].join(" "), [...words, "s"].join(" ")][
        i % 3
      ]!;
      await dbClient.query("UPDATE store_products SET search_text = ? WHERE n = ?", [next, row.n]);
      for (const text of texts) {
        expect(
          (await searchStoreProducts(dbClient, text)).map((p) => p.n),
          `${text} after row ${row.n}`,
        ).toEqual(await bestRanked(text));
      }
    }
  });

  it("mends a remembered one-word ranking when names grow or shrink, without ranking afresh, exactly", async () => {
    const { counting, asked, rankings: freshRankings } = countingDb();
    const texts = ["s", "b", "su", "ng", "sua", "banh"];
    const ask = async (text: string) =>
      expect(
        (await searchStoreProducts(counting, text)).map((p) => p.n),
        text,
      ).toEqual(await bestRanked(text));
    for (const text of texts) await ask(text);
    const best = async (text: string, at: number) => (await bestRanked(text))[at]!;
    const lowest = async (text: string) => {
      const [row] = await dbClient.query<{ n: number }>(
        "SELECT rowid AS n FROM store_products_fts WHERE store_products_fts MATCH ? ORDER BY rank DESC, rowid DESC LIMIT 1",
        [prefixMatchQuery(searchTokens(text))],
      );
      return row!.n;
    };
    // Each a pulled page of renamed products: which rows, and each one's new name from its old.
    const pages: [string, () => Promise<number[]>, (old: string) => string][] = [
      ["the best match a word longer", async () => [await best("s", 0)], (t) => `${t} hop`],
      ["a middling match many s-words longer", async () => [await best("s", 12)], (t) => `${t} sua sach sieu sang`],
      ["the worst match for s short and all s", async () => [await lowest("s")], () => "sua"],
      ["a match for su longer by words that match nothing", async () => [await best("su", 3)], (t) => `${t} 1 2 3`],
      ["the best match for sua no match at all", async () => [await best("sua", 0)], (t) => `zq ${t.slice(3)}`],
      ["the best match for banh a word shorter", async () => [await best("banh", 0)], (t) => t.replace(/ \S+$/, "")],
      // Left to the index to rank: a text as no folding writes it.
      ["a match for s longer in letters beyond ASCII", async () => [await best("s", 5)], (t) => `sữa ${t}`],
      [
        "twenty rows, longer, shorter and one word for another",
        async () =>
          (await dbClient.query<{ n: number }>("SELECT n FROM store_products ORDER BY n LIMIT 20 OFFSET 100")).map(
            (r) => r.n,
          ),
        (t) => (t.length % 3 === 0 ? `${t} sua` : t.length % 3 === 1 ? t.replace(/ \S+$/, "") : `banh ${t}`),
      ],
    ];
    for (const [what, rows, rename] of pages) {
      const ns = await rows();
      const old = await dbClient.query<{ n: number; search_text: string }>(
        "SELECT n, search_text FROM store_products WHERE n IN (SELECT value FROM json_each(?))",
        [JSON.stringify(ns)],
      );
      await dbClient.transaction(
        old.map((r) => ({
          sql: "UPDATE store_products SET search_text = ? WHERE n = ?",
          params: [rename(r.search_text), r.n],
        })),
      );
      asked.length = 0;
      for (const text of texts) await ask(text);
      expect(freshRankings(), what).toBe(0);
    }
  });

  it("keeps one-word searches exact through many pulled pages of products renamed at random", async () => {
    const random = seededRandom(41);
    const pick = <T>(list: readonly T[]) => list[Math.floor(random() * list.length)]!;
    const texts = ["s", "b", "su", "ng", "ca", "sua", "banh", "x"];
    const words = ["sua", "banh", "s", "su", "keo", "nuoc", "ca", "x", "tra", "bo", "sach", "1kg"];
    const all = (await dbClient.query<{ n: number }>("SELECT n FROM store_products ORDER BY n")).map((r) => r.n);
    for (const text of texts) await searchStoreProducts(dbClient, text);
    for (let page = 0; page < 40; page++) {
      // Half the renamed rows among some search's best, where a window is kept, half anywhere.
      const best = (
        await dbClient.query<{ n: number }>(
          "SELECT rowid AS n FROM store_products_fts WHERE store_products_fts MATCH ? ORDER BY rank, rowid LIMIT 40",
          [prefixMatchQuery([pick(texts)])],
        )
      ).map((r) => r.n);
      await dbClient.transaction(
        Array.from({ length: 1 + Math.floor(random() * 8) }, () => ({
          sql: "UPDATE store_products SET search_text = ? WHERE n = ?",
          params: [
            Array.from({ length: 1 + Math.floor(random() * 9) }, () => pick(words)).join(" "),
            random() < 0.5 ? pick(best) : pick(all),
          ],
        })),
      );
      for (const text of texts) {
        expect(
          (await searchStoreProducts(dbClient, text)).map((p) => p.n),
          `${text} after page ${page}`,
        ).toEqual(await bestRanked(text));
      }
    }
  });

  it("keeps a remembered ranking through pulled pages of rewrites, and ranks afresh past what it can mend", async () => {
    const { counting, asked, rankings: freshRankings } = countingDb();
    const exact = async (text: string) => {
      const found = await searchStoreProducts(counting, text);
      expect(
        found.map((p) => p.n),
        text,
      ).toEqual(await bestRanked(text));
      const prices = await dbClient.query<{ n: number; selling_price: number }>(
        "SELECT n, selling_price FROM store_products WHERE n IN (SELECT value FROM json_each(?)) ORDER BY n",
        [JSON.stringify(found.map((p) => p.n))],
      );
      expect([...found].sort((a, b) => a.n - b.n).map((p) => [p.n, p.selling_price])).toEqual(
        prices.map((r) => [r.n, r.selling_price]),
      );
    };
    const texts = ["s", "b", "sua", "banh"];
    for (const text of texts) await exact(text);

    // A page of 300 new prices with the names as they were, and one product's first word swapped among them.
    const page = (count: number) =>
      dbClient.transaction([
        {
          sql:
            "UPDATE store_products SET search_text = search_text, selling_price = selling_price + 500 " +
            "WHERE n IN (SELECT n FROM store_products ORDER BY n LIMIT ?)",
          params: [count],
        },
        {
          sql:
            "UPDATE store_products SET search_text = 'sua' || substr(search_text, instr(search_text, ' ')) " +
            "WHERE n = (SELECT max(n) FROM store_products WHERE search_text LIKE '% %')",
          params: [],
        },
      ]);
    await page(300);
    asked.length = 0;
    for (const text of texts) await exact(text);
    expect(freshRankings(), "one-word searches after a page of new prices").toBe(0);

    // Pages of rewrites many times what the log keeps are only counted: every window is kept, exactly.
    await page(3000);
    await page(3000);
    asked.length = 0;
    for (const text of texts) await exact(text);
    expect(freshRankings(), "after 6,000 rewrites of the same names").toBe(0);

    // More renamed rows than a window is mended for: each remembered window is ranked afresh, and still exactly.
    await dbClient.query(
      "UPDATE store_products SET search_text = search_text || ' x' WHERE n IN (SELECT n FROM store_products ORDER BY n DESC LIMIT 60)",
    );
    asked.length = 0;
    for (const text of texts) await exact(text);
    expect(freshRankings()).toBe(texts.length);
  });

  it("keeps a remembered ranking through the index's folding and its settings, which change how it is kept, not what it holds", async () => {
    const { counting, asked, rankings: freshRankings } = countingDb();
    const texts = ["s", "b", "su", "sua", "banh quy"];
    const exact = async (text: string) =>
      expect(
        (await searchStoreProducts(counting, text)).map((p) => p.n),
        text,
      ).toEqual(await bestRanked(text));
    for (const text of texts) await exact(text);
    const structure = async () =>
      (await dbClient.query<{ s: string }>("SELECT hex(block) AS s FROM store_products_fts_data WHERE id = 10"))[0]?.s;
    const before = await structure();
    // As the pull does between its pages: the engine's own folding set off, the index folded whole, set back.
    for (const command of [
      ["automerge", 0],
      ["optimize", null],
      ["automerge", 4],
    ])
      await dbClient.query("INSERT INTO store_products_fts (store_products_fts, rank) VALUES (?, ?)", command);
    expect(await structure()).not.toBe(before);
    asked.length = 0;
    for (const text of texts) await exact(text);
    expect(freshRankings(), "after the index was folded and its setting changed").toBe(0);

    // A row written as well: the log tells what changed, and the answers stay exact.
    await dbClient.query(
      "UPDATE store_products SET search_text = 'sua banh quy ' || search_text WHERE n = (SELECT max(n) FROM store_products)",
    );
    await dbClient.query("INSERT INTO store_products_fts (store_products_fts, rank) VALUES ('merge', 64)");
    for (const text of texts) await exact(text);
  });

  it("ranks a search ahead once, and its first asking then needs no ranking of its own", async () => {
    const { counting, asked, rankings } = countingDb();
    // A character no other test of this file asks for alone.
    expect(await rankStoreSearchAhead(counting, "q")).toBe(true);
    expect(rankings()).toBe(1);
    expect(await rankStoreSearchAhead(counting, "q")).toBe(false);
    expect(await rankStoreSearchAhead(counting, "  ")).toBe(false);
    asked.length = 0;
    expect((await searchStoreProducts(counting, "q")).map((p) => p.n)).toEqual(await bestRanked("q"));
    expect(rankings()).toBe(0);
  });

  it("reads further down the ranking when the best matches are inactive", async () => {
    const statements = Array.from({ length: 50 }, (_, i) =>
      storeProductUpsertStatements({ id: `zz-off-${i}`, display_name: "Zzz", selling_price: 1, is_active: false }),
    ).flat();
    for (let i = 0; i < 5; i++) {
      statements.push(
        ...storeProductUpsertStatements({ id: `zz-on-${i}`, display_name: `Zzz còn bán số ${i}`, selling_price: 1 }),
      );
    }
    await dbClient.transaction(statements);
    expect((await searchStoreProducts(dbClient, "zz")).map((p) => p.id).sort()).toEqual(
      Array.from({ length: 5 }, (_, i) => `zz-on-${i}`),
    );
  });
});

describe("store product writes", () => {
  it("fills every column from the server record", async () => {
    await put(
      {
        id: "w1",
        product_id: "p-w1",
        display_name: "Thịt heo xay",
        selling_price: "129500.50",
        minimum_stock: "2.5",
        track_inventory: false,
        sold_by_weight: true,
        plu: 1234,
        allow_negative_stock: true,
        store_category_id: "cat-1",
        version: 4,
        units: [
          { id: "kg", name: "kg", conversion_to_base: "1", is_base: true, price: "129500" },
          { id: "g500", name: "500 g", conversion_to_base: "0.5" },
        ],
        barcodes: [{ barcode: "8930000000011", product_unit_id: "kg", is_primary: true }],
        store_barcodes: [{ barcode: "2001234000001" }],
      },
      5,
    );
    expect(
      await dbClient.query(
        "SELECT product_id, display_name, selling_price, minimum_stock_milli, track_inventory, sold_by_weight, plu, " +
          "allow_negative_stock, is_active, store_category_id, search_text, version, sync_seq, local_only " +
          "FROM store_products WHERE id = 'w1'",
      ),
    ).toEqual([
      {
        product_id: "p-w1",
        display_name: "Thịt heo xay",
        selling_price: 129501,
        minimum_stock_milli: 2500,
        track_inventory: 0,
        sold_by_weight: 1,
        plu: "1234",
        allow_negative_stock: 1,
        is_active: 1,
        store_category_id: "cat-1",
        search_text: "thit heo xay",
        version: 4,
        sync_seq: 5,
        local_only: 0,
      },
    ]);
    expect(await listStoreProductUnits(dbClient, "w1")).toEqual([
      { id: "kg", name: "kg", conversion_to_base_milli: 1000, is_base: 1, price: 129500 },
      { id: "g500", name: "500 g", conversion_to_base_milli: 500, is_base: 0, price: 64751 },
    ]);
    expect((await findWeighedProductByPlu(dbClient, "1234"))?.id).toBe("w1");
    // By the PLU's number, as a label's zero-padded field gives it.
    expect((await findWeighedProductByPlu(dbClient, "0001234"))?.id).toBe("w1");
    expect(await findWeighedProductByPlu(dbClient, "12340")).toBeNull();
    expect(await findWeighedProductByPlu(dbClient, "9999")).toBeNull();
  });

  it("prices a unit without its own price from the selling price, halves up", async () => {
    await put({
      id: "w2",
      display_name: "Bánh bao",
      selling_price: 12500,
      units: [{ id: "half", name: "nửa", conversion_to_base: "0.5" }],
    });
    expect((await listStoreProductUnits(dbClient, "w2"))[0]!.price).toBe(6250);
  });

  it("leaves the row, its units and barcodes alone when the record is older than the stored one", async () => {
    const before = await Promise.all([
      dbClient.query("SELECT * FROM store_products WHERE id = 'w1'"),
      dbClient.query("SELECT * FROM store_product_units WHERE store_product_id = 'w1' ORDER BY id"),
      dbClient.query("SELECT * FROM store_product_barcodes WHERE store_product_id = 'w1' ORDER BY barcode"),
    ]);
    await put({ id: "w1", display_name: "Cũ", selling_price: "1", units: [], barcodes: [] }, 4);
    expect(
      await Promise.all([
        dbClient.query("SELECT * FROM store_products WHERE id = 'w1'"),
        dbClient.query("SELECT * FROM store_product_units WHERE store_product_id = 'w1' ORDER BY id"),
        dbClient.query("SELECT * FROM store_product_barcodes WHERE store_product_id = 'w1' ORDER BY barcode"),
      ]),
    ).toEqual(before);
  });

  it("keeps units and barcodes when asked not to replace the sets, and drops the PLU of a product not sold by weight", async () => {
    await put({ id: "w1", display_name: "Thịt heo xay loại 1", selling_price: "130000", plu: "1234" }, 6, false);
    expect(await listStoreProductUnits(dbClient, "w1")).toHaveLength(2);
    expect(
      await dbClient.query("SELECT plu, sold_by_weight, track_inventory FROM store_products WHERE id = 'w1'"),
    ).toEqual([{ plu: null, sold_by_weight: 0, track_inventory: 1 }]);
  });
});

describe("barcode lookups", () => {
  beforeAll(async () => {
    await put({
      id: "b-old",
      display_name: "Mì gói cũ",
      selling_price: "3000",
      is_active: false,
      barcodes: [{ barcode: "8934563138165", is_primary: true }],
    });
    await put({
      id: "b-new",
      display_name: "Mì gói",
      selling_price: "3500",
      units: [
        { id: "goi", name: "gói", conversion_to_base: "1", is_base: true },
        { id: "thung", name: "thùng", conversion_to_base: "30", price: "100000" },
      ],
      barcodes: [
        { barcode: "8934563138165" },
        { barcode: "8934563138172", product_unit_id: "thung", is_primary: true },
        { barcode: "8934563000000", product_unit_id: "gone" },
      ],
      store_barcodes: [{ barcode: "8934563138172", product_unit_id: "thung" }],
    });
  });

  it("prefers an active product and gives the unit the code sells", async () => {
    const hit = await findStoreProductByBarcode(dbClient, "8934563138165");
    expect(hit).toMatchObject({ product: { id: "b-new", is_active: 1, selling_price: 3500 }, unit: null });
    expect(await findStoreProductByBarcode(dbClient, "8934563138172")).toMatchObject({
      product: { id: "b-new" },
      unit: { id: "thung", name: "thùng", conversion_to_base_milli: 30000, is_base: 0, price: 100000 },
    });
    expect((await findStoreProductByBarcode(dbClient, "8934563000000"))?.unit).toBeNull();
    expect(await findStoreProductByBarcode(dbClient, "0000000000000")).toBeNull();
  });

  it("still finds an inactive product, and only store codes when asked", async () => {
    await put({ id: "b-new", display_name: "Mì gói", selling_price: "3500", is_active: false }, 0, false);
    expect((await findStoreProductByBarcode(dbClient, "8934563138165"))?.product.is_active).toBe(0);
    expect(await findStoreProductByBarcode(dbClient, "8934563138165", { onlyStoreCodes: true })).toBeNull();
    const store = await findStoreProductByBarcode(dbClient, "8934563138172", { onlyStoreCodes: true });
    expect(store?.product.id).toBe("b-new");
    expect(
      await dbClient.query("SELECT source, is_primary FROM store_product_barcodes WHERE barcode = '8934563138172'"),
    ).toEqual([{ source: "STORE", is_primary: 0 }]);
  });
});

describe("stock on hand", () => {
  it("is 0 without a row and the balance plus unsettled deltas otherwise", async () => {
    expect(await stockOnHandMilli(dbClient, "b1", "w1")).toBe(0);
    await dbClient.transaction([
      { sql: "INSERT INTO stock_balances (branch_id, store_product_id, quantity_milli) VALUES ('b1', 'w1', 5000)" },
      {
        sql:
          "INSERT INTO sync_outbox (event_id, device_seq, event_type, entity_type, entity_id, actor_member_id, " +
          "branch_id, occurred_at, payload) VALUES ('e1', 1, 'SALE_COMPLETED', 'ORDER', 'o', 'm', 'b1', 'x', '{}')",
      },
      { sql: "INSERT INTO sync_pending_stock VALUES ('e1', 'b1', 'w1', -2000)" },
    ]);
    expect(await stockOnHandMilli(dbClient, "b1", "w1")).toBe(3000);
    expect(await stockOnHandMilli(dbClient, "b2", "w1")).toBe(0);
  });
});

describe("the catalogue", () => {
  const product = (id: string, name: string, extra: object = {}) => ({ id, name, status: "VERIFIED", ...extra });
  const write = async (...records: Parameters<typeof catalogProductUpsertStatements>[0][]) => {
    for (const r of records) await dbClient.transaction(catalogProductUpsertStatements(r));
  };

  beforeAll(() =>
    write(
      product("A", "Nước mắm Nam Ngư", {
        brand: "Masan",
        package_size: "500ml",
        seq: "17",
        units: [{ id: "A-chai", name: "chai", conversion_to_base: "1", is_base: true }],
        barcodes: [{ barcode: "8936017360014", product_unit_id: "A-chai", barcode_type: "EAN13" }],
      }),
      product("B", "Nước mắm Chin-su"),
      product("M1", "Dầu ăn cũ", { status: "MERGED", merged_into_product_id: "M2", barcodes: [{ barcode: "111" }] }),
      product("M2", "Dầu ăn", { status: "MERGED", merged_into_product_id: "M3" }),
      product("M3", "Dầu ăn Tường An"),
      product("X", "Bột ngọt", { status: "MERGED", merged_into_product_id: "nowhere", barcodes: [{ barcode: "222" }] }),
    ),
  );

  it("folds name, brand and package size into the search text", async () => {
    expect(await dbClient.query("SELECT search_text, seq FROM products WHERE id = 'A'")).toEqual([
      { search_text: "nuoc mam nam ngu masan 500ml", seq: 17 },
    ]);
  });

  it("finds a code with its unit, and follows merged products to the end", async () => {
    expect(await findCatalogProductByBarcode(dbClient, "8936017360014")).toMatchObject({
      product: { id: "A", brand: "Masan" },
      unit: { id: "A-chai", name: "chai", conversion_to_base_milli: 1000, is_base: 1 },
      mergedFrom: null,
    });
    expect(await findCatalogProductByBarcode(dbClient, "111")).toMatchObject({
      product: { id: "M3", name: "Dầu ăn Tường An" },
      unit: null,
      mergedFrom: "M1",
    });
    expect(await findCatalogProductByBarcode(dbClient, "222")).toBeNull();
    expect(await findCatalogProductByBarcode(dbClient, "333")).toBeNull();
  });

  it("stops following a merge chain after five hops", async () => {
    const chain = Array.from({ length: 7 }, (_, i) =>
      product(`C${i}`, `Chuỗi ${i}`, { status: "MERGED", merged_into_product_id: `C${i + 1}` }),
    );
    await write(...chain, product("C7", "Chuỗi cuối"), { ...chain[0]!, barcodes: [{ barcode: "444" }] });
    expect(await findCatalogProductByBarcode(dbClient, "444")).toMatchObject({
      product: { id: "C5" },
      mergedFrom: "C0",
    });
  });

  it("moves a code from one product to another", async () => {
    await write(product("B", "Nước mắm Chin-su", { barcodes: [{ barcode: "8936017360014" }] }));
    expect((await findCatalogProductByBarcode(dbClient, "8936017360014"))?.product.id).toBe("B");
  });

  it.each(["prefix", "like"])("searches with the %s strategy and leaves merged products out", async (strategy) => {
    const ids = async (text: string, ranked = false) =>
      (await searchCatalogProducts(dbClient, text, { strategy, ranked })).map((p) => p.id).sort();
    expect(await ids("nuoc mam")).toEqual(["A", "B"]);
    expect(await ids("dau an")).toEqual(["M3"]);
    expect(await ids("masan 500", true)).toEqual(["A"]);
  });

  it("reads a contained piece with like but only a word start with prefix", async () => {
    expect((await searchCatalogProducts(dbClient, "uoc", { strategy: "like" })).map((p) => p.id).sort()).toEqual([
      "A",
      "B",
    ]);
    expect(await searchCatalogProducts(dbClient, "uoc", { strategy: "prefix" })).toEqual([]);
  });
});
