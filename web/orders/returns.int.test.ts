import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startPairedTill, type PairedTill } from "../../fixtures/store-server/till";
import { TestPrinter, receiptTextLines, statusBytes } from "../../e2e/browser/receipt-printer";
import { pairedStore, wipeStore } from "../../e2e/support/testStore";
import { dbClient, type Statement } from "../data";
import { openShift, shiftSummary } from "../cash";
import { savePrinterConfig } from "../devices";
import { businessDay } from "../documents";
import { stringTables, Translator } from "../strings";
import { cancelOrder } from "./orders";
import { createReturn, listReturns, planReturn, returnableLines, type ReturnInput } from "./returns";
import { printReturnSlip } from "./returnSlip";
import { testOrder } from "./testOrders";
import { pushOutbox } from "./testPush";

let till: PairedTill;
let printer: TestPrinter;

beforeAll(async () => {
  till = await startPairedTill();
  printer = await TestPrinter.start();
}, 30_000);

afterAll(async () => {
  await till?.stop();
  await printer?.close();
});

const q = <T extends Record<string, unknown> = Record<string, unknown>>(
  sql: string,
  params: (string | number)[] = [],
) => dbClient.query<T>(sql, params);
const write = (...statements: Statement[]) => dbClient.transaction(statements);
const lan = { id: "c1", name: "Chị Lan" };
const actor = { memberId: "m1", name: "Minh" };
const vi = new Translator(stringTables, "vi", "en");
const en = new Translator(stringTables, "en", "en");
const kick = [27, 112, 0, 25, 250];
const tail = (bytes: Uint8Array, n: number) => Array.from(bytes.slice(-n));

let shiftId = "";

beforeEach(async () => {
  till.device.lastDeviceSeq = 0;
  printer.jobs.length = 0;
  printer.status = statusBytes.READY;
  await write(...wipeStore(), { sql: "DELETE FROM store_profile" }, ...pairedStore({ nextDeviceSeq: 1 }), {
    sql: "INSERT INTO store_profile (id, name, address, contact_phone) VALUES ('s', 'Tạp hóa Minh An', '12 Lê Lợi', '0901')",
  });
  await savePrinterConfig(dbClient, { target: printer.target, paper: "80mm", mode: "text" });
  shiftId = (await openShift(dbClient, { memberId: "m1", branchId: "b1", deviceId: "dev-1" })).id;
});

const returnOf = (orderId: string, fields: Partial<ReturnInput> = {}): ReturnInput => ({
  orderId,
  selections: [],
  refunds: [],
  actor,
  ...fields,
});
const cash = (amount: number) => [{ method: "CASH" as const, amount }];

describe("what a return refunds", () => {
  it("prorates a line of 3 for 100,000: one 33,333, two 66,667, all three 100,000", async () => {
    await write(
      ...testOrder({ id: "a", lines: [{ quantityMilli: 3000, unitPrice: 40_000, lineTotal: 100_000 }] }),
      ...testOrder({ id: "b", lines: [{ quantityMilli: 3000, unitPrice: 40_000, lineTotal: 100_000 }] }),
    );
    const plan = (orderId: string, quantityMilli: number) =>
      planReturn(dbClient, orderId, [{ itemId: `${orderId}-l1`, quantityMilli }]);
    expect((await plan("a", 1000)).refundTotal).toBe(33_333);
    expect((await plan("a", 2000)).refundTotal).toBe(66_667);
    expect(await plan("a", 3000)).toMatchObject({ refundTotal: 100_000, debtApplied: 0, due: 100_000 });

    await createReturn(
      dbClient,
      returnOf("a", { selections: [{ itemId: "a-l1", quantityMilli: 1000 }], refunds: cash(33_333) }),
    );
    const [line] = await returnableLines(dbClient, "a");
    expect(line).toMatchObject({ soldMilli: 3000, returnedMilli: 1000, remainingMilli: 2000, refundedAmount: 33_333 });
    await createReturn(
      dbClient,
      returnOf("a", { selections: [{ itemId: "a-l1", quantityMilli: 2000 }], refunds: cash(66_667) }),
    );
    await createReturn(
      dbClient,
      returnOf("b", { selections: [{ itemId: "b-l1", quantityMilli: 3000 }], refunds: cash(100_000) }),
    );
    const refunded = await q(
      "SELECT o.id, SUM(ri.refund_amount) AS total FROM sales_return_items ri JOIN sales_order_items o ON o.id = ri.order_item_id GROUP BY o.id ORDER BY o.id",
    );
    expect(refunded).toEqual([
      { id: "a-l1", total: 100_000 },
      { id: "b-l1", total: 100_000 },
    ]);
    await expect(plan("a", 1)).rejects.toMatchObject({ name: "ReturnError", code: "TOO_MANY" });
  });

  it("refunds a line of 3 for 20,000 returned one by one as 6,667 + 6,667 + 6,666", async () => {
    await write(...testOrder({ id: "c", lines: [{ quantityMilli: 3000, unitPrice: 7000, lineTotal: 20_000 }] }));
    const refunds: number[] = [];
    for (let i = 0; i < 3; i++) {
      const { due } = await planReturn(dbClient, "c", [{ itemId: "c-l1", quantityMilli: 1000 }]);
      const done = await createReturn(
        dbClient,
        returnOf("c", { selections: [{ itemId: "c-l1", quantityMilli: 1000 }], refunds: cash(due) }),
      );
      refunds.push(done.refundTotal);
    }
    expect(refunds).toEqual([6667, 6667, 6666]);
    await expect(planReturn(dbClient, "c", [{ itemId: "c-l1", quantityMilli: 1000 }])).rejects.toThrow(
      "TOO_MANY: Sữa tươi: 1 > 0",
    );
  });

  it("brings weighed goods back by the same proration in the base unit, and none when not restocked or untracked", async () => {
    await write(
      ...testOrder({
        id: "w",
        lines: [
          {
            name: "Thịt ba chỉ",
            unit: "kg",
            quantityMilli: 1250,
            baseMilli: 1250,
            unitPrice: 50_000,
            lineTotal: 62_500,
          },
          { quantityMilli: 2000, baseMilli: 12_000, unitPrice: 10_000 },
          { product: "bag", name: "Túi vải", unit: "cái", quantityMilli: 2000, unitPrice: 3000 },
        ],
      }),
    );
    const plan = await planReturn(dbClient, "w", [
      { itemId: "w-l1", quantityMilli: 500 },
      { itemId: "w-l2", quantityMilli: 1000, restock: false },
      { itemId: "w-l3", quantityMilli: 1000 },
    ]);
    expect(plan.lines.map((l) => [l.line.itemId, l.refundAmount, l.stockMilli])).toEqual([
      ["w-l1", 25_000, 500],
      ["w-l2", 10_000, 0],
      ["w-l3", 3000, 0],
    ]);
    const done = await createReturn(
      dbClient,
      returnOf("w", {
        selections: [
          { itemId: "w-l1", quantityMilli: 500 },
          { itemId: "w-l2", quantityMilli: 1000, restock: false },
          { itemId: "w-l3", quantityMilli: 1000 },
        ],
        refunds: cash(38_000),
      }),
    );
    expect(
      await q("SELECT store_product_id, quantity_delta_milli FROM sync_pending_stock WHERE event_id = ?", [
        done.eventId,
      ]),
    ).toEqual([{ store_product_id: "milk", quantity_delta_milli: 500 }]);
    expect(await q("SELECT order_item_id, restock FROM sales_return_items ORDER BY order_item_id")).toEqual([
      { order_item_id: "w-l1", restock: 1 },
      { order_item_id: "w-l2", restock: 0 },
      { order_item_id: "w-l3", restock: 1 },
    ]);
  });

  it("takes a credit sale's refund off its debt first, and only once", async () => {
    await write(
      ...testOrder({
        id: "credit",
        customer: lan,
        lines: [{ quantityMilli: 5000, unitPrice: 100_000 }],
        payments: [["CASH", 200_000]],
      }),
    );
    const first = returnOf("credit", {
      selections: [{ itemId: "credit-l1", quantityMilli: 3500 }],
      refunds: [
        { method: "CASH", amount: 30_000 },
        { method: "BANK_TRANSFER", amount: 20_000, reference: " CK 123 " },
      ],
    });
    expect(await planReturn(dbClient, "credit", first.selections)).toMatchObject({
      refundTotal: 350_000,
      debtApplied: 300_000,
      due: 50_000,
      customerId: "c1",
    });
    await expect(createReturn(dbClient, { ...first, refunds: cash(30_000) })).rejects.toThrow(
      "REFUND_MISMATCH: 30000 ≠ 50000",
    );
    const done = await createReturn(dbClient, first);
    expect(done).toMatchObject({ refundTotal: 350_000, debtApplied: 300_000, cashRefund: 30_000 });
    expect(await q("SELECT customer_id, delta FROM customer_pending_debt WHERE event_id = ?", [done.eventId])).toEqual([
      { customer_id: "c1", delta: -300_000 },
    ]);
    expect(await q("SELECT method, amount, reference FROM return_refunds ORDER BY rowid")).toEqual([
      { method: "CASH", amount: 30_000, reference: null },
      { method: "BANK_TRANSFER", amount: 20_000, reference: "CK 123" },
    ]);
    // The cash went out of this shift's drawer.
    expect((await shiftSummary(dbClient, shiftId))!.refundCash).toBe(30_000);

    const second = await planReturn(dbClient, "credit", [{ itemId: "credit-l1", quantityMilli: 1000 }]);
    expect(second).toMatchObject({ refundTotal: 100_000, debtApplied: 0, due: 100_000 });
  });

  it("confirms a return whose whole refund went to the debt with no refund rows", async () => {
    await write(...testOrder({ id: "owed", customer: lan, lines: [{ unitPrice: 50_000 }], payments: [] }));
    const done = await createReturn(
      dbClient,
      returnOf("owed", {
        selections: [{ itemId: "owed-l1", quantityMilli: 1000 }],
        refunds: [{ method: "CASH", amount: 0 }],
      }),
    );
    expect(done).toMatchObject({ refundTotal: 50_000, debtApplied: 50_000, cashRefund: 0 });
    expect(await q("SELECT COUNT(*) AS n FROM return_refunds")).toEqual([{ n: 0 }]);
  });
});

describe("recording a return", () => {
  it("numbers the first return of the day HD-TH-Q01-<day>-000001 and sends an event the server applies", async () => {
    await write(
      ...testOrder({
        id: "s",
        lines: [
          { quantityMilli: 1500, unitPrice: 10_000 },
          { product: "bag", quantityMilli: 2000, unitPrice: 5000 },
        ],
      }),
    );
    const now = new Date("2026-03-01T17:30:00.000Z");
    const done = await createReturn(
      dbClient,
      returnOf("s", {
        selections: [
          { itemId: "s-l1", quantityMilli: 1500 },
          { itemId: "s-l2", quantityMilli: 2000, restock: false },
        ],
        refunds: cash(25_000),
        reason: "  hàng lỗi  ",
        approvedByMemberId: "mgr",
        now,
      }),
    );
    // 17:30 UTC is already the next day in the store's zone.
    expect(businessDay(now, "Asia/Ho_Chi_Minh")).toBe("260302");
    expect(done.returnNo).toBe("HD-TH-Q01-260302-000001");
    expect(done.createdAt).toBe(now.toISOString());
    const [event] = await q<{ payload: string; approved_by_member_id: string; entity_type: string; entity_id: string }>(
      "SELECT payload, approved_by_member_id, entity_type, entity_id FROM sync_outbox WHERE event_id = ?",
      [done.eventId],
    );
    expect(event).toMatchObject({
      approved_by_member_id: "mgr",
      entity_type: "SALES_RETURN",
      entity_id: done.returnId,
    });
    expect(JSON.parse(event!.payload)).toEqual({
      return_id: done.returnId,
      return_no: "HD-TH-Q01-260302-000001",
      order_id: "s",
      reason: "hàng lỗi",
      return_items: [
        { order_item_id: "s-l1", quantity: "1.5", refund_amount: "15000.00", restock: true },
        { order_item_id: "s-l2", quantity: "2", refund_amount: "10000.00", restock: false },
      ],
      refunds: [{ method: "CASH", amount: "25000.00" }],
    });
    expect(await q("SELECT kind, day, last_seq FROM document_counters")).toEqual([
      { kind: "RETURN", day: "260302", last_seq: 1 },
    ]);
    const [second] = await listReturns(dbClient, "s");
    expect(second).toEqual({
      id: done.returnId,
      returnNo: done.returnNo,
      createdAt: done.createdAt,
      reason: "hàng lỗi",
      refundTotal: 25_000,
      debtApplied: 0,
      status: "COMPLETED",
      cashierName: "Minh",
      refunds: [{ method: "CASH", amount: 25_000 }],
    });
    expect(await pushOutbox(dbClient)).toEqual([
      "CASH_SESSION_OPENED ACKNOWLEDGED",
      "SALE_RETURN_CREATED ACKNOWLEDGED",
    ]);
  });

  it("refuses what cannot be returned", async () => {
    await write(...testOrder({ id: "x", lines: [{ quantityMilli: 2000 }] }), ...testOrder({ id: "y" }));
    const pick = [{ itemId: "x-l1", quantityMilli: 1000 }];
    await expect(planReturn(dbClient, "x", [])).rejects.toMatchObject({ code: "NOTHING_TO_RETURN" });
    await expect(planReturn(dbClient, "x", [{ itemId: "x-l1", quantityMilli: 0 }])).rejects.toMatchObject({
      code: "NOTHING_TO_RETURN",
    });
    await expect(planReturn(dbClient, "x", [{ itemId: "y-l1", quantityMilli: 1000 }])).rejects.toThrow(
      "NOT_FOUND: y-l1",
    );
    await expect(planReturn(dbClient, "zz", pick)).rejects.toThrow("NOT_FOUND: zz");
    // Two picks of one line add up.
    await expect(planReturn(dbClient, "x", [...pick, ...pick, ...pick])).rejects.toMatchObject({ code: "TOO_MANY" });
    await expect(
      createReturn(
        dbClient,
        returnOf("x", { selections: pick, refunds: [{ method: "GIFT" as "CASH", amount: 10_000 }] }),
      ),
    ).rejects.toMatchObject({ code: "REFUND_MISMATCH" });

    await write({ sql: "UPDATE cash_sessions SET status = 'CLOSED'" });
    await expect(
      createReturn(dbClient, returnOf("x", { selections: pick, refunds: cash(10_000) })),
    ).rejects.toMatchObject({
      code: "NO_SHIFT",
    });
    // Money given back another way needs no shift.
    await createReturn(dbClient, returnOf("x", { selections: pick, refunds: [{ method: "OTHER", amount: 10_000 }] }));

    await cancelOrder(dbClient, { orderId: "y", reason: "nhầm", actor });
    await expect(planReturn(dbClient, "y", [{ itemId: "y-l1", quantityMilli: 1000 }])).rejects.toThrow(
      "ORDER_CANCELLED: HD-Q01-y",
    );
    expect(await q("SELECT COUNT(*) AS n FROM sales_returns")).toEqual([{ n: 1 }]);
  });
});

describe("the return slip", () => {
  async function cashReturn(refunds: ReturnInput["refunds"] = cash(24_000)) {
    await write(
      ...testOrder({
        id: "p",
        customer: lan,
        lines: [
          { quantityMilli: 2000, unitPrice: 12_000 },
          { product: "bag", name: "Túi vải", unit: "cái", unitPrice: 3000 },
        ],
      }),
    );
    return createReturn(
      dbClient,
      returnOf("p", {
        selections: [
          { itemId: "p-l1", quantityMilli: 2000 },
          { itemId: "p-l2", quantityMilli: 1000, restock: false },
        ],
        refunds: refunds.length ? refunds : cash(27_000),
        reason: "khách trả",
      }),
    );
  }

  it("prints the slip with the drawer pulse last when cash went back", async () => {
    const done = await cashReturn(cash(27_000));
    expect(await printReturnSlip(dbClient, done.returnId, vi.t.bind(vi), { openDrawer: true })).toEqual({
      status: "PRINTED",
      drawerOpened: true,
    });
    const [job] = await printer.waitForJobs(1);
    expect(tail(job!, 5)).toEqual(kick);
    const lines = receiptTextLines(job!);
    const padded = (left: string, right: string) => left + " ".repeat(48 - left.length - right.length) + right;
    expect(lines).toEqual(
      expect.arrayContaining([
        "Tạp hóa Minh An",
        "ĐT: 0901",
        "PHIẾU TRẢ HÀNG",
        `Số phiếu: ${done.returnNo}`,
        "Đơn gốc: HD-Q01-p",
        padded("Thu ngân", "Minh"),
        padded("Khách hàng", "Chị Lan"),
        padded("Sữa tươi", "24.000"),
        "  2 hộp",
        padded("Túi vải", "3.000"),
        "  1 cái · không nhập lại kho",
        padded("TIỀN HÀNG TRẢ LẠI", "27.000"),
        padded("Tiền mặt", "27.000"),
        "Lý do: khách trả",
        "Cảm ơn quý khách",
      ]),
    );
  });

  it("prints a copy in English without the drawer, and none for a refund without cash", async () => {
    const done = await cashReturn([{ method: "BANK_TRANSFER", amount: 27_000 }]);
    expect(await printReturnSlip(dbClient, done.returnId, en.t.bind(en), { openDrawer: true })).toEqual({
      status: "PRINTED",
      drawerOpened: false,
    });
    expect(await printReturnSlip(dbClient, done.returnId, en.t.bind(en), { copy: true })).toEqual({
      status: "PRINTED",
      drawerOpened: false,
    });
    const jobs = await printer.waitForJobs(2);
    for (const job of jobs) expect(tail(job, 5)).not.toEqual(kick);
    expect(receiptTextLines(jobs[1]!)).toEqual(
      expect.arrayContaining(["RETURN SLIP — COPY", "  1 cái · not restocked"]),
    );
  });

  it("sends the pulse alone to a printer that reports a problem, and tells what is missing", async () => {
    const done = await cashReturn(cash(27_000));
    printer.status = statusBytes.PAPER_OUT;
    expect(await printReturnSlip(dbClient, done.returnId, vi.t.bind(vi), { openDrawer: true })).toEqual({
      status: "FAILED",
      code: "PRINTER_PAPER_OUT",
      message: "the printer says: PAPER_OUT",
    });
    const [job] = await printer.waitForJobs(1);
    expect(Array.from(job!)).toEqual([27, 64, ...kick]);
    expect(await printReturnSlip(dbClient, "nope", vi.t.bind(vi))).toEqual({
      status: "FAILED",
      code: "NO_RETURN",
      message: "the return is not on this machine",
    });
    await savePrinterConfig(dbClient, null);
    expect(await printReturnSlip(dbClient, done.returnId, vi.t.bind(vi))).toEqual({ status: "NO_PRINTER" });
  });
});

describe("returns racing", () => {
  it("records one of two returns of the same goods from two screens, and none after a cancellation", async () => {
    await write(...testOrder({ id: "r", lines: [{ quantityMilli: 3000, unitPrice: 40_000, lineTotal: 100_000 }] }));
    // Both plans see all three units left: one returns a unit, the other the rest at the whole line's
    // remainder; on other days, so their numbers do not meet first.
    const results = await Promise.allSettled([
      createReturn(
        dbClient,
        returnOf("r", { selections: [{ itemId: "r-l1", quantityMilli: 1000 }], refunds: cash(33_333) }),
      ),
      createReturn(
        dbClient,
        returnOf("r", {
          selections: [{ itemId: "r-l1", quantityMilli: 3000 }],
          refunds: cash(100_000),
          now: new Date(Date.now() + 2 * 86_400_000),
        }),
      ),
    ]);
    expect(results.map((r) => r.status).sort()).toEqual(["fulfilled", "rejected"]);
    expect((results.find((r) => r.status === "rejected") as PromiseRejectedResult).reason).toMatchObject({
      name: "ReturnError",
      code: "TOO_MANY",
    });
    const [left] = await returnableLines(dbClient, "r");
    expect(left!.refundedAmount).toBeLessThanOrEqual(100_000);
    expect(await q("SELECT COUNT(*) AS n FROM sync_outbox WHERE event_type = 'SALE_RETURN_CREATED'")).toEqual([
      { n: 1 },
    ]);
    // The guard's key is never stored.
    expect(await q("SELECT * FROM sync_state WHERE key = 'return_guard'")).toEqual([]);

    await write(...testOrder({ id: "v" }));
    const raced = await Promise.allSettled([
      cancelOrder(dbClient, { orderId: "v", reason: "nhầm", actor }),
      createReturn(
        dbClient,
        returnOf("v", { selections: [{ itemId: "v-l1", quantityMilli: 1000 }], refunds: cash(10_000) }),
      ),
    ]);
    expect(raced.map((r) => r.status).sort()).toEqual(["fulfilled", "rejected"]);
    const [order] = await q<{ status: string }>("SELECT status FROM sales_orders WHERE id = 'v'");
    const returns = await q("SELECT COUNT(*) AS n FROM sales_returns WHERE order_id = 'v'");
    // Either the sale is cancelled with no return, or it stays sold with its return.
    expect([order!.status, returns[0]!.n]).toEqual(order!.status === "CANCELLED" ? ["CANCELLED", 0] : ["COMPLETED", 1]);
    const refused = (raced.find((r) => r.status === "rejected") as PromiseRejectedResult).reason as { code: string };
    expect(refused.code).toBe(order!.status === "CANCELLED" ? "ORDER_CANCELLED" : "HAS_RETURNS");
  });
});
