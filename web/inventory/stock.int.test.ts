import { beforeEach, describe, expect, it } from "vitest";
import { withMigratedHost } from "../../e2e/support/migratedHost";
import { pairedStore, testBranch, wipeStore } from "../../e2e/support/testStore";
import { dbClient } from "../data";
import { buildOutboxEvent } from "../sync";
import { stockByBranch, stockCounts, stockItem, stockLevel, stockList } from ".";
import { stockFixture, wipeStockDocuments } from "./testStock";

withMigratedHost();

beforeEach(async () => {
  await dbClient.transaction([
    ...wipeStockDocuments(),
    ...wipeStore(),
    ...pairedStore(),
    ...stockFixture(),
    {
      sql:
        "INSERT INTO store_products (id, display_name, track_inventory, minimum_stock_milli, is_active, search_text) VALUES " +
        "('tea', 'trà xanh', 1, 5000, 1, 'tra xanh'), ('old', 'Bánh cũ', 1, 0, 0, 'banh cu')",
    },
    {
      sql: "INSERT INTO store_product_units (store_product_id, id, name, conversion_to_base_milli, is_base, sort_order) VALUES ('tea', 'chai', 'chai', 1000, 0, 2), ('tea', 'loc', 'lốc', 6000, 0, 1)",
    },
    {
      sql: "INSERT INTO stock_balances (branch_id, store_product_id, quantity_milli) VALUES ('b1', 'tea', 5000), ('b2', 'cola', 7000), ('b3', 'cola', 1000)",
    },
    {
      sql:
        "INSERT INTO branches (id, code, name, status) VALUES ('b1', 'CN1', 'Quận 3', 'INACTIVE'), ('b2', 'CN2', 'an Phú', 'ACTIVE'), " +
        "('b3', 'CN3', 'Bình Thạnh', 'CLOSED'), ('b4', 'CN4', 'Bến Cát', 'ACTIVE')",
    },
  ]);
});

describe("stockLevel", () => {
  it.each([
    [true, 0, 5000, "OUT"],
    [true, -1000, 0, "OUT"],
    [true, 5000, 5000, "LOW"],
    [true, 6000, 5000, "OK"],
    [true, 1000, 0, "OK"],
    [false, -3000, 5000, "UNTRACKED"],
  ] as const)("tracked %j, stock %j, minimum %j: %s", (tracked, stock, minimum, level) => {
    expect(stockLevel(tracked, stock, minimum)).toBe(level);
  });
});

describe("stock list", () => {
  // rice has no balance (0: out), tea is at its minimum (low), cola and milk are in stock, bag is untracked.
  it("puts out-of-stock rows first, then low ones, then the rest by name, inactive ones left out", async () => {
    const list = await stockList(dbClient, testBranch);
    expect(list.map((r) => [r.id, r.level, r.stockMilli, r.baseUnit])).toEqual([
      ["rice", "OUT", 0, "kg"],
      ["tea", "LOW", 5000, "lốc"],
      ["cola", "OK", 12000, "lon"],
      ["milk", "OK", 50000, "hộp"],
      ["bag", "UNTRACKED", 0, "cái"],
    ]);
  });

  it.each([
    ["LOW", ["tea"]],
    ["OUT", ["rice"]],
  ] as const)("filters %s", async (filter, ids) => {
    expect((await stockList(dbClient, testBranch, { filter })).map((r) => r.id)).toEqual(ids);
  });

  it("restricts to the catalogue search, and a query that matches nothing gives nothing", async () => {
    expect((await stockList(dbClient, testBranch, { query: "nuoc" })).map((r) => r.id)).toEqual(["cola"]);
    expect(await stockList(dbClient, testBranch, { query: "zzzqqq" })).toEqual([]);
    expect((await stockList(dbClient, testBranch, { query: "  " })).length).toBe(5);
    expect((await stockList(dbClient, testBranch, { limit: 2 })).map((r) => r.id)).toEqual(["rice", "tea"]);
  });

  it("counts a sale waiting in the outbox at once, and the pulled balance once it is acknowledged", async () => {
    const event = buildOutboxEvent({
      eventType: "SALE_CREATED",
      entityType: "SALES_ORDER",
      entityId: "o1",
      actorMemberId: "m1",
      branchId: testBranch,
      occurredAt: "2026-01-01T00:00:00.000Z",
      payload: {},
      stock: [{ branchId: testBranch, storeProductId: "cola", quantityDeltaMilli: -8000 }],
    });
    await dbClient.transaction(event.statements);
    expect(await stockItem(dbClient, testBranch, "cola")).toMatchObject({ stockMilli: 4000, level: "LOW" });
    expect(await stockCounts(dbClient, testBranch)).toEqual({ tracked: 4, low: 2, out: 1 });
    await dbClient.transaction([
      { sql: "UPDATE sync_outbox SET status = 'ACKNOWLEDGED'" },
      { sql: "UPDATE stock_balances SET quantity_milli = 4000 WHERE branch_id = 'b1' AND store_product_id = 'cola'" },
    ]);
    expect((await stockItem(dbClient, testBranch, "cola"))?.stockMilli).toBe(4000);
    expect(await stockItem(dbClient, testBranch, "old")).toBeNull();
  });

  it("shows this branch first whatever its status, then the active ones by name", async () => {
    expect(await stockByBranch(dbClient, testBranch, "cola")).toEqual([
      { branchId: "b1", code: "CN1", name: "Quận 3", thisBranch: true, quantityMilli: 12000 },
      { branchId: "b2", code: "CN2", name: "an Phú", thisBranch: false, quantityMilli: 7000 },
      { branchId: "b4", code: "CN4", name: "Bến Cát", thisBranch: false, quantityMilli: 0 },
    ]);
  });
});
