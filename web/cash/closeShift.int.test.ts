import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { receiptTextLines, statusBytes, TestPrinter } from "../../e2e/browser/receipt-printer";
import { withMigratedHost } from "../../e2e/support/migratedHost";
import { pairedStore, testBranch, wipeStore } from "../../e2e/support/testStore";
import { dbClient, type Db } from "../data";
import { savePrinterConfig } from "../devices";
import { cancelOrder, prepareCancel } from "../orders";
import { sellTestCart, testCart, testLine } from "../selling";
import { stringTables, Translator } from "../strings";
import { changeStatements } from "../sync";
import { CloseError, closeShift, closeWarnings } from "./closeShift";
import { lastClosedShiftId, printShiftSheet, shiftReport } from "./shiftReport";
import { lastCountedCash, openShift, recordCashMove } from "./shifts";

withMigratedHost();

let printer: TestPrinter;
beforeAll(async () => {
  printer = await TestPrinter.start();
});
afterAll(async () => {
  await printer.close();
});

beforeEach(async () => {
  await dbClient.transaction([
    ...wipeStore(),
    ...pairedStore(),
    { sql: "DELETE FROM tenant_members" },
    { sql: "DELETE FROM store_profile" },
    { sql: "INSERT INTO tenant_members (id, role_id, display_name) VALUES ('m1', 'r', 'Nguyễn Thị Lan')" },
    {
      sql: "INSERT INTO store_profile (id, name, address, contact_phone) VALUES ('s', 'Tạp hóa Minh An', '12 Lê Lợi', '0901 234 567')",
    },
  ]);
  await savePrinterConfig(dbClient, null);
  printer.status = statusBytes.READY;
  printer.jobs.length = 0;
});

const run = (...sql: string[]) => dbClient.transaction(sql.map((s) => ({ sql: s })));
const q = (sql: string, params: string[] = []) => dbClient.query(sql, params);
const open = (openingCash = 2_000_000) =>
  openShift(dbClient, {
    memberId: "m1",
    branchId: testBranch,
    deviceId: "dev-1",
    openingCash,
    now: new Date("2026-03-02T01:00:00.000Z"),
  });
const close = (fields: Partial<Parameters<typeof closeShift>[1]> = {}, db: Db = dbClient) =>
  closeShift(db, {
    countedCash: 2_000_000,
    memberId: "m1",
    memberName: "Nguyễn Thị Lan",
    branchId: testBranch,
    now: new Date("2026-03-02T10:30:00.000Z"),
    ...fields,
  });
const closeEvents = async () =>
  (
    await dbClient.query<{ payload: string }>(
      "SELECT payload FROM sync_outbox WHERE event_type = 'CASH_SESSION_CLOSED' ORDER BY device_seq",
    )
  ).map((r) => JSON.parse(String(r.payload)));

describe("closing a shift", () => {
  it("closes with no difference and sends both figures as money text", async () => {
    const shift = await open();
    expect(await close()).toEqual({ sessionId: shift.id, counted: 2_000_000, expected: 2_000_000, difference: 0 });
    expect(
      await q(
        "SELECT status, closing_cash_counted, closing_cash_expected, closed_at, closing_note, closing_counts, closed_by_name FROM cash_sessions",
      ),
    ).toEqual([
      {
        status: "CLOSED",
        closing_cash_counted: 2_000_000,
        closing_cash_expected: 2_000_000,
        closed_at: "2026-03-02T10:30:00.000Z",
        closing_note: null,
        closing_counts: null,
        closed_by_name: "Nguyễn Thị Lan",
      },
    ]);
    expect(await closeEvents()).toEqual([
      { cash_session_id: shift.id, closing_cash_counted: "2000000.00", closing_cash_expected: "2000000.00" },
    ]);
    expect(await lastCountedCash(dbClient)).toBe(2_000_000);
    expect(await lastClosedShiftId(dbClient)).toBe(shift.id);
  });

  it("stores the notes counted without the empty ones, and the note trimmed", async () => {
    await open(1_000_000);
    const closed = await close({
      countedCash: 1_003_000,
      counts: { "500000": 2, "200000": 0, "1000": 3 },
      note: "  gave change from my pocket ",
    });
    expect(closed.difference).toBe(3000);
    const [row] = await q("SELECT closing_counts, closing_note FROM cash_sessions");
    expect(row).toEqual({ closing_counts: '{"1000":3,"500000":2}', closing_note: "gave change from my pocket" });
    expect((await closeEvents())[0]).toMatchObject({ note: "gave change from my pocket" });
  });

  it("stores an empty count set as an empty object", async () => {
    await open(0);
    await close({ countedCash: 0, counts: {} });
    expect(await q("SELECT closing_counts FROM cash_sessions")).toEqual([{ closing_counts: "{}" }]);
  });

  it("accepts a shortage of any size", async () => {
    await open(250_000);
    expect(await close({ countedCash: 0 })).toMatchObject({ expected: 250_000, difference: -250_000 });
  });

  it.each([
    [{ countedCash: -1 }, "INVALID_AMOUNT"],
    [{ countedCash: 10_000_000_000 }, "INVALID_AMOUNT"],
    [{ countedCash: 1.5 }, "INVALID_AMOUNT"],
    [{ note: "n".repeat(301) }, "NOTE_TOO_LONG"],
    [{ countedCash: 1_000_000, counts: { "500000": 1 } }, "COUNTS_MISMATCH"],
    [{ countedCash: 300_000, counts: { "300000": 1 } }, "COUNTS_MISMATCH"],
    [{ countedCash: 750_000, counts: { "500000": 1.5 } }, "COUNTS_MISMATCH"],
  ])("refuses %o with %s and writes nothing", async (fields, code) => {
    await open();
    await expect(close(fields)).rejects.toMatchObject({ code, name: "CloseError" });
    expect(await q("SELECT status FROM cash_sessions")).toEqual([{ status: "OPEN" }]);
    expect(await closeEvents()).toEqual([]);
  });

  it("refuses without an open shift", async () => {
    const failure = await close().catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(CloseError);
    expect(failure).toMatchObject({ code: "NO_SHIFT", message: "NO_SHIFT: no shift is open" });
  });

  it("racing a close pulled from the server leaves one closed row and no event of its own", async () => {
    const shift = await open();
    // The pull lands between the dialog's read of the open shift and its write.
    const racing: Db = {
      query: dbClient.query.bind(dbClient),
      async transaction(statements) {
        const pulled = await changeStatements(dbClient, [
          {
            table: "cash_sessions",
            key: { id: shift.id },
            data: {
              status: "CLOSED",
              closing_cash_counted: "1990000.00",
              closing_cash_expected: "2000000.00",
              closed_at: "2026-03-02T10:29:00.000Z",
            },
            seq: 50,
          },
        ]);
        await dbClient.transaction(pulled.statements);
        return dbClient.transaction(statements);
      },
    };
    const failure = await close({}, racing).catch((e: unknown) => e);
    expect(failure).toMatchObject({ code: "ALREADY_CLOSED", name: "CloseError" });
    expect(await q("SELECT status, closing_cash_counted, closed_by_name FROM cash_sessions")).toEqual([
      { status: "CLOSED", closing_cash_counted: 1_990_000, closed_by_name: null },
    ]);
    expect(await closeEvents()).toEqual([]);
    expect(await q("SELECT value FROM sync_state WHERE key = 'next_device_seq'")).toEqual([{ value: "101" }]);
  });

  it("counts held carts and the events not yet sent, not the refused ones", async () => {
    await open();
    await run(
      "INSERT INTO held_carts (id, member_id, item_count, total, cart, created_at) VALUES ('h1', 'm1', 1, 1000, '{}', '2026-03-02T02:00:00.000Z'), ('h2', 'm1', 1, 1000, '{}', '2026-03-02T02:00:00.000Z')",
    );
    await recordCashMove(dbClient, {
      type: "CASH_IN",
      amount: 1000,
      reason: "change",
      memberId: "m1",
      memberName: "Lan",
    });
    await run("UPDATE sync_outbox SET status = 'FAILED' WHERE event_type = 'CASH_SESSION_OPENED'");
    expect(await closeWarnings(dbClient)).toEqual({ heldCarts: 2, unsent: 1 });
  });
});

describe("the shift report", () => {
  const setServerAnswer = (status: string, result: unknown, expected?: number) =>
    run(
      `UPDATE sync_outbox SET status = '${status}', result = '${JSON.stringify(result)}' WHERE event_type = 'CASH_SESSION_CLOSED'`,
      ...(expected === undefined ? [] : [`UPDATE cash_sessions SET closing_cash_expected = ${expected}`]),
    );

  async function closedShift() {
    const shift = await open(1_000_000);
    await recordCashMove(dbClient, {
      type: "CASH_IN",
      amount: 100_000,
      reason: "Thêm tiền lẻ",
      memberId: "m1",
      memberName: "Lan",
    });
    await recordCashMove(dbClient, {
      type: "CASH_OUT",
      amount: 400_000,
      reason: "Nộp ngân hàng",
      memberId: "m1",
      memberName: "Lan",
    });
    await close({ countedCash: 690_000, counts: { "500000": 1, "100000": 1, "50000": 1, "20000": 2 } });
    return shift;
  }

  it("waits for the server while the close is pending, on this machine's figure", async () => {
    const shift = await closedShift();
    expect(await shiftReport(dbClient, shift.id)).toMatchObject({
      status: "CLOSED",
      openedByName: "Nguyễn Thị Lan",
      closedByName: "Nguyễn Thị Lan",
      counted: 690_000,
      counts: [
        { denomination: 500000, quantity: 1 },
        { denomination: 100000, quantity: 1 },
        { denomination: 50000, quantity: 1 },
        { denomination: 20000, quantity: 2 },
      ],
      machineExpected: 700_000,
      serverExpected: null,
      waitingForServer: true,
      answerDue: true,
      expected: 700_000,
      difference: -10_000,
      mismatch: false,
    });
  });

  it("takes the server's figure once its answer carried the shift, and notes the mismatch", async () => {
    const shift = await closedShift();
    const change = {
      table: "cash_sessions",
      key: { id: shift.id },
      data: { closing_cash_expected: "720000.00" },
      seq: 9,
    };
    await setServerAnswer("ACKNOWLEDGED", { status: "APPLIED", changes: [change] }, 720_000);
    expect(await shiftReport(dbClient, shift.id)).toMatchObject({
      machineExpected: 700_000,
      serverExpected: 720_000,
      waitingForServer: false,
      answerDue: false,
      expected: 720_000,
      difference: -30_000,
      mismatch: true,
    });
  });

  it("does not call an answer without the shift's figure a confirmation", async () => {
    const shift = await closedShift();
    await setServerAnswer("NEEDS_REVIEW", {
      status: "NEEDS_REVIEW",
      changes: [{ table: "cash_sessions", key: { id: "other" }, data: { closing_cash_expected: "1.00" } }],
    });
    expect(await shiftReport(dbClient, shift.id)).toMatchObject({
      serverExpected: null,
      waitingForServer: true,
      answerDue: false,
      expected: 700_000,
    });
  });

  it("uses this machine's figure without waiting when the server refused the close", async () => {
    const shift = await closedShift();
    await setServerAnswer("FAILED", { status: "REJECTED" });
    expect(await shiftReport(dbClient, shift.id)).toMatchObject({
      serverExpected: null,
      waitingForServer: false,
      expected: 700_000,
    });
  });

  it("takes a shift closed elsewhere as the server's, and reads unreadable counts as none", async () => {
    await run(
      `INSERT INTO cash_sessions (id, branch_id, device_id, member_id, status, opening_cash, opened_at, closed_at,
         closing_cash_counted, closing_cash_expected, closing_counts)
       VALUES ('s-server', 'b1', 'dev-1', 'm9', 'CLOSED', 0, '2026-03-01T01:00:00.000Z', '2026-03-01T09:00:00.000Z', 500000, 480000, 'not json')`,
    );
    expect(await shiftReport(dbClient, "s-server")).toMatchObject({
      openedByName: null,
      machineExpected: null,
      serverExpected: 480_000,
      waitingForServer: false,
      difference: 20_000,
      counts: [],
    });
    expect(await shiftReport(dbClient, "nope")).toBeNull();
  });

  it("an open shift carries the running figure and waits for nothing", async () => {
    const shift = await open(300_000);
    expect(await shiftReport(dbClient, shift.id)).toMatchObject({
      status: "OPEN",
      expected: 300_000,
      counted: null,
      difference: null,
      waitingForServer: false,
    });
  });
});

describe("printing the shift sheet", () => {
  const englishTables = new Translator(stringTables, "en", "en");
  const english: Parameters<typeof printShiftSheet>[2] = (k, v) => englishTables.t(k, v);
  const vietnamese = new Translator(stringTables, "vi", "en");

  it("says so when no printer is set up, and when the shift is unknown", async () => {
    const shift = await open();
    expect(await printShiftSheet(dbClient, shift.id, english)).toEqual({ status: "NO_PRINTER" });
    await savePrinterConfig(dbClient, { target: printer.target, paper: "80mm", mode: "text" });
    expect(await printShiftSheet(dbClient, "nope", english)).toMatchObject({ status: "FAILED", code: "NO_SHIFT" });
  });

  it("prints the closed shift in the chosen language, with the counts, moves and the not-confirmed line", async () => {
    const shift = await open(1_000_000);
    await recordCashMove(dbClient, {
      type: "CASH_OUT",
      amount: 400_000,
      reason: "Nộp ngân hàng",
      memberId: "m1",
      memberName: "Lan",
    });
    await close({ countedCash: 590_000, counts: { "500000": 1, "50000": 1, "20000": 2 }, note: "thiếu 10 nghìn" });
    await savePrinterConfig(dbClient, { target: printer.target, paper: "80mm", mode: "text" });

    expect(await printShiftSheet(dbClient, shift.id, (k, v) => vietnamese.t(k, v))).toEqual({ status: "PRINTED" });
    const [bytes] = await printer.waitForJobs(1);
    const lines = receiptTextLines(bytes!).filter((l) => l.trim() !== "");
    const text = lines.join("\n");
    expect(text).toContain("Tạp hóa Minh An");
    expect(text).toContain("TỜ CHỐT CA");
    expect(text).toMatch(/Mở ca lúc\s+02\/03\/2026 08:00/);
    expect(text).toMatch(/Rút tiền ra\s+-400\.000/);
    expect(text).toMatch(/Dự kiến \(máy này\)\s+600\.000/);
    expect(text).toMatch(/ {2}500\.000 × 1\s+500\.000/);
    expect(text).toMatch(/ {2}20\.000 × 2\s+40\.000/);
    expect(text).toMatch(/Chênh lệch\s+-10\.000/);
    expect(text).toContain("Chưa đối chiếu với máy chủ");
    expect(text).toMatch(/Nộp ngân hàng\s+-400\.000/);
    expect(text).toContain("thiếu 10 nghìn");
    expect(text).not.toMatch(/Thu nợ|Nộp tiền vào|Hoàn tiền/);
  });

  it("prints a closed shift with the figures it was closed with, after a sale of it is cancelled", async () => {
    const shift = await open(1_000_000);
    const sell = (unitPrice: number, at: string) =>
      sellTestCart(dbClient, testCart([testLine({ name: "Bia Sài Gòn thùng", unitPrice })]), {
        tendered: 100_000,
        now: new Date(at),
      });
    await sell(50_000, "2026-03-02T02:00:00.000Z");
    const voidedInShift = await sell(30_000, "2026-03-02T03:00:00.000Z");
    const voidedAfter = await sell(79_000, "2026-03-02T04:00:00.000Z");
    const cancel = (orderId: string, at: string) =>
      cancelOrder(dbClient, { orderId, reason: "Khách đổi ý", actor: { memberId: "m1" }, now: new Date(at) });
    await cancel(voidedInShift.orderId, "2026-03-02T05:00:00.000Z");
    await close({ countedCash: 1_129_000 });
    await savePrinterConfig(dbClient, { target: printer.target, paper: "80mm", mode: "text" });
    const sheet = async () => {
      printer.jobs.length = 0;
      expect(await printShiftSheet(dbClient, shift.id, english)).toEqual({ status: "PRINTED" });
      const [bytes] = await printer.waitForJobs(1);
      return receiptTextLines(bytes!).filter((l) => /Cash sales|Expected|Difference/.test(l));
    };
    const asClosed = [
      expect.stringMatching(/^Cash sales \(2 orders\)\s+129\.000$/),
      expect.stringMatching(/^Expected \(this machine\)\s+1\.129\.000$/),
      expect.stringMatching(/^Difference\s+0$/),
    ];
    expect(await sheet()).toEqual(asClosed);
    const report = await shiftReport(dbClient, shift.id);

    // With no shift open the cashier is warned the money is outside every shift's figures, then cancels.
    expect(await prepareCancel(dbClient, voidedAfter.orderId)).toMatchObject({
      otherShift: true,
      cashToReturn: 79_000,
    });
    await cancel(voidedAfter.orderId, "2026-03-02T11:00:00.000Z");
    expect(await sheet()).toEqual(asClosed);
    expect(await shiftReport(dbClient, shift.id)).toEqual(report);

    // The next shift knows nothing of the earlier shift's sales.
    const next = await open(1_129_000);
    expect(await shiftReport(dbClient, next.id)).toMatchObject({
      summary: { orderCount: 0, salesCash: 0, expectedCash: 1_129_000 },
    });
  });

  it("reports a printer that is out of paper without throwing", async () => {
    const shift = await open();
    await savePrinterConfig(dbClient, { target: printer.target, paper: "80mm", mode: "text" });
    printer.status = statusBytes.PAPER_OUT;
    expect(await printShiftSheet(dbClient, shift.id, english)).toMatchObject({
      status: "FAILED",
      code: "PRINTER_PAPER_OUT",
    });
  });
});
