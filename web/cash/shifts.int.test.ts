import { beforeEach, describe, expect, it } from "vitest";
import { withMigratedHost } from "../../e2e/support/migratedHost";
import { dbClient } from "../data";
import { pairedStore, testBranch, wipeStore } from "../../e2e/support/testStore";
import {
  currentShift,
  isShiftRequired,
  lastCountedCash,
  listCashMoves,
  openShift,
  recordCashMove,
  shiftSummary,
} from "./shifts";

withMigratedHost();

beforeEach(async () => {
  await dbClient.transaction([...wipeStore(), ...pairedStore()]);
});

const q = (sql: string, params: string[] = []) => dbClient.query(sql, params);
const run = (...sql: string[]) => dbClient.transaction(sql.map((s) => ({ sql: s })));
const open = (fields: Partial<Parameters<typeof openShift>[1]> = {}) =>
  openShift(dbClient, { memberId: "m1", branchId: testBranch, deviceId: "dev-1", ...fields });
const move = (fields: Partial<Parameters<typeof recordCashMove>[1]> = {}) =>
  recordCashMove(dbClient, {
    type: "CASH_IN",
    amount: 100_000,
    reason: "Added small change",
    memberId: "m1",
    memberName: "Minh",
    branchId: testBranch,
    ...fields,
  });
const events = async () =>
  (
    await dbClient.query<{ event_type: string; entity_id: string; payload: string }>(
      "SELECT event_type, entity_id, payload FROM sync_outbox ORDER BY device_seq",
    )
  ).map((r) => ({
    ...r,
    payload: JSON.parse(String(r.payload)),
  }));

describe("isShiftRequired", () => {
  it.each([
    [null, true],
    ["0", false],
    ["1", true],
    ["no", true],
  ])("with require_open_shift %s is %s", async (value, required) => {
    if (value !== null) {
      await dbClient.transaction([
        { sql: "INSERT INTO sync_state (key, value) VALUES ('require_open_shift', ?)", params: [value] },
      ]);
    }
    expect(await isShiftRequired(dbClient)).toBe(required);
  });
});

describe("opening a shift", () => {
  it("writes the shift and its event; a note of spaces is no note", async () => {
    const shift = await open({ openingCash: 0, note: "   ", now: new Date("2026-01-02T01:00:00.000Z") });
    expect(shift).toEqual({ id: shift.id, openedAt: "2026-01-02T01:00:00.000Z", openingCash: 0 });
    expect(
      await q(
        "SELECT id, branch_id, device_id, member_id, status, opening_cash, opened_note, opened_at FROM cash_sessions",
      ),
    ).toEqual([
      {
        id: shift.id,
        branch_id: "b1",
        device_id: "dev-1",
        member_id: "m1",
        status: "OPEN",
        opening_cash: 0,
        opened_note: null,
        opened_at: "2026-01-02T01:00:00.000Z",
      },
    ]);
    expect(await events()).toEqual([
      {
        event_type: "CASH_SESSION_OPENED",
        entity_id: shift.id,
        payload: { cash_session_id: shift.id, opening_cash: "0.00" },
      },
    ]);
    expect(await currentShift(dbClient)).toEqual(shift);
  });

  it("carries a note and refuses a second shift without writing anything", async () => {
    const shift = await open({ openingCash: 1_500_000, note: " Morning shift " });
    expect((await events())[0]!.payload).toEqual({
      cash_session_id: shift.id,
      opening_cash: "1500000.00",
      note: "Morning shift",
    });
    await expect(open()).rejects.toMatchObject({
      name: "ShiftError",
      code: "ALREADY_OPEN",
      message: "ALREADY_OPEN: a shift is already open on this machine",
    });
    expect(await q("SELECT COUNT(*) AS n FROM cash_sessions")).toEqual([{ n: 1 }]);
    expect(await q("SELECT COUNT(*) AS n FROM sync_outbox")).toEqual([{ n: 1 }]);
  });

  it.each([
    [{ openingCash: 10_000_000_000 }, "INVALID_AMOUNT: 10000000000"],
    [{ openingCash: -1 }, "INVALID_AMOUNT: -1"],
    [{ openingCash: 1.5 }, "INVALID_AMOUNT: 1.5"],
    [{ note: "x".repeat(201) }, "NOTE_TOO_LONG: 201"],
  ])("refuses %j", async (fields, message) => {
    await expect(open(fields)).rejects.toThrow(message);
    expect(await q("SELECT COUNT(*) AS n FROM cash_sessions")).toEqual([{ n: 0 }]);
  });

  it("ignores another till's open shift that came from the server", async () => {
    await run(
      "INSERT INTO cash_sessions (id, branch_id, device_id, member_id, status, opening_cash, opened_at) VALUES " +
        "('other-till', 'b1', 'dev-2', 'm7', 'OPEN', 900000, '2099-01-01T00:00:00.000Z')",
    );
    expect(await currentShift(dbClient)).toBeNull();
    const mine = await open({ openingCash: 200_000 });
    expect(await currentShift(dbClient)).toEqual(mine);
    await move();
    expect(await q("SELECT cash_session_id FROM cash_transactions")).toEqual([{ cash_session_id: mine.id }]);
  });

  it("offers what the last closed shift counted", async () => {
    expect(await lastCountedCash(dbClient)).toBeNull();
    await run(
      "INSERT INTO cash_sessions (id, branch_id, member_id, status, opened_at, closed_at, closing_cash_counted) VALUES " +
        "('a', 'b1', 'm', 'CLOSED', '2026-01-01T01:00:00Z', '2026-01-01T09:00:00Z', 700000), " +
        "('b', 'b1', 'm', 'CLOSED', '2026-01-01T10:00:00Z', '2026-01-01T18:00:00Z', 450000), " +
        "('c', 'b1', 'm', 'CLOSED', '2026-01-02T01:00:00Z', '2026-01-02T09:00:00Z', NULL)",
    );
    expect(await lastCountedCash(dbClient)).toBe(450_000);
  });
});

describe("cash moves", () => {
  it("record put-in and take-out with their events, in order", async () => {
    const shift = await open({ openingCash: 1_000_000 });
    const a = await move({
      type: "CASH_OUT",
      amount: 500_000,
      reason: " Taken to the bank ",
      now: new Date("2026-01-02T03:00:00.000Z"),
    });
    const b = await move({ amount: 999_999_999, now: new Date("2026-01-02T02:00:00.000Z") });
    expect(a).toEqual({
      id: a.id,
      type: "CASH_OUT",
      amount: 500_000,
      reason: "Taken to the bank",
      actorName: "Minh",
      occurredAt: "2026-01-02T03:00:00.000Z",
    });
    expect(await listCashMoves(dbClient, shift.id)).toEqual([b, a]);
    const [, out, put] = await events();
    expect(out).toEqual({
      event_type: "CASH_OUT_RECORDED",
      entity_id: shift.id,
      payload: { cash_session_id: shift.id, transaction_id: a.id, amount: "500000.00", reason: "Taken to the bank" },
    });
    expect(put!.event_type).toBe("CASH_IN_RECORDED");
    const rows = await q("SELECT id, event_id, actor_member_id FROM cash_transactions ORDER BY occurred_at");
    const eventIds = (await q("SELECT event_id FROM sync_outbox ORDER BY device_seq")).map((r) => r.event_id);
    expect(rows).toEqual([
      { id: b.id, event_id: eventIds[2], actor_member_id: "m1" },
      { id: a.id, event_id: eventIds[1], actor_member_id: "m1" },
    ]);
  });

  it.each([
    [{ amount: 1_000_000_000 }, "INVALID_AMOUNT: 1000000000"],
    [{ amount: 0 }, "INVALID_AMOUNT: 0"],
    [{ reason: "   " }, "REASON_REQUIRED: say why"],
    [{ reason: "x".repeat(301) }, "REASON_TOO_LONG: 301"],
  ])("refuses %j", async (fields, message) => {
    await open();
    await expect(move(fields)).rejects.toMatchObject({ name: "MoveError", message });
    expect(await q("SELECT COUNT(*) AS n FROM cash_transactions")).toEqual([{ n: 0 }]);
  });

  it("needs an open shift", async () => {
    await expect(move()).rejects.toThrow("NO_SHIFT: open a shift first");
  });
});

describe("shiftSummary", () => {
  it("expects opening + cash sales + cash debt − cash refunds + put in − taken out", async () => {
    const shift = await open({ openingCash: 1_000_000 });
    const s = shift.id;
    await run(
      `INSERT INTO sales_orders (id, order_no, branch_id, cash_session_id, cashier_member_id, status, total, created_at) VALUES
         ('o1', 'N1', 'b1', '${s}', 'm', 'COMPLETED', 0, 'x'), ('o2', 'N2', 'b1', '${s}', 'm', 'COMPLETED', 0, 'x'),
         ('o3', 'N3', 'b1', '${s}', 'm', 'CANCELLED', 0, 'x'), ('o4', 'N4', 'b1', 'elsewhere', 'm', 'COMPLETED', 0, 'x')`,
      `INSERT INTO payments (id, order_id, method, amount, created_at) VALUES
         ('p1', 'o1', 'CASH', 2000000, 'x'), ('p2', 'o2', 'CASH', 500000, 'x'), ('p3', 'o2', 'BANK_TRANSFER', 700000, 'x'),
         ('p4', 'o2', 'OTHER', 50000, 'x'), ('p5', 'o3', 'CASH', 999000, 'x'), ('p6', 'o4', 'CASH', 111000, 'x')`,
      `INSERT INTO customer_payments (id, customer_id, amount, method, cash_session_id, created_at) VALUES
         ('d1', 'c1', 300000, 'CASH', '${s}', 'x'), ('d2', 'c1', 80000, 'BANK_TRANSFER', '${s}', 'x')`,
      `INSERT INTO sales_returns (id, return_no, order_id, branch_id, cash_session_id, status, created_at) VALUES
         ('r1', 'R1', 'o1', 'b1', '${s}', 'COMPLETED', 'x'), ('r2', 'R2', 'o1', 'b1', '${s}', 'CANCELLED', 'x')`,
      `INSERT INTO return_refunds (id, return_id, method, amount, created_at) VALUES
         ('f1', 'r1', 'CASH', 200000, 'x'), ('f2', 'r2', 'CASH', 40000, 'x'), ('f3', 'r1', 'BANK_TRANSFER', 10000, 'x')`,
    );
    await move({ amount: 100_000 });
    await move({ type: "CASH_OUT", amount: 400_000 });
    expect(await shiftSummary(dbClient, s)).toEqual({
      openingCash: 1_000_000,
      salesCash: 2_500_000,
      debtCash: 300_000,
      refundCash: 200_000,
      cashIn: 100_000,
      cashOut: 400_000,
      expectedCash: 3_300_000,
      bankTransfer: 700_000,
      otherMethods: 50_000,
      orderCount: 2,
    });
    expect(await shiftSummary(dbClient, "missing")).toBeNull();
  });
});
