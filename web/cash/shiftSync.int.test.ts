// A whole shift against the fake store server: sales, moves, a short count, the sheet at a printer,
// and the server's own figure arriving in its answer to the close.
import { afterAll, beforeAll, expect, it } from "vitest";
import { receiptTextLines, TestPrinter } from "../../e2e/browser/receipt-printer";
import { pairedRegister, startPairedTill, type PairedTill } from "../../fixtures/store-server/till";
import { dbClient } from "../data";
import { savePrinterConfig } from "../devices";
import { cashPayment, completeSale, emptyCart, nonCashPayment, priceCart, type Cart } from "../selling";
import { stringTables, Translator } from "../strings";
import { ApiClient, applyPullPage, ClockSkewSampler, httpTransport, pushLoop, Reachability, secrets } from "../sync";
import { closeShift } from "./closeShift";
import { printShiftSheet, shiftReport } from "./shiftReport";
import { openShift, recordCashMove } from "./shifts";

let till: PairedTill;
let printer: TestPrinter;

beforeAll(async () => {
  till = await startPairedTill();
  printer = await TestPrinter.start();
  await dbClient.transaction([
    ...pairedRegister(till.device),
    { sql: "INSERT INTO tenant_settings (tenant_id, order_prefix, timezone) VALUES ('t1', 'HD', 'Asia/Ho_Chi_Minh')" },
    { sql: "INSERT INTO store_profile (id, name) VALUES ('s', 'Tạp hóa Minh An')" },
  ]);
  await savePrinterConfig(dbClient, { target: printer.target, paper: "80mm", mode: "text" });
}, 30_000);

afterAll(async () => {
  await printer?.close();
  await till?.stop();
});

const push = () =>
  pushLoop({
    db: dbClient,
    api: new ApiClient({
      transport: httpTransport,
      secrets,
      reachability: new Reachability(true),
      clockSkewSampler: new ClockSkewSampler(),
    }),
    isOnline: () => true,
    setTimer: () => undefined,
    clearTimer: () => undefined,
  }).run();

function cart(price: number): Cart {
  const line = {
    key: `p${price}:u`,
    storeProductId: `p${price}`,
    productUnitId: "u",
    name: "Mì gói",
    unitName: "gói",
    conversionMilli: 1000,
    quantityMilli: 1000,
    unitPrice: price,
    listPrice: price,
    discount: null,
    trackInventory: false,
    allowNegativeStock: false,
    archived: false,
    stockMilli: null,
  };
  return { ...emptyCart, lines: [line] };
}

async function sell(price: number, method: "CASH" | "BANK_TRANSFER") {
  const priced = priceCart(cart(price), { storeAllowsNegativeStock: false, canDiscount: true, redeemValue: 1000 });
  const payment =
    method === "CASH"
      ? cashPayment(`pay-${price}`, price, priced.total)
      : nonCashPayment(`pay-${price}`, "BANK_TRANSFER", price, priced.total, { bankAccountId: "acc-1" });
  await completeSale(dbClient, {
    priced,
    payments: [payment!],
    customer: null,
    cashier: { memberId: "m1", name: "Minh" },
  });
}

const open = (openingCash: number) =>
  openShift(dbClient, { memberId: "m1", branchId: "b1", deviceId: till.device.id, openingCash });

const english = new Translator(stringTables, "en", "en");
const t: Parameters<typeof printShiftSheet>[2] = (key, values) => english.t(key, values);

it("closes a short shift, prints it on this machine's figure, then switches to the server's when its answer carries one", async () => {
  const shift = await open(500_000);
  await sell(120_000, "CASH");
  await sell(80_000, "BANK_TRANSFER");
  await sell(45_000, "CASH");
  await recordCashMove(dbClient, {
    type: "CASH_IN",
    amount: 100_000,
    reason: "Small change",
    memberId: "m1",
    memberName: "Minh",
  });
  await recordCashMove(dbClient, {
    type: "CASH_OUT",
    amount: 200_000,
    reason: "To the bank",
    memberId: "m1",
    memberName: "Minh",
  });
  expect(await push()).toMatchObject({ outcome: "done", acknowledged: 6 });

  // Offline at closing: the close waits in the outbox.
  const closed = await closeShift(dbClient, {
    countedCash: 550_000,
    memberId: "m1",
    memberName: "Minh",
    branchId: "b1",
  });
  expect(closed).toEqual({ sessionId: shift.id, counted: 550_000, expected: 565_000, difference: -15_000 });

  expect(await printShiftSheet(dbClient, shift.id, t)).toEqual({ status: "PRINTED" });
  const first = receiptTextLines((await printer.waitForJobs(1))[0]!).join("\n");
  expect(first).toMatch(/Cash sales \(3 orders\)\s+165\.000/);
  expect(first).toMatch(/Cash put in\s+100\.000/);
  expect(first).toMatch(/Cash taken out\s+-200\.000/);
  expect(first).toMatch(/Expected \(this machine\)\s+565\.000/);
  expect(first).toMatch(/Difference\s+-15\.000/);
  expect(first).toMatch(/Bank transfer \(not in the drawer\)\s+80\.000/);
  expect(first).toContain("Not yet checked with the server");

  // The server adds up its own documents and answers the close with the shift's figure.
  till.server.pushOutcome = (event) =>
    event.event_type === "CASH_SESSION_CLOSED"
      ? {
          changes: [
            {
              table: "cash_sessions",
              key: { id: shift.id },
              data: { status: "CLOSED", closing_cash_expected: "560000.00" },
              seq: till.server.store.headSequence + 1,
            },
          ],
        }
      : undefined;
  expect(await push()).toMatchObject({ outcome: "done", acknowledged: 1 });
  expect(till.server.requests("push").at(-1)?.body).toContain('"closing_cash_expected":"565000.00"');

  expect(await shiftReport(dbClient, shift.id)).toMatchObject({
    machineExpected: 565_000,
    serverExpected: 560_000,
    waitingForServer: false,
    expected: 560_000,
    difference: -10_000,
    mismatch: true,
  });
  expect(await printShiftSheet(dbClient, shift.id, t)).toEqual({ status: "PRINTED" });
  const second = receiptTextLines((await printer.waitForJobs(2))[1]!).join("\n");
  expect(second).toMatch(/Expected \(server\)\s+560\.000/);
  expect(second).toMatch(/This machine's figure\s+565\.000/);
  expect(second).toMatch(/Difference\s+-10\.000/);
  expect(second).not.toContain("Not yet checked with the server");
});

it("takes the server's figure when it comes by a pull after an answer that had none, and keeps reading until then", async () => {
  till.server.pushOutcome = null;
  const shift = await open(300_000);
  await sell(50_000, "CASH");
  await closeShift(dbClient, { countedCash: 350_000, memberId: "m1", memberName: "Minh", branchId: "b1" });
  // The server takes the close but answers without the shift's figure.
  expect(await push()).toMatchObject({ outcome: "done" });
  expect(await shiftReport(dbClient, shift.id)).toMatchObject({
    machineExpected: 350_000,
    serverExpected: null,
    waitingForServer: true,
    answerDue: false,
    figureDue: true,
    difference: 0,
  });

  const seq = till.server.store.headSequence + 1;
  await applyPullPage(
    dbClient,
    {
      events: [
        {
          server_sequence: seq,
          event_id: "srv-shift-figure",
          event_type: "CASH_SESSION_RECOMPUTED",
          changes: [
            { table: "cash_sessions", key: { id: shift.id }, data: { closing_cash_expected: "345000.00" }, seq },
          ],
        },
      ],
      has_more: false,
      next_cursor: seq,
    },
    till.device.id,
  );
  expect(await shiftReport(dbClient, shift.id)).toMatchObject({
    machineExpected: 350_000,
    serverExpected: 345_000,
    waitingForServer: false,
    figureDue: false,
    expected: 345_000,
    difference: 5_000,
    mismatch: true,
  });
  expect(await printShiftSheet(dbClient, shift.id, t)).toEqual({ status: "PRINTED" });
  const sheet = receiptTextLines((await printer.waitForJobs(3))[2]!).join("\n");
  expect(sheet).toMatch(/Expected \(server\)\s+345\.000/);
  expect(sheet).toMatch(/Difference\s+\+5\.000/);
  expect(sheet).not.toContain("Not yet checked with the server");
});
