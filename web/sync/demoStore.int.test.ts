// make run's demo store keeps its own books: a sale on credit, a debt collected,
// a shift closed and the stock documents come back in its answers and its pull
// as a store server's change records, so the till's figures stay right once its
// events are settled.
import { afterAll, beforeAll, expect, it } from "vitest";
import { HeadlessHost } from "../../e2e/support/headless";
import { demoStore } from "../../fixtures/store-server/demo";
import { keepDemoBooks } from "../../fixtures/store-server/demoLedger";
import { startPairedTill, tillApi, tillPullLoop, type PairedTill } from "../../fixtures/store-server/till";
import { closeShift, openShift, shiftReport } from "../cash";
import { collectDebt, debtHistory, getCustomer } from "../customers";
import { dbClient, stockOnHandMilli } from "../data";
import { loadSaleProducts } from "../devices";
import {
  createAdjustment,
  createGoodsReceipt,
  finishStocktake,
  recordCount,
  startStocktake,
  voidAdjustment,
} from "../inventory";
import { cancelOrder, createReturn, orderDetail, returnableLines } from "../orders";
import { cashPayment, completeSale, emptyCart, priceCart, type Cart } from "../selling";
import type { ApiClient } from "./api";
import { runFirstDownload } from "./firstDownload";
import { pushLoop } from "./push";
import { raiseNextDeviceSeqStatement, syncStateStatement } from "./syncState";

let till: PairedTill;
let api: ApiClient;

beforeAll(async () => {
  till = await startPairedTill({ store: demoStore() });
  keepDemoBooks(till.server);
  api = tillApi();
  await dbClient.transaction([
    raiseNextDeviceSeqStatement(1),
    syncStateStatement("device_id", till.device.id),
    syncStateStatement("device_code", "Q01"),
    syncStateStatement("branch_id", till.server.store.branch.id),
  ]);
  await runFirstDownload(dbClient, api);
}, 60_000);

afterAll(async () => {
  await till?.stop();
});

const timers = { setTimer: () => null, clearTimer: () => undefined };
const push = () => pushLoop({ db: dbClient, api, isOnline: () => true, ...timers }).run();
const pull = () => tillPullLoop(api, { random: () => 0 }).run();

// The first noodles, by the case of 30 packs or by the pack.
function caseOfNoodles(stockMilli: number, packs?: number): Cart {
  const line = {
    key: packs ? "sp-0001:p-0001-u1" : "sp-0001:p-0001-u2",
    storeProductId: "sp-0001",
    productUnitId: packs ? "p-0001-u1" : "p-0001-u2",
    name: "Mì Hảo Hảo tôm chua cay 75g",
    unitName: packs ? "gói" : "thùng",
    conversionMilli: packs ? 1000 : 30_000,
    quantityMilli: (packs ?? 1) * 1000,
    unitPrice: packs ? 12_800 : 128_000,
    listPrice: packs ? 12_800 : 128_000,
    discount: null,
    trackInventory: true,
    allowNegativeStock: false,
    archived: false,
    stockMilli,
  };
  return { ...emptyCart, lines: [line] };
}

it("sells on credit, collects, closes the shift and syncs, with the store's debt, points, stock and expected cash", async () => {
  const branchId = till.server.store.branch.id;
  const customer = await getCustomer(dbClient, "c-003");
  expect(customer).toMatchObject({ debtBalance: 150_000, pointsBalance: 24 });
  const stockBefore = await stockOnHandMilli(dbClient, branchId, "sp-0001");
  expect(stockBefore).toBeGreaterThan(30_000);

  await openShift(dbClient, { memberId: "m-ha", branchId, deviceId: till.device.id, openingCash: 500_000 });
  const priced = priceCart(caseOfNoodles(stockBefore), {
    storeAllowsNegativeStock: false,
    canDiscount: true,
    redeemValue: 1000,
  });
  await completeSale(dbClient, {
    priced,
    payments: [cashPayment("pay-1", 28_000, priced.total)!],
    customer: { id: "c-003", name: "Cô Mai" },
    cashier: { memberId: "m-ha", name: "Trần Thu Hà" },
  });
  const owed = async () => (await getCustomer(dbClient, "c-003"))?.debtBalance;
  expect(await owed()).toBe(250_000);

  // Once the store acknowledges the sale its own figures take over from the pending ones.
  expect(await push()).toMatchObject({ acknowledged: 2, failed: 0 });
  expect(await getCustomer(dbClient, "c-003")).toMatchObject({ debtBalance: 250_000, pointsBalance: 36 });
  expect(await stockOnHandMilli(dbClient, branchId, "sp-0001")).toBe(stockBefore - 30_000);

  await collectDebt(dbClient, {
    customerId: "c-003",
    amount: 50_000,
    method: "CASH",
    note: "Trả bớt",
    memberId: "m-ha",
    memberName: "Trần Thu Hà",
    branchId,
  });
  expect(await push()).toMatchObject({ acknowledged: 1, failed: 0 });
  expect(await owed()).toBe(200_000);

  // The store's expected cash for the shift: opening, the sale's cash and the debt collected in cash.
  const closed = await closeShift(dbClient, {
    countedCash: 578_000,
    memberId: "m-ha",
    memberName: "Trần Thu Hà",
    branchId,
  });
  expect(await push()).toMatchObject({ acknowledged: 1, failed: 0 });
  expect(await shiftReport(dbClient, closed.sessionId)).toMatchObject({
    serverExpected: 578_000,
    waitingForServer: false,
    mismatch: false,
  });

  // Pull serves the same records: applying them again changes nothing.
  expect(await pull()).toMatchObject({ outcome: "done" });
  expect(await getCustomer(dbClient, "c-003")).toMatchObject({ debtBalance: 200_000, pointsBalance: 36 });
  expect(await stockOnHandMilli(dbClient, branchId, "sp-0001")).toBe(stockBefore - 30_000);
  // The history names its lines with the kinds the till knows, and keeps the payment's note.
  expect((await debtHistory(dbClient, "c-003")).map((e) => [e.kind, e.amount, e.pending, e.note])).toEqual([
    ["PAYMENT", -50_000, false, "Trả bớt"],
    ["SALE_DEBT", 100_000, false, null],
  ]);
  const fed = till.server.store.feed.flatMap((e) => e.changes.map((c) => c.table));
  expect(new Set(fed)).toEqual(
    new Set(["stock_balances", "customer_debt_ledger", "loyalty_ledger", "customers", "cash_sessions"]),
  );
});

it("takes a credit sale's returns off the customer's debt, the debt history and the sale's own debt once synced", async () => {
  const branchId = till.server.store.branch.id;
  const cashier = { memberId: "m-ha", name: "Trần Thu Hà" };
  const customer = { id: "c-001", name: "Chị Lan bán xôi" };
  const owed = async () => (await getCustomer(dbClient, customer.id))?.debtBalance;
  const kinds = async () =>
    (await debtHistory(dbClient, customer.id)).map((e) => [e.kind, e.amount, e.pending, e.at !== null]);
  const stockBefore = await stockOnHandMilli(dbClient, branchId, "sp-0001");
  expect(await owed()).toBe(0);

  const shift = await openShift(dbClient, {
    memberId: "m-ha",
    branchId,
    deviceId: till.device.id,
    openingCash: 300_000,
  });
  const priced = priceCart(caseOfNoodles(stockBefore, 20), {
    storeAllowsNegativeStock: false,
    canDiscount: true,
    redeemValue: 1000,
  });
  const sale = await completeSale(dbClient, {
    priced,
    payments: [cashPayment("pay-2", 56_000, priced.total)!],
    customer,
    cashier,
  });
  await collectDebt(dbClient, {
    customerId: customer.id,
    amount: 20_000,
    method: "BANK_TRANSFER",
    memberId: "m-ha",
    memberName: cashier.name,
    branchId,
  });
  expect(await push()).toMatchObject({ acknowledged: 3, failed: 0 });
  expect(await owed()).toBe(180_000);

  // Ten packs back: all of it comes off the 200.000 the sale left owing.
  const [line] = await returnableLines(dbClient, sale.orderId);
  const first = await createReturn(dbClient, {
    orderId: sale.orderId,
    selections: [{ itemId: line!.itemId, quantityMilli: 10_000, restock: true }],
    refunds: [],
    actor: cashier,
  });
  expect(first).toMatchObject({ refundTotal: 128_000, debtApplied: 128_000, cashRefund: 0 });
  expect(await owed()).toBe(52_000);
  expect(await push()).toMatchObject({ acknowledged: 1, failed: 0 });
  expect(await owed()).toBe(52_000);
  expect((await orderDetail(dbClient, sale.orderId))?.stillOwed).toBe(72_000);

  // The other ten: 72.000 clears what the sale still owes and 56.000 goes back in cash.
  const second = await createReturn(dbClient, {
    orderId: sale.orderId,
    selections: [{ itemId: line!.itemId, quantityMilli: 10_000, restock: true }],
    refunds: [{ method: "CASH", amount: 56_000 }],
    actor: cashier,
  });
  expect(second).toMatchObject({ debtApplied: 72_000, cashRefund: 56_000 });
  expect(await push()).toMatchObject({ acknowledged: 1, failed: 0 });
  expect(await pull()).toMatchObject({ outcome: "done" });

  // Nothing pending: the store's figures, its history and the sale agree.
  expect(await owed()).toBe(-20_000);
  expect((await orderDetail(dbClient, sale.orderId))?.stillOwed).toBe(0);
  expect(await kinds()).toEqual([
    ["SALE_RETURN", -72_000, false, true],
    ["SALE_RETURN", -128_000, false, true],
    ["PAYMENT", -20_000, false, true],
    ["SALE_DEBT", 200_000, false, true],
  ]);
  expect((await debtHistory(dbClient, customer.id)).map((e) => e.orderNo)).toEqual([
    sale.orderNo,
    sale.orderNo,
    null,
    sale.orderNo,
  ]);
  // The goods are back on the store's books, and its expected cash gives back what the drawer gave.
  expect(await stockOnHandMilli(dbClient, branchId, "sp-0001")).toBe(stockBefore);
  const closed = await closeShift(dbClient, {
    countedCash: 300_000,
    memberId: "m-ha",
    memberName: cashier.name,
    branchId,
  });
  expect(closed.sessionId).toBe(shift.id);
  expect(await push()).toMatchObject({ acknowledged: 1, failed: 0 });
  expect(await shiftReport(dbClient, closed.sessionId)).toMatchObject({ serverExpected: 300_000, mismatch: false });

  // A credit sale cancelled: its debt leaves with a line of its own, dated.
  await openShift(dbClient, { memberId: "m-ha", branchId, deviceId: till.device.id, openingCash: 0 });
  const again = priceCart(caseOfNoodles(stockBefore, 10), {
    storeAllowsNegativeStock: false,
    canDiscount: true,
    redeemValue: 1000,
  });
  const credit = await completeSale(dbClient, { priced: again, payments: [], customer, cashier });
  await cancelOrder(dbClient, { orderId: credit.orderId, reason: "Khách đổi ý", actor: { memberId: "m-ha" } });
  expect(await push()).toMatchObject({ acknowledged: 3, failed: 0 });
  expect(await owed()).toBe(-20_000);
  expect((await kinds()).slice(0, 2)).toEqual([
    ["SALE_CANCELLED", -128_000, false, true],
    ["SALE_DEBT", 128_000, false, true],
  ]);
});

it("books goods received, adjustments, a count and a void, so the stock stays once synced", async () => {
  const branchId = till.server.store.branch.id;
  const stock = (id: string) => stockOnHandMilli(dbClient, branchId, id);
  const booked = (id: string) =>
    Math.round(
      Number(till.server.store.tables.stock_balances!.find((b) => b.store_product_id === id)!.quantity) * 1000,
    );
  const products = await dbClient.query("SELECT * FROM store_products WHERE id IN ('sp-0002', 'sp-0003') ORDER BY id");
  const [noodles, counted] = await loadSaleProducts(dbClient, branchId, products as never);
  const box = noodles!.units.find((u) => !u.is_base)!;
  const units = noodles!.units.map((u) => ({ ...u }));
  const line = { key: "l1", storeProductId: "sp-0002", name: noodles!.name, units, cost: "" };
  const actor = { memberId: "m-ha", name: "Trần Thu Hà" };
  const before = await stock("sp-0002");

  await createGoodsReceipt(dbClient, {
    draft: [{ ...line, unitId: box.id, quantity: "1", cost: "100.000", discount: "", lotNumber: "", expiryDate: "" }],
    actor,
  });
  await createAdjustment(dbClient, {
    kind: "STOCK_ADJUSTMENT",
    draft: [{ ...line, unitId: noodles!.baseUnit.id, direction: "UP", quantity: "5" }],
    reason: "Đếm lại kệ",
    actor,
  });
  const damaged = await createAdjustment(dbClient, {
    kind: "DAMAGE",
    draft: [{ ...line, unitId: noodles!.baseUnit.id, direction: "DOWN", quantity: "1" }],
    reason: "Gói rách",
    actor,
  });
  const expected = before + box.conversion_to_base_milli + 5000 - 1000;
  expect(await stock("sp-0002")).toBe(expected);
  expect(await push()).toMatchObject({ acknowledged: 3, failed: 0 });
  expect(await stock("sp-0002")).toBe(expected);
  expect(booked("sp-0002")).toBe(expected);

  // A count sets the store's figure to what was counted.
  const stocktakeId = await startStocktake(dbClient, { actor });
  await recordCount(dbClient, {
    stocktakeId,
    product: counted!,
    unit: counted!.baseUnit,
    quantityMilli: 40_000,
    mode: "SET",
  });
  await finishStocktake(dbClient, { stocktakeId, actor });
  await voidAdjustment(dbClient, { adjustmentId: damaged.adjustmentId, reason: "Nhập nhầm", actor });
  expect(await push()).toMatchObject({ acknowledged: 2, failed: 0 });
  expect(await stock("sp-0003")).toBe(40_000);
  expect(booked("sp-0003")).toBe(40_000);
  expect(await stock("sp-0002")).toBe(expected + 1000);

  expect(await pull()).toMatchObject({ outcome: "done" });
  expect(await stock("sp-0002")).toBe(expected + 1000);
  expect(await stock("sp-0003")).toBe(40_000);
});

it("answers the development till's update check: the newest version is the one it runs", async () => {
  // The endpoint a development build asks, on this store's port instead of the fixed one.
  const host = HeadlessHost.start({ env: { QPOS_TEST_UPDATE_ENDPOINT: `${till.server.origin}/pos/latest.json` } });
  try {
    expect(await host.call("update_check")).toMatchObject({ available: false });
  } finally {
    await host.stop();
  }
  expect(till.server.requests("update-manifest")).toHaveLength(1);
});
