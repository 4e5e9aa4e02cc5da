import { beforeEach, describe, expect, it } from "vitest";
import { withMigratedHost } from "../../e2e/support/migratedHost";
import { pairedStore, testBranch, wipeStore } from "../../e2e/support/testStore";
import { openShift, shiftSummary } from "../cash";
import { dbClient } from "../data";
import { getCustomer } from "./customers";
import { CollectError, collectDebt, debtHistory } from "./debt";

withMigratedHost();

beforeEach(async () => {
  await dbClient.transaction([
    ...wipeStore(),
    ...pairedStore(),
    { sql: "DELETE FROM customer_debt_ledger" },
    { sql: "UPDATE customers SET debt_balance = 300000 WHERE id = 'c1'" },
  ]);
});

const run = (...sql: string[]) => dbClient.transaction(sql.map((s) => ({ sql: s })));
const collect = (fields: Partial<Parameters<typeof collectDebt>[1]> = {}) =>
  collectDebt(dbClient, {
    customerId: "c1",
    amount: 100_000,
    method: "BANK_TRANSFER",
    memberId: "m1",
    memberName: "Minh",
    branchId: testBranch,
    ...fields,
  });
const open = () => openShift(dbClient, { memberId: "m1", branchId: testBranch, deviceId: "dev-1", openingCash: 0 });
const count = async (table: string) =>
  Number((await dbClient.query<{ n: number }>(`SELECT COUNT(*) AS n FROM ${table}`))[0]?.n);

describe("collecting a debt", () => {
  it("takes more than is owed: recorded, flagged, the debt goes below zero by the pending change", async () => {
    const paid = await collect({ amount: 500_000, reference: "  FT123  ", note: " paid ahead " });
    expect(paid).toMatchObject({
      amount: 500_000,
      method: "BANK_TRANSFER",
      debtBefore: 300_000,
      debtAfter: -200_000,
      exceeded: true,
      cashSessionId: null,
    });
    expect((await getCustomer(dbClient, "c1"))?.debtBalance).toBe(-200_000);
    expect(await dbClient.query("SELECT event_id, customer_id, delta FROM customer_pending_debt")).toEqual([
      { event_id: paid.eventId, customer_id: "c1", delta: -500_000 },
    ]);
    expect(
      await dbClient.query(
        "SELECT id, amount, method, reference, note, cash_session_id, member_id, member_name, debt_before, debt_after, event_id FROM customer_payments",
      ),
    ).toEqual([
      {
        id: paid.paymentId,
        amount: 500_000,
        method: "BANK_TRANSFER",
        reference: "FT123",
        note: "paid ahead",
        cash_session_id: null,
        member_id: "m1",
        member_name: "Minh",
        debt_before: 300_000,
        debt_after: -200_000,
        event_id: paid.eventId,
      },
    ]);
    const [event] = await dbClient.query<{
      event_type: string;
      entity_type: string;
      entity_id: string;
      payload: string;
    }>("SELECT event_type, entity_type, entity_id, payload FROM sync_outbox");
    expect({ ...event, payload: JSON.parse(String(event?.payload)) }).toEqual({
      event_type: "CUSTOMER_DEBT_PAID",
      entity_type: "CUSTOMER",
      entity_id: "c1",
      payload: {
        customer_id: "c1",
        payment: {
          id: paid.paymentId,
          amount: "500000.00",
          method: "BANK_TRANSFER",
          reference: "FT123",
          note: "paid ahead",
        },
      },
    });
  });

  it("paying exactly the debt is not exceeding it; a customer already in credit exceeds with any amount", async () => {
    expect((await collect({ amount: 300_000 })).exceeded).toBe(false);
    expect((await collect({ amount: 1 })).exceeded).toBe(true);
  });

  it("needs an open shift for cash while a shift is required; a transfer does not", async () => {
    const failure = await collect({ method: "CASH" }).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(CollectError);
    expect(failure).toMatchObject({ code: "NO_SHIFT", message: "NO_SHIFT: open a shift to take cash" });
    expect(await count("customer_payments")).toBe(0);
    expect((await collect({ method: "BANK_TRANSFER" })).cashSessionId).toBeNull();
  });

  it("takes cash without a shift when the store does not require one", async () => {
    await run("INSERT INTO sync_state (key, value) VALUES ('require_open_shift', '0')");
    expect((await collect({ method: "CASH" })).cashSessionId).toBeNull();
  });

  it("counts cash in the open shift's drawer, and a transfer only against the shift", async () => {
    const shift = await open();
    const cash = await collect({ method: "CASH", amount: 120_000 });
    const transfer = await collect({ method: "BANK_TRANSFER", amount: 30_000 });
    expect([cash.cashSessionId, transfer.cashSessionId]).toEqual([shift.id, shift.id]);
    expect(await shiftSummary(dbClient, shift.id)).toMatchObject({ debtCash: 120_000, expectedCash: 120_000 });
  });

  it.each([
    [{ customerId: "nobody" }, "NO_CUSTOMER"],
    [{ amount: 0 }, "INVALID_AMOUNT"],
    [{ amount: 1_000_000_000 }, "INVALID_AMOUNT"],
    [{ amount: 1.5 }, "INVALID_AMOUNT"],
    [{ reference: "r".repeat(101) }, "TEXT_TOO_LONG"],
    [{ note: "n".repeat(201) }, "TEXT_TOO_LONG"],
  ])("refuses %o with %s and writes nothing", async (fields, code) => {
    await expect(collect(fields)).rejects.toMatchObject({ code, name: "CollectError" });
    expect(await count("sync_outbox")).toBe(0);
  });

  it("takes the largest amount and the longest texts", async () => {
    const paid = await collect({ amount: 999_999_999, reference: "r".repeat(100), note: "n".repeat(200) });
    expect(paid.debtAfter).toBe(300_000 - 999_999_999);
  });
});

describe("the debt history", () => {
  const ledger = `INSERT INTO customer_debt_ledger (id, customer_id, entry_type, amount, order_id, note, occurred_at, seq) VALUES
    ('l1', 'c1', 'SALE_DEBT', 300000, 'o-old', NULL, '2026-02-01T03:00:00.000Z', 1),
    ('l2', 'c1', 'ADJUSTMENT', -5000, NULL, 'rounding', '2026-02-03T03:00:00.000Z', 2),
    ('l3', 'c1', 'SALE_RETURN', -1000, NULL, NULL, NULL, 3),
    ('l4', 'c2', 'SALE_DEBT', 9, NULL, NULL, '2026-02-04T03:00:00.000Z', 4)`;

  beforeEach(async () => {
    await run(
      "INSERT INTO sales_orders (id, order_no, branch_id, cashier_member_id, total, created_at) VALUES ('o-old', 'HD-Q01-260201-000001', 'b1', 'm1', 300000, '2026-02-01T03:00:00.000Z')",
      ledger,
    );
  });

  it("puts this till's unsent payment first, marked not sent, with its note", async () => {
    const paid = await collect({ note: "half now", now: new Date("2026-02-05T03:00:00.000Z") });
    expect(await debtHistory(dbClient, "c1")).toEqual([
      {
        id: paid.eventId,
        kind: "PAYMENT",
        amount: -100_000,
        at: "2026-02-05T03:00:00.000Z",
        orderNo: null,
        note: "half now",
        pending: true,
      },
      {
        id: "l2",
        kind: "ADJUSTMENT",
        amount: -5000,
        at: "2026-02-03T03:00:00.000Z",
        orderNo: null,
        note: "rounding",
        pending: false,
      },
      {
        id: "l1",
        kind: "SALE_DEBT",
        amount: 300_000,
        at: "2026-02-01T03:00:00.000Z",
        orderNo: "HD-Q01-260201-000001",
        note: null,
        pending: false,
      },
      { id: "l3", kind: "SALE_RETURN", amount: -1000, at: null, orderNo: null, note: null, pending: false },
    ]);
  });

  it("drops a payment once the server answered it, and keeps one that failed", async () => {
    const paid = await collect({ now: new Date("2026-02-05T03:00:00.000Z") });
    await run(`UPDATE sync_outbox SET status = 'FAILED' WHERE event_id = '${paid.eventId}'`);
    expect((await debtHistory(dbClient, "c1"))[0]).toMatchObject({ id: paid.eventId, pending: true });
    await run(`UPDATE sync_outbox SET status = 'ACKNOWLEDGED' WHERE event_id = '${paid.eventId}'`);
    expect((await debtHistory(dbClient, "c1")).map((e) => e.id)).toEqual(["l2", "l1", "l3"]);
  });

  it("names each kind of unsent change by what it is, with its order number", async () => {
    const event = (id: string, seq: number, type: string, entityType: string, entityId: string, at: string) =>
      `INSERT INTO sync_outbox (event_id, device_seq, event_type, entity_type, entity_id, actor_member_id, branch_id, occurred_at, payload) VALUES ('${id}', ${seq}, '${type}', '${entityType}', '${entityId}', 'm1', 'b1', '${at}', '{}')`;
    await run(
      event("e-sale", 1, "SALE_CREATED", "SALES_ORDER", "o-new", "2026-02-06T01:00:00.000Z"),
      event("e-void", 2, "SALE_CANCELLED", "SALES_ORDER", "o-new", "2026-02-06T02:00:00.000Z"),
      event("e-return", 3, "SALE_RETURN_CREATED", "SALES_RETURN", "r1", "2026-02-06T03:00:00.000Z"),
      "INSERT INTO sales_orders (id, order_no, branch_id, cashier_member_id, total, created_at, event_id) VALUES ('o-new', 'HD-Q01-260206-000001', 'b1', 'm1', 80000, '2026-02-06T01:00:00.000Z', 'e-sale')",
      "INSERT INTO sales_returns (id, return_no, order_id, branch_id, created_at, event_id) VALUES ('r1', 'HD-TH-Q01-260206-000001', 'o-old', 'b1', '2026-02-06T03:00:00.000Z', 'e-return')",
      `INSERT INTO customer_pending_debt (event_id, customer_id, delta) VALUES ('e-sale', 'c1', 80000), ('e-void', 'c1', -80000), ('e-return', 'c1', -20000)`,
    );
    const history = await debtHistory(dbClient, "c1", 3);
    expect(history.map((e) => [e.kind, e.orderNo, e.amount])).toEqual([
      ["SALE_RETURN", "HD-Q01-260201-000001", -20000],
      ["SALE_CANCELLED", "HD-Q01-260206-000001", -80000],
      ["SALE_DEBT", "HD-Q01-260206-000001", 80000],
    ]);
  });
});
