// Unpairing and pairing again the same day as the same till code: every kind of
// document goes on from the number it had reached, so the store's books never
// hold two documents of one number.
import { afterAll, beforeAll, expect, it } from "vitest";
import { startUnpairedTill, type FreshTill } from "../../fixtures/store-server/till";
import { openShift } from "../cash";
import { dbClient } from "../data";
import { createAdjustment, createGoodsReceipt, finishStocktake, recordCount, startStocktake } from "../inventory";
import { loadSaleProducts } from "../devices";
import { createReturn, returnableLines } from "../orders";
import { sellTestCart, testCart, testLine } from "../selling";
import { api, pushLoop, readSyncState, syncKeys } from "../sync";
import { pairDevice } from "./pairing";
import { unpairDevice } from "./unpair";

let till: FreshTill;

beforeAll(async () => {
  till = await startUnpairedTill();
}, 30_000);

afterAll(async () => {
  await till?.stop();
});

const actor = { memberId: "m1", name: "Minh" };
// Late on 17 December in the store's zone, whatever the test machine's clock says.
const now = new Date("2026-12-17T15:30:00.000Z");

// Cola by the can, and by the carton of 24.
const units = [
  { id: "can", name: "lon", conversion_to_base_milli: 1000, is_base: true },
  { id: "carton", name: "thùng", conversion_to_base_milli: 24000, is_base: false },
];
const colaLine = { key: "l1", storeProductId: "cola", name: "Nước ngọt Cola", units, unitId: "carton", quantity: "2" };

async function pairAs(code: string): Promise<void> {
  till.server.store.pairingCodes.set(code, "Q01");
  await pairDevice({ origin: till.server.origin, slug: till.server.store.slug, code, appVersion: "1.0.5" });
  await dbClient.transaction([
    {
      sql:
        "INSERT INTO store_products (id, display_name, selling_price, track_inventory, search_text) " +
        "VALUES ('cola', 'Nước ngọt Cola', 10000, 1, 'nuoc ngot cola')",
    },
    ...units.map((u, i) => ({
      sql:
        "INSERT INTO store_product_units (store_product_id, id, name, conversion_to_base_milli, is_base, price, " +
        "sort_order) VALUES ('cola', ?, ?, ?, ?, 0, ?)",
      params: [u.id, u.name, u.conversion_to_base_milli, u.is_base ? 1 : 0, i],
    })),
  ]);
}

/** One document of every kind, on the paired till; their numbers by kind. */
async function oneOfEach(): Promise<Record<string, string>> {
  const branchId = (await readSyncState(dbClient, syncKeys.branchId))!;
  const deviceId = await readSyncState(dbClient, syncKeys.deviceId);
  await openShift(dbClient, { memberId: actor.memberId, branchId, deviceId, now });
  const sale = await sellTestCart(dbClient, testCart([testLine({ unitPrice: 12_000 })]), { now });
  const [line] = await returnableLines(dbClient, sale.orderId);
  const returned = await createReturn(dbClient, {
    orderId: sale.orderId,
    selections: [{ itemId: line!.itemId, quantityMilli: 1000 }],
    refunds: [{ method: "CASH", amount: 12_000 }],
    actor,
    now,
  });
  const receipt = await createGoodsReceipt(dbClient, {
    draft: [{ ...colaLine, cost: "240.000", discount: "", lotNumber: "", expiryDate: "" }],
    actor,
    now,
  });
  const adjustment = await createAdjustment(dbClient, {
    kind: "STOCK_ADJUSTMENT",
    draft: [{ ...colaLine, direction: "UP", cost: "" }],
    reason: "Đếm lại kệ",
    actor,
    now,
  });
  const products = await dbClient.query("SELECT * FROM store_products WHERE id = 'cola'");
  const [cola] = await loadSaleProducts(dbClient, branchId, products as never);
  const stocktakeId = await startStocktake(dbClient, { actor, now });
  await recordCount(dbClient, { stocktakeId, product: cola!, unit: cola!.baseUnit, quantityMilli: 7000, mode: "SET" });
  const stocktake = await finishStocktake(dbClient, { stocktakeId, actor, now });
  return {
    SALE: sale.orderNo,
    RETURN: returned.returnNo,
    RECEIPT: receipt.receiptNo,
    ADJUSTMENT: adjustment.adjustmentNo,
    STOCKTAKE: stocktake.stocktakeNo,
  };
}

it("numbers every kind of document on from where it was after unpairing and pairing again the same day", async () => {
  await pairAs("111222");
  const first = await oneOfEach();
  expect(first).toEqual({
    SALE: "HD-Q01-261217-000001",
    RETURN: "HD-TH-Q01-261217-000001",
    RECEIPT: "HD-NK-Q01-261217-000001",
    ADJUSTMENT: "HD-DC-Q01-261217-000001",
    STOCKTAKE: "HD-KK-Q01-261217-000001",
  });
  const timers = { setTimer: () => null, clearTimer: () => undefined };
  expect(await pushLoop({ db: dbClient, api, isOnline: () => true, ...timers }).run()).toMatchObject({ failed: 0 });

  await unpairDevice(null);
  expect(await dbClient.query("SELECT count(*) AS n FROM sales_orders")).toEqual([{ n: 0 }]);
  await pairAs("333444");
  const again = await oneOfEach();
  expect(again).toEqual(Object.fromEntries(Object.entries(first).map(([kind, no]) => [kind, no.replace(/1$/, "2")])));
});
