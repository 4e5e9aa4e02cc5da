import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startPairedTill, type PairedTill } from "../../fixtures/store-server/till";
import { pairedStore, wipeStore } from "../../e2e/support/testStore";
import { dbClient, type Statement } from "../data";
import { openShift, shiftSummary } from "../cash";
import {
  cancelOrder,
  findOrderByCode,
  listOrders,
  orderDetail,
  periodStart,
  prepareCancel,
  type OrderFilter,
} from "./orders";
import { testOrder } from "./testOrders";
import { pushOutbox } from "./testPush";

let till: PairedTill;

beforeAll(async () => {
  till = await startPairedTill();
}, 30_000);

afterAll(async () => {
  await till?.stop();
});

const q = <T extends Record<string, unknown> = Record<string, unknown>>(
  sql: string,
  params: (string | number)[] = [],
) => dbClient.query<T>(sql, params);
const write = (...statements: Statement[]) => dbClient.transaction(statements);
const lan = { id: "c1", name: "Chị Lan" };

let shiftId = "";

beforeEach(async () => {
  till.device.lastDeviceSeq = 0;
  till.server.journal.length = 0;
  await write(...wipeStore(), { sql: "DELETE FROM sales_return_items" }, ...pairedStore({ nextDeviceSeq: 1 }));
  shiftId = (await openShift(dbClient, { memberId: "m1", branchId: "b1", deviceId: "dev-1" })).id;
});

const filter: OrderFilter = { text: "", period: "MONTH", status: "ALL", cashierMemberId: null };

describe("the list of sales", () => {
  it("starts TODAY at this computer's midnight, and WEEK and MONTH a rolling number of days back", () => {
    const now = new Date(2026, 2, 10, 0, 30);
    expect(periodStart("TODAY", now)).toBe(new Date(2026, 2, 10).toISOString());
    expect(Date.parse(periodStart("WEEK", now))).toBe(now.getTime() - 7 * 86_400_000);
    expect(Date.parse(periodStart("MONTH", now))).toBe(now.getTime() - 30 * 86_400_000);
  });

  it("filters by period, status, cashier and a literal text, newest first, at most the limit", async () => {
    const now = new Date(2026, 2, 10, 0, 30);
    const at = (minutesAgo: number) => new Date(now.getTime() - minutesAgo * 60_000).toISOString();
    await write(
      ...testOrder({ id: "o1", orderNo: "HD-Q01-260310-000001", createdAt: at(10), customer: lan }),
      ...testOrder({ id: "o2", orderNo: "HD-Q01-260309-000007", createdAt: at(45), cashierMemberId: "m2" }),
      ...testOrder({ id: "o3", orderNo: "HD-Q01-260305-000002", createdAt: at(6 * 1440), status: "CANCELLED" }),
      ...testOrder({ id: "o4", orderNo: "HD-Q01-260301-000003", createdAt: at(8 * 1440) }),
      ...testOrder({ id: "o5", orderNo: "WEB-100%_x", createdAt: at(20), channel: "WEB" }),
      ...testOrder({ id: "o6", orderNo: "WEB-100ab", createdAt: at(25), channel: "WEB" }),
    );
    const ids = async (f: Partial<OrderFilter>, limit?: number) =>
      (await listOrders(dbClient, { ...filter, ...f }, { now, ...(limit ? { limit } : {}) })).map((o) => o.id);

    // Half past midnight: today holds only the last half hour.
    expect(await ids({ period: "TODAY" })).toEqual(["o1", "o5", "o6"]);
    expect(await ids({ period: "WEEK" })).toEqual(["o1", "o5", "o6", "o2", "o3"]);
    expect(await ids({})).toEqual(["o1", "o5", "o6", "o2", "o3", "o4"]);
    expect(await ids({ status: "CANCELLED" })).toEqual(["o3"]);
    expect(await ids({ status: "COMPLETED", cashierMemberId: "m2" })).toEqual(["o2"]);
    // % and _ match themselves only.
    expect(await ids({ text: " 100%_ " })).toEqual(["o5"]);
    expect(await ids({ text: "_" })).toEqual(["o5"]);
    expect(await ids({ text: "lan" })).toEqual(["o1"]);
    expect(await ids({ text: "0903111" })).toEqual(["o1"]);
    expect(await ids({}, 2)).toEqual(["o1", "o5"]);

    const [first] = await listOrders(dbClient, { ...filter, text: "260310" }, { now });
    expect(first).toEqual({
      id: "o1",
      orderNo: "HD-Q01-260310-000001",
      createdAt: at(10),
      customerName: "Chị Lan",
      customerPhone: "0903111222",
      cashierName: "Minh",
      channel: "POS",
      status: "COMPLETED",
      total: 10_000,
      paidTotal: 10_000,
      itemCount: 1,
      methods: ["CASH"],
    });
  });

  it("finds a sale by its number in any case, or by a receipt code of ten or more characters at the end", async () => {
    await write(
      ...testOrder({ id: "old", orderNo: "HD-Q01-260301-000123", createdAt: "2026-03-01T01:00:00.000Z" }),
      ...testOrder({ id: "new", orderNo: "HD-Q02-260301-000123", createdAt: "2026-03-01T02:00:00.000Z" }),
      ...testOrder({ id: "short", orderNo: "A12345678", createdAt: "2026-03-01T03:00:00.000Z" }),
    );
    const found = async (code: string) => (await findOrderByCode(dbClient, code))?.id ?? null;
    expect(await found(" hd-q01-260301-000123 ")).toBe("old");
    // The receipt's barcode leaves the prefix out; the newest match wins.
    expect(await found("Q01260301000123")).toBe("old");
    expect(await found("260301000123")).toBe("new");
    expect(await found("0301000123")).toBe("new");
    // Nine characters are only ever a whole number.
    expect(await found("301000123")).toBeNull();
    expect(await found("a12345678")).toBe("short");
    expect(await found("12345678")).toBeNull();
    expect(await found("HD-Q01-26")).toBeNull();
    expect(await found("")).toBeNull();
  });

  it("reads the detail with its lines in order and its payments as taken", async () => {
    await write(
      ...testOrder({
        id: "d1",
        customer: lan,
        note: "giao chiều",
        lines: [
          { name: "Sữa tươi", quantityMilli: 2000, unitPrice: 12_000 },
          { product: "bag", name: "Túi vải", unit: "cái", unitPrice: 3000 },
        ],
        payments: [
          ["BANK_TRANSFER", 10_000],
          ["CASH", 5000],
        ],
      }),
    );
    const detail = await orderDetail(dbClient, "d1");
    expect(detail).toMatchObject({
      orderNo: "HD-Q01-d1",
      branchId: "b1",
      subtotal: 27_000,
      total: 27_000,
      paidTotal: 15_000,
      note: "giao chiều",
      stillOwed: 12_000,
      cancelledAt: null,
      methods: ["BANK_TRANSFER", "CASH"],
      itemCount: 2,
    });
    expect(detail!.lines.map((l) => [l.lineNo, l.productName, l.quantityMilli, l.lineTotal])).toEqual([
      [1, "Sữa tươi", 2000, 24_000],
      [2, "Túi vải", 1000, 3000],
    ]);
    expect(detail!.payments.map((p) => [p.method, p.amount])).toEqual([
      ["BANK_TRANSFER", 10_000],
      ["CASH", 5000],
    ]);
    expect(await orderDetail(dbClient, "nope")).toBeNull();
  });
});

describe("cancelling a sale", () => {
  const actor = { memberId: "m1" };

  it("voids a credit sale: its debt, its stock and one event the server applies", async () => {
    await write(
      ...testOrder({
        id: "credit",
        customer: lan,
        shiftId,
        lines: [
          { quantityMilli: 2000, baseMilli: 12_000, unitPrice: 300_000, lineTotal: 600_000 },
          { quantityMilli: 1000, unitPrice: 300_000 },
          { product: "bag", unitPrice: 100_000 },
        ],
        payments: [["CASH", 400_000]],
      }),
    );
    const plan = await prepareCancel(dbClient, "credit");
    expect(plan).toEqual({
      orderId: "credit",
      orderNo: "HD-Q01-credit",
      cashToReturn: 400_000,
      otherToReturn: 0,
      otherShift: false,
      restockedLines: 1,
      debtCleared: 600_000,
      customerName: "Chị Lan",
    });
    const before = await shiftSummary(dbClient, shiftId);
    const reason = `  ${"khách đổi ý ".repeat(40)}`;
    const done = await cancelOrder(dbClient, {
      orderId: "credit",
      reason,
      actor,
      now: new Date("2026-03-02T03:04:05.678Z"),
    });
    expect(done).toMatchObject({ ...plan, eventId: expect.any(String) });

    const [order] = await q("SELECT status, cancelled_at, cancel_reason FROM sales_orders WHERE id = 'credit'");
    expect(order).toEqual({
      status: "CANCELLED",
      cancelled_at: "2026-03-02T03:04:05.678Z",
      cancel_reason: Array.from(reason.trim()).slice(0, 300).join(""),
    });
    expect(await q("SELECT customer_id, delta FROM customer_pending_debt WHERE event_id = ?", [done.eventId])).toEqual([
      { customer_id: "c1", delta: -600_000 },
    ]);
    expect(await q("SELECT store_product_id, quantity_delta_milli FROM sync_pending_stock")).toEqual([
      { store_product_id: "milk", quantity_delta_milli: 13_000 },
    ]);
    const [event] = await q<{ payload: string; approved_by_member_id: string | null; entity_type: string }>(
      "SELECT payload, approved_by_member_id, entity_type FROM sync_outbox WHERE event_id = ?",
      [done.eventId],
    );
    expect(event!.entity_type).toBe("SALES_ORDER");
    expect(event!.approved_by_member_id).toBeNull();
    expect(JSON.parse(event!.payload)).toEqual({ order_id: "credit", reason: order!.cancel_reason });
    // The sale's cash no longer counts in the shift once it is cancelled.
    expect((await shiftSummary(dbClient, shiftId))!.expectedCash).toBe(before!.expectedCash - 400_000);
    expect(await pushOutbox(dbClient)).toEqual(["CASH_SESSION_OPENED ACKNOWLEDGED", "SALE_CANCELLED ACKNOWLEDGED"]);
  });

  it("writes no debt for a sale without a customer, and refuses a blank reason and an unpaired till", async () => {
    await write(
      ...testOrder({
        id: "walk",
        payments: [
          ["BANK_TRANSFER", 6000],
          ["CASH", 4000],
        ],
      }),
    );
    await expect(cancelOrder(dbClient, { orderId: "walk", reason: "  ", actor })).rejects.toMatchObject({
      name: "CancelError",
      code: "NO_REASON",
    });
    await write({ sql: "DELETE FROM sync_state WHERE key = 'branch_id'" });
    await expect(cancelOrder(dbClient, { orderId: "walk", reason: "sai", actor })).rejects.toMatchObject({
      code: "NOT_PAIRED",
    });
    await write({ sql: "INSERT INTO sync_state (key, value) VALUES ('branch_id', 'b1')" });
    const done = await cancelOrder(dbClient, { orderId: "walk", reason: "sai", actor });
    expect(done).toMatchObject({ cashToReturn: 4000, otherToReturn: 6000, debtCleared: 0, restockedLines: 1 });
    expect(await q("SELECT * FROM customer_pending_debt")).toEqual([]);
    await expect(prepareCancel(dbClient, "missing")).rejects.toThrow("NOT_FOUND: missing");
  });

  it("cancels once when two screens race: ALREADY_CANCELLED and exactly one event", async () => {
    await write(...testOrder({ id: "race" }));
    const results = await Promise.allSettled([
      cancelOrder(dbClient, { orderId: "race", reason: "một", actor }),
      cancelOrder(dbClient, { orderId: "race", reason: "hai", actor }),
    ]);
    expect(results.map((r) => r.status).sort()).toEqual(["fulfilled", "rejected"]);
    const refused = results.find((r) => r.status === "rejected") as PromiseRejectedResult;
    expect(refused.reason).toMatchObject({ name: "CancelError", code: "ALREADY_CANCELLED" });
    expect(await q("SELECT COUNT(*) AS n FROM sync_outbox WHERE event_type = 'SALE_CANCELLED'")).toEqual([{ n: 1 }]);
    expect(await q("SELECT COUNT(*) AS n FROM sync_pending_stock")).toEqual([{ n: 1 }]);
    // The guard's key is never stored.
    expect(await q("SELECT * FROM sync_state WHERE key = 'cancel_guard'")).toEqual([]);
    // And from a screen that already knows.
    await expect(prepareCancel(dbClient, "race")).rejects.toThrow("ALREADY_CANCELLED: HD-Q01-race");
  });

  it("refuses a sale with a completed return, and allows one whose return was cancelled", async () => {
    await write(...testOrder({ id: "ret" }), {
      sql: `INSERT INTO sales_returns (id, return_no, order_id, branch_id, refund_total, status, created_at)
              VALUES ('r1', 'HD-TH-Q01-1', 'ret', 'b1', 10000, 'COMPLETED', '2026-03-01T00:00:00.000Z')`,
    });
    await expect(prepareCancel(dbClient, "ret")).rejects.toMatchObject({ code: "HAS_RETURNS" });
    await expect(cancelOrder(dbClient, { orderId: "ret", reason: "x", actor })).rejects.toMatchObject({
      code: "HAS_RETURNS",
    });
    await write({ sql: "UPDATE sales_returns SET status = 'CANCELLED'" });
    await expect(cancelOrder(dbClient, { orderId: "ret", reason: "x", actor })).resolves.toMatchObject({
      orderNo: "HD-Q01-ret",
    });
  });

  it("warns of a sale from an earlier shift, leaves today's shift figure alone and carries the approver", async () => {
    await write(
      { sql: "UPDATE cash_sessions SET status = 'CLOSED'" },
      ...testOrder({ id: "earlier", shiftId, payments: [["CASH", 10_000]] }),
    );
    const today = await openShift(dbClient, { memberId: "m1", branchId: "b1", deviceId: "dev-1" });
    const before = await shiftSummary(dbClient, today.id);
    expect((await prepareCancel(dbClient, "earlier")).otherShift).toBe(true);
    const done = await cancelOrder(dbClient, {
      orderId: "earlier",
      reason: "nhầm",
      actor: { memberId: "m2" },
      approvedByMemberId: "mgr",
    });
    expect(await shiftSummary(dbClient, today.id)).toEqual(before);
    expect(
      await q("SELECT actor_member_id, approved_by_member_id FROM sync_outbox WHERE event_id = ?", [done.eventId]),
    ).toEqual([{ actor_member_id: "m2", approved_by_member_id: "mgr" }]);
    // A sale outside any shift is never another shift's.
    await write(...testOrder({ id: "none" }));
    expect((await prepareCancel(dbClient, "none")).otherShift).toBe(false);
    expect(await pushOutbox(dbClient)).toEqual([
      "CASH_SESSION_OPENED ACKNOWLEDGED",
      "CASH_SESSION_OPENED ACKNOWLEDGED",
      "SALE_CANCELLED ACKNOWLEDGED",
    ]);
  });
});
