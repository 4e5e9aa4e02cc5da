// The kept stock level against the pos_stock view after every kind of stock move, through the real
// writers of each screen and of the sync loops, on the real host.
import { beforeAll, describe, expect, it } from "vitest";
import { withMigratedHost } from "../../e2e/support/migratedHost";
import { pairedStore, testBranch, wipeStore } from "../../e2e/support/testStore";
import { openShift } from "../cash";
import { dbClient, foldSearchText, storeProductUpsertStatements, type Row, type SqlValue } from "../data";
import { cancelOrder, createReturn, planReturn } from "../orders";
import { sellTestCart, testCart, testLine, type Cart } from "../selling";
import { applyPullPage, applyPushResults, detectRestore } from "../sync";
import {
  createAdjustment,
  createGoodsReceipt,
  finishStocktake,
  recordCount,
  startStocktake,
  stockCounts,
  stockLevel,
  stockList,
  voidAdjustment,
  voidGoodsReceipt,
} from ".";
import { loadSaleProducts } from "../devices";
import { adjustLine, receiptLine, stockFixture, wipeStockDocuments } from "./testStock";

withMigratedHost();

const q = <T extends Row = Row>(sql: string, ...params: SqlValue[]) => dbClient.query<T>(sql, params);
const write = (sql: string, ...params: SqlValue[]) => dbClient.transaction([{ sql, params }]);
const actor = { memberId: "m1", name: "Minh" };
const rank = { OUT: 0, LOW: 1, OK: 2, UNTRACKED: 2 } as const;

/** Every pair's kept level equals the view's sum, its list attributes its product's, and the list and counts agree. */
async function expectKeptLevels(step: string): Promise<void> {
  const drift = await q(`
    WITH pairs AS (SELECT branch_id, store_product_id FROM stock_levels UNION SELECT branch_id, store_product_id FROM pos_stock)
    SELECT p.branch_id, p.store_product_id, COALESCE(l.quantity_milli, 0) AS kept, COALESCE(v.quantity_milli, 0) AS summed
    FROM pairs p
    LEFT JOIN stock_levels l ON l.branch_id = p.branch_id AND l.store_product_id = p.store_product_id
    LEFT JOIN pos_stock v ON v.branch_id = p.branch_id AND v.store_product_id = p.store_product_id
    WHERE kept <> summed`);
  expect(drift, `${step}: quantities`).toEqual([]);
  const stale = await q(`
    SELECT l.branch_id, l.store_product_id FROM stock_levels l LEFT JOIN store_products sp ON sp.id = l.store_product_id
    WHERE l.listed IS NOT COALESCE(sp.is_active = 1, 0)
      OR (sp.id IS NOT NULL AND (l.tracked IS NOT (sp.track_inventory = 1) OR l.minimum_milli IS NOT sp.minimum_stock_milli
        OR l.name_key IS NOT sp.search_text OR l.name IS NOT sp.display_name))
      OR l.level_rank IS NOT (CASE WHEN l.tracked = 1 AND l.quantity_milli <= 0 THEN 0
        WHEN l.tracked = 1 AND l.minimum_milli > 0 AND l.quantity_milli <= l.minimum_milli THEN 1 ELSE 2 END)`);
  expect(stale, `${step}: attributes`).toEqual([]);
  const uncovered = await q(`
    SELECT b.branch_id, sp.id FROM stock_level_branches b, store_products sp
    WHERE NOT EXISTS (SELECT 1 FROM stock_levels l WHERE l.branch_id = b.branch_id AND l.store_product_id = sp.id)`);
  expect(uncovered, `${step}: rows`).toEqual([]);

  // The list as the view gives it, sorted here.
  const products = await q<{ id: string; name: string; tracked: number; minimum: number; stock: number } & Row>(
    `SELECT sp.id, sp.display_name AS name, sp.track_inventory AS tracked, sp.minimum_stock_milli AS minimum,
       COALESCE(v.quantity_milli, 0) AS stock
     FROM store_products sp LEFT JOIN pos_stock v ON v.branch_id = ? AND v.store_product_id = sp.id
     WHERE sp.is_active = 1`,
    testBranch,
  );
  const expected = products
    .map((p) => ({
      id: p.id,
      key: foldSearchText(p.name),
      name: p.name,
      stockMilli: Number(p.stock),
      level: stockLevel(Number(p.tracked) === 1, Number(p.stock), Number(p.minimum)),
    }))
    .sort(
      (a, b) =>
        rank[a.level] - rank[b.level] ||
        (a.key < b.key ? -1 : a.key > b.key ? 1 : 0) ||
        (a.name < b.name ? -1 : a.name > b.name ? 1 : 0) ||
        (a.id < b.id ? -1 : 1),
    )
    .map(({ id, stockMilli, level }) => ({ id, stockMilli, level }));
  const listed = await stockList(dbClient, testBranch, { limit: 1000 });
  expect(
    listed.map(({ id, stockMilli, level }) => ({ id, stockMilli, level })),
    `${step}: list`,
  ).toEqual(expected);
  expect(await stockCounts(dbClient, testBranch), `${step}: counts`).toEqual({
    tracked: expected.filter((r) => r.level !== "UNTRACKED").length,
    low: expected.filter((r) => r.level === "LOW").length,
    out: expected.filter((r) => r.level === "OUT").length,
  });
}

function cartOf(lines: { id: string; unit: string; name: string; quantityMilli: number }[]): Cart {
  return testCart(
    lines.map((l) =>
      testLine({
        storeProductId: l.id,
        productUnitId: l.unit,
        name: l.name,
        unitName: l.unit,
        quantityMilli: l.quantityMilli,
        trackInventory: true,
        allowNegativeStock: true,
        stockMilli: 1_000_000,
      }),
    ),
  );
}

const sell = (cart: Cart) =>
  sellTestCart(dbClient, cart, { storeAllowsNegativeStock: true, redeemValue: 0, cashier: actor });

const unsettledEvents = () =>
  q<{ event_id: string } & Row>(
    "SELECT event_id FROM sync_outbox WHERE status IN ('PENDING', 'SENDING', 'FAILED') ORDER BY device_seq",
  );

describe("the kept stock level", () => {
  beforeAll(async () => {
    await dbClient.transaction([
      ...wipeStockDocuments(),
      ...wipeStore(),
      ...pairedStore(),
      ...stockFixture(),
      {
        sql: "INSERT INTO branches (id, code, name, status) VALUES ('b1', 'CN1', 'Quận 3', 'ACTIVE'), ('b2', 'CN2', 'An Phú', 'ACTIVE')",
      },
    ]);
    await openShift(dbClient, { memberId: "m1", branchId: testBranch, deviceId: "dev-1", openingCash: 100_000 });
  });

  it("equals the view after sales, returns, voids, receipts, adjustments, stocktakes, pulls, acknowledgements and restores", async () => {
    await expectKeptLevels("the store as paired");

    const sale = await sell(
      cartOf([
        { id: "milk", unit: "box", name: "Sữa tươi", quantityMilli: 2000 },
        { id: "cola", unit: "can", name: "Nước ngọt Cola", quantityMilli: 3000 },
      ]),
    );
    await expectKeptLevels("a sale");

    const [milkLine] = await q<{ id: string } & Row>(
      "SELECT id FROM sales_order_items WHERE order_id = ? AND store_product_id = 'milk'",
      sale.orderId,
    );
    const selections = [{ itemId: milkLine!.id, quantityMilli: 1000, restock: true }];
    const plan = await planReturn(dbClient, sale.orderId, selections);
    await createReturn(dbClient, {
      orderId: sale.orderId,
      selections,
      refunds: [{ method: "CASH", amount: plan.refundTotal }],
      actor,
    });
    await expectKeptLevels("a return");

    const voided = await sell(cartOf([{ id: "cola", unit: "can", name: "Nước ngọt Cola", quantityMilli: 9000 }]));
    await expectKeptLevels("a sale taking cola to 0");
    await cancelOrder(dbClient, { orderId: voided.orderId, reason: "nhầm", actor });
    await expectKeptLevels("a voided sale");

    const receipt = await createGoodsReceipt(dbClient, {
      draft: [receiptLine({ discount: "" })],
      actor,
    });
    await expectKeptLevels("a goods receipt");
    await voidGoodsReceipt(dbClient, { receiptId: receipt.receiptId, reason: "sai hàng", actor });
    await expectKeptLevels("a voided goods receipt");

    const adjustment = await createAdjustment(dbClient, {
      kind: "DAMAGE",
      draft: [adjustLine({ key: "a1", unitId: "can", quantity: "4" })],
      reason: "Hàng bị vỡ",
      actor,
    });
    await expectKeptLevels("an adjustment");
    await voidAdjustment(dbClient, { adjustmentId: adjustment.adjustmentId, reason: "đếm nhầm", actor });
    await expectKeptLevels("a voided adjustment");

    const stocktakeId = await startStocktake(dbClient, { actor });
    const [cola] = await loadSaleProducts(
      dbClient,
      testBranch,
      (await q("SELECT * FROM store_products WHERE id = 'cola'")) as never,
    );
    await recordCount(dbClient, {
      stocktakeId,
      product: cola!,
      unit: cola!.baseUnit,
      quantityMilli: 5000,
      mode: "SET",
    });
    await finishStocktake(dbClient, { stocktakeId, actor });
    await expectKeptLevels("a stocktake");

    // Another till's sale and the server's confirmation of this till's first sale, on one pulled page.
    await applyPullPage(
      dbClient,
      {
        events: [
          {
            server_sequence: 501,
            event_id: "other-sale",
            event_type: "SALE_CREATED",
            device_id: "dev-2",
            changes: [
              {
                table: "stock_balances",
                key: { branch_id: "b1", store_product_id: "cola" },
                data: { quantity: "30" },
                seq: 501,
              },
              {
                table: "stock_balances",
                key: { branch_id: "b2", store_product_id: "rice" },
                data: { quantity: "4" },
                seq: 501,
              },
            ],
          },
          {
            server_sequence: 502,
            event_id: sale.eventId,
            event_type: "SALE_CREATED",
            device_id: "dev-1",
            changes: [
              {
                table: "stock_balances",
                key: { branch_id: "b1", store_product_id: "milk" },
                data: { quantity: "48" },
                seq: 502,
              },
            ],
          },
        ],
        has_more: false,
        next_cursor: 502,
      },
      "dev-1",
    );
    await expectKeptLevels("a pulled page");

    const [applied, review, refused] = await unsettledEvents();
    await applyPushResults(dbClient, {
      results: [
        {
          event_id: applied!.event_id,
          status: "APPLIED",
          server_sequence: 601,
          changes: [
            {
              table: "stock_balances",
              key: { branch_id: "b1", store_product_id: "milk" },
              data: { quantity: "47" },
              seq: 601,
            },
          ],
        },
        { event_id: review!.event_id, status: "NEEDS_REVIEW", server_sequence: 602 },
        { event_id: refused!.event_id, status: "REJECTED", error_code: "STOCK_CLOSED" },
      ],
    });
    await expectKeptLevels("push results");
    const rest = await unsettledEvents();
    await applyPushResults(dbClient, {
      results: rest.map((e, i) => ({ event_id: e.event_id, status: "APPLIED", server_sequence: 700 + i })),
    });
    await expectKeptLevels("every event acknowledged");

    await detectRestore(dbClient, { epoch: "e1", watermark: null });
    await detectRestore(dbClient, { epoch: "e2", watermark: 600 });
    expect((await unsettledEvents()).length).toBeGreaterThan(0);
    await expectKeptLevels("events sent again after a server restore");
  });

  it("follows the products: new, renamed by the server, changed, stopped and removed", async () => {
    await dbClient.transaction(
      storeProductUpsertStatements({ id: "local-tea", display_name: "Trà đá", selling_price: 5000, minimum_stock: 2 }),
    );
    await sell(cartOf([{ id: "local-tea", unit: "cup", name: "Trà đá", quantityMilli: 1000 }]));
    await expectKeptLevels("a product made here and sold");

    const [event] = await unsettledEvents();
    await applyPushResults(dbClient, {
      results: [
        {
          event_id: event!.event_id,
          status: "NEEDS_REVIEW",
          server_sequence: 900,
          mappings: [{ entity_type: "STORE_PRODUCT", local_id: "local-tea", server_id: "tea" }],
        },
      ],
    });
    await expectKeptLevels("the product's server id");

    await write("UPDATE store_products SET minimum_stock_milli = 60000 WHERE id = 'cola'");
    await write("UPDATE store_products SET is_active = 0 WHERE id = 'milk'");
    await write("UPDATE store_products SET display_name = 'Ấm trà', search_text = 'am tra' WHERE id = 'bag'");
    await expectKeptLevels("changed products");
    await write("DELETE FROM store_products WHERE id = 'rice'");
    await write("DELETE FROM stock_balances WHERE store_product_id = 'cola'");
    await expectKeptLevels("a removed product and balance");
    await write("UPDATE store_products SET is_active = 1 WHERE id = 'milk'");
    await expectKeptLevels("a product sold again");
    await dbClient.transaction([...wipeStockDocuments(), ...wipeStore()]);
    await expectKeptLevels("an emptied store");
  });

  it("lists a branch read for the first time with all its products", async () => {
    await dbClient.transaction([...pairedStore(), ...stockFixture()]);
    expect((await stockList(dbClient, "b9")).map((r) => [r.id, r.level])).toEqual([
      ["rice", "OUT"],
      ["cola", "OUT"],
      ["milk", "OUT"],
      ["bag", "UNTRACKED"],
    ]);
    expect(await stockCounts(dbClient, "b7")).toEqual({ tracked: 3, low: 0, out: 3 });
  });

  it("orders names by their letters without marks, đ with d, whatever their case", async () => {
    const names = ["Đường cát", "Sữa chua", "Ấm siêu tốc", "dầu ăn", "Bánh mì", "Đá viên", "Da bò"];
    await dbClient.transaction(
      names.flatMap((name, i) =>
        storeProductUpsertStatements({ id: `n${i}`, display_name: name, selling_price: 1000, track_inventory: false }),
      ),
    );
    const listed = (await stockList(dbClient, testBranch)).filter((r) => r.id.startsWith("n")).map((r) => r.name);
    expect(listed).toEqual(["Ấm siêu tốc", "Bánh mì", "Da bò", "Đá viên", "dầu ăn", "Đường cát", "Sữa chua"]);
  });
});
