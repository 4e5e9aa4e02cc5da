import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { HeadlessHost, installNodeBridge } from "../../e2e/support/headless";
import { TestPrinter, receiptTextLines, statusBytes } from "../../e2e/browser/receipt-printer";
import { dbClient, migrations, runMigrations } from "../data";
import { DrawerError, listDrawerOpens, openCashDrawer, savePrinterConfig, vietQrPayload } from "../devices";
import type { PrinterConfig } from "../devices";
import { openShift } from "../cash";
import { cancelOrder, createReturn, returnableLines } from "../orders";
import { completeSale, completeSaleWithRows } from "./completion";
import { cashPayment, nonCashPayment } from "./payments";
import { priceCart } from "./pricing";
import {
  lastCompletedOrderId,
  loadReceiptData,
  loadReceiptStore,
  printReceipt,
  printSoldReceipt,
  soldReceiptData,
} from "./receipts";
import { testCart, testCustomer, testLine } from "./testCarts";
import { formatAmount, formatReceiptDateTime } from "../strings";
import { pairedStore, testBranch, wipeStore } from "../../e2e/support/testStore";

let host: HeadlessHost;
let remove: () => void;
let printer: TestPrinter;

beforeAll(async () => {
  host = HeadlessHost.start();
  remove = installNodeBridge(host);
  await runMigrations(dbClient, migrations);
  printer = await TestPrinter.start();
});

afterAll(async () => {
  remove();
  await host.stop();
  await printer.close();
});

const q = (sql: string, params: (string | number)[] = []) => dbClient.query(sql, params);
const pricing = { storeAllowsNegativeStock: false, canDiscount: true };
const cashier = { memberId: "m1", name: "Minh" };
const manager = { memberId: "m2", displayName: "Chị Hai", isOwner: false, permissions: ["cash.session.manage"] };
const kick = [27, 64, 27, 112, 0, 25, 250];
const tail = (bytes: Uint8Array, n: number) => Array.from(bytes.slice(-n));
const config = (): PrinterConfig => ({ target: printer.target, paper: "80mm", mode: "text" });

beforeEach(async () => {
  await dbClient.transaction([
    ...wipeStore(),
    { sql: "DELETE FROM drawer_opens" },
    { sql: "DELETE FROM store_profile" },
    { sql: "DELETE FROM bank_accounts" },
    ...pairedStore({ loyalty: false }),
    {
      sql: "INSERT INTO store_profile (id, name, address, contact_phone) VALUES ('s', 'Tạp hóa Ông Ổn', '12 Lê Lợi', '0901')",
    },
    {
      sql: `INSERT INTO bank_accounts (id, bank_bin, account_number, account_name, is_default) VALUES
              ('a1', '970415', '111', 'A', 0), ('a2', '970400', '0987654321', 'B', 1)`,
    },
  ]);
  await openShift(dbClient, { memberId: "m1", branchId: testBranch, deviceId: "dev-1" });
  await savePrinterConfig(dbClient, config());
  printer.status = statusBytes.READY;
  printer.jobs.length = 0;
});

/** A cash sale of 137,000 paid with 200,000. */
async function cashSale() {
  const priced = priceCart(testCart([testLine({ name: "Sữa tươi Đà Lạt", unitPrice: 137_000 })]), pricing);
  return completeSale(dbClient, {
    priced,
    payments: [cashPayment("p1", 200_000, priced.total)!],
    customer: null,
    cashier,
  });
}

describe("printing a sale's receipt", () => {
  it("prints the stored cash sale in fixed Vietnamese and opens the drawer last", async () => {
    const sale = await cashSale();
    expect(await printReceipt(dbClient, sale.orderId, { openDrawer: true })).toEqual({
      status: "PRINTED",
      drawerOpened: true,
    });
    const [job] = await printer.waitForJobs(1);
    expect(tail(job!, 12)).toEqual([27, 100, 3, 29, 86, 66, 3, 27, 112, 0, 25, 250]);
    const lines = receiptTextLines(job!);
    const padded = (left: string, right: string) => left + " ".repeat(48 - left.length - right.length) + right;
    expect(lines).toEqual(
      expect.arrayContaining([
        "Tạp hóa Ông Ổn",
        "ĐT: 0901",
        "HÓA ĐƠN BÁN HÀNG",
        `Số: ${sale.orderNo}`,
        padded("Thu ngân", "Minh"),
        padded("Sữa tươi Đà Lạt", "137.000"),
        "  1 cái × 137.000",
        padded("TỔNG CỘNG", "137.000"),
        padded("Tiền mặt", "200.000"),
        padded("Tiền thừa", "63.000"),
      ]),
    );
    expect(lines.join("\n")).not.toContain("Khách hàng");
    expect(await lastCompletedOrderId(dbClient)).toBe(sale.orderId);
  });

  it("never sends the pulse on a copy, nor for a sale without cash", async () => {
    const sale = await cashSale();
    expect(await printReceipt(dbClient, sale.orderId, { copy: true, openDrawer: true })).toEqual({
      status: "PRINTED",
      drawerOpened: false,
    });
    const priced = priceCart(testCart([testLine({ unitPrice: 50_000 })]), pricing);
    const transfer = await completeSale(dbClient, {
      priced,
      payments: [nonCashPayment("p2", "BANK_TRANSFER", 50_000, priced.total, { bankAccountId: "a2" })!],
      customer: null,
      cashier,
    });
    expect(await printReceipt(dbClient, transfer.orderId, { openDrawer: true })).toEqual({
      status: "PRINTED",
      drawerOpened: false,
    });
    const jobs = await printer.waitForJobs(2);
    expect(receiptTextLines(jobs[0]!)).toContain("HÓA ĐƠN BÁN HÀNG — BẢN SAO");
    for (const job of jobs) expect(tail(job, 4)).toEqual([29, 86, 66, 3]);
  });

  it("on a printer out of paper opens the drawer alone, fails the print and keeps the sale", async () => {
    const sale = await cashSale();
    printer.status = statusBytes.PAPER_OUT;
    expect(await printReceipt(dbClient, sale.orderId, { openDrawer: true })).toEqual({
      status: "FAILED",
      code: "PRINTER_PAPER_OUT",
      message: "the printer says: PAPER_OUT",
    });
    expect((await printer.waitForJobs(1)).map((job) => Array.from(job))).toEqual([kick]);
    expect(await q("SELECT order_no, status FROM sales_orders")).toEqual([
      { order_no: sale.orderNo, status: "COMPLETED" },
    ]);

    printer.status = statusBytes.READY;
    expect(await printReceipt(dbClient, sale.orderId, { openDrawer: true })).toMatchObject({ status: "PRINTED" });
  });

  it("prints a transfer QR for what a customer still owes, and no barcode when the template says so", async () => {
    await q(`UPDATE tenant_settings SET receipt_template = '{"show_barcode":false,"footer":"Hẹn gặp lại"}'`);
    const priced = priceCart(testCart([testLine({ unitPrice: 100_000 })], { customer: testCustomer() }), pricing);
    const sale = await completeSale(dbClient, {
      priced,
      payments: [cashPayment("p3", 60_000, priced.total)!],
      customer: { id: "c1", name: "Chị Lan" },
      cashier,
    });
    expect(await printReceipt(dbClient, sale.orderId)).toEqual({ status: "PRINTED", drawerOpened: false });
    const [job] = await printer.waitForJobs(1);
    const payload = vietQrPayload({ bin: "970400", accountNumber: "0987654321", amount: 40_000, note: sale.orderNo });
    const stored = [29, 40, 107, (payload.length + 3) & 0xff, (payload.length + 3) >> 8, 49, 80, 48];
    expect(Buffer.from(job!).includes(Buffer.from([...stored, ...Buffer.from(payload)]))).toBe(true);
    expect(Buffer.from(job!).includes(Buffer.from([29, 107, 73]))).toBe(false);
    const lines = receiptTextLines(job!);
    expect(lines).toContain("Quét mã để thanh toán 40.000 ₫ còn lại");
    expect(lines).toContain("Hẹn gặp lại");
    expect(lines.some((l) => l.startsWith("Ghi nợ đơn này") && l.endsWith("40.000"))).toBe(true);
    expect(lines.some((l) => l.startsWith("Khách hàng") && l.endsWith("Chị Lan"))).toBe(true);
  });

  it("reads an unreadable template as the empty one and prints the barcode", async () => {
    await q("UPDATE tenant_settings SET receipt_template = '\"x\"'");
    const sale = await cashSale();
    const data = await loadReceiptData(dbClient, sale.orderId);
    expect(data?.model).toMatchObject({ address: "12 Lê Lợi", phone: "0901", cashier: "Minh" });
    expect(data?.model.barcode).toBe(sale.orderNo.split("-").slice(1).join(""));
  });

  it("reports a missing printer or order without failing", async () => {
    expect(await printReceipt(dbClient, "no-such-order")).toEqual({
      status: "FAILED",
      code: "NO_ORDER",
      message: "the order is not on this machine",
    });
    await savePrinterConfig(dbClient, null);
    expect(await printReceipt(dbClient, "no-such-order")).toEqual({ status: "NO_PRINTER" });
  });
});

/** The payload of each QR code a text-mode receipt stores in the printer. */
function qrPayloads(bytes: Uint8Array): string[] {
  const found: string[] = [];
  for (let i = 0; i + 8 <= bytes.length; i++) {
    const head = [29, 40, 107, -1, -1, 49, 80, 48];
    if (!head.every((b, k) => b < 0 || bytes[i + k] === b)) continue;
    const length = bytes[i + 3]! + 256 * bytes[i + 4]! - 3;
    found.push(String.fromCharCode(...bytes.subarray(i + 8, i + 8 + length)));
  }
  return found;
}

/** A VietQR payload's top-level fields, by id. */
function qrFields(payload: string): Record<string, string> {
  const fields: Record<string, string> = {};
  for (let i = 0; i < payload.length;) {
    const length = Number(payload.slice(i + 2, i + 4));
    fields[payload.slice(i, i + 2)] = payload.slice(i + 4, i + 4 + length);
    i += 4 + length;
  }
  return fields;
}

describe("a copy of a sale after its returns or its cancellation", () => {
  const lan = { id: "c1", name: "Chị Lan" };
  const pairOf = (lines: string[], left: string) =>
    lines.filter((l) => l.startsWith(left)).map((l) => l.slice(left.length).trim());

  /** A sale of 90,000 in two lines, paid `paid` in cash; on credit for the rest when there is a customer. */
  let sales = 0;
  async function saleOf(paid: number, customer: typeof lan | null) {
    sales += 1;
    const lines = [
      testLine({ name: "Dầu ăn Tường An 1L", unitPrice: 45_000 }),
      testLine({ name: "Nước mắm Nam Ngư", unitPrice: 45_000 }),
    ];
    const priced = priceCart(testCart(lines, customer ? { customer: testCustomer() } : {}), pricing);
    const sale = await completeSale(dbClient, {
      priced,
      payments: [cashPayment(`sale-${sales}`, paid, priced.total)!],
      customer,
      cashier,
    });
    return { ...sale, items: await returnableLines(dbClient, sale.orderId) };
  }

  async function copyOf(orderId: string) {
    printer.jobs.length = 0;
    expect(await printReceipt(dbClient, orderId, { copy: true })).toMatchObject({ status: "PRINTED" });
    const [job] = await printer.waitForJobs(1);
    const lines = receiptTextLines(job!);
    const [payload, ...more] = qrPayloads(job!);
    expect(more).toEqual([]);
    const qr = payload && qrFields(payload);
    return {
      lines,
      owed: pairOf(lines, "Ghi nợ đơn này"),
      stillOwed: pairOf(lines, "Còn nợ đơn này"),
      offDebt: pairOf(lines, "Trừ vào nợ đơn này"),
      handedBack: pairOf(lines, "Hoàn lại khách"),
      qr: qr ? { amount: qr["54"], note: qrFields(qr["62"]!)["08"] } : null,
      caption: lines.filter((l) => l.startsWith("Quét mã")),
    };
  }

  it.each([
    {
      name: "a credit sale",
      paid: 40_000,
      customer: lan,
      returned: null,
      expected: { owed: ["50.000"], stillOwed: [], offDebt: [], handedBack: [], qr: "50000" },
    },
    {
      name: "a return taken off the debt",
      paid: 40_000,
      customer: lan,
      returned: { refunds: [] },
      expected: { owed: [], stillOwed: ["5.000"], offDebt: ["-45.000"], handedBack: ["0"], qr: "5000" },
    },
    {
      name: "a cash return on a sale paid in full",
      paid: 90_000,
      customer: lan,
      returned: { refunds: [{ method: "CASH" as const, amount: 45_000 }] },
      expected: { owed: [], stillOwed: [], offDebt: [], handedBack: ["-45.000"], qr: null },
    },
    {
      name: "a sale paid in full",
      paid: 100_000,
      customer: null,
      returned: null,
      expected: { owed: [], stillOwed: [], offDebt: [], handedBack: [], qr: null },
    },
  ])("prints what $name still owes and asks only that by QR", async ({ paid, customer, returned, expected }) => {
    const sale = await saleOf(paid, customer);
    if (returned) {
      await createReturn(dbClient, {
        orderId: sale.orderId,
        selections: [{ itemId: sale.items[0]!.itemId, quantityMilli: 1000 }],
        refunds: returned.refunds,
        actor: cashier,
      });
    }
    const copy = await copyOf(sale.orderId);
    expect(copy).toMatchObject({
      owed: expected.owed,
      stillOwed: expected.stillOwed,
      offDebt: expected.offDebt,
      handedBack: expected.handedBack,
    });
    if (expected.qr === null) {
      expect(copy.qr).toBeNull();
      expect(copy.caption).toEqual([]);
    } else {
      expect(copy.qr).toEqual({ amount: expected.qr, note: sale.orderNo.replaceAll("-", "") });
      expect(copy.caption).toEqual([`Quét mã để thanh toán ${formatAmount(Number(expected.qr))} ₫ còn lại`]);
    }
  });

  it("asks nothing once returns have cleared the sale's debt, and hands back only the rest", async () => {
    const sale = await saleOf(40_000, lan);
    await createReturn(dbClient, {
      orderId: sale.orderId,
      selections: sale.items.map((item) => ({ itemId: item.itemId, quantityMilli: 1000 })),
      refunds: [{ method: "CASH", amount: 40_000 }],
      actor: cashier,
    });
    const copy = await copyOf(sale.orderId);
    expect(copy).toMatchObject({ owed: [], stillOwed: [], offDebt: ["-50.000"], handedBack: ["-40.000"], qr: null });
    expect(pairOf(copy.lines, "Giá trị đơn sau trả hàng")).toEqual(["0"]);
  });

  it("marks a cancelled sale's copy with when and why, and asks no debt of it", async () => {
    const cash = await cashSale();
    const credit = await saleOf(40_000, lan);
    const now = new Date(Date.now() + 60_000);
    for (const orderId of [cash.orderId, credit.orderId])
      await cancelOrder(dbClient, { orderId, reason: "Khách đổi ý", actor: { memberId: "m1" }, now });

    for (const { orderId, orderNo } of [cash, credit]) {
      const copy = await copyOf(orderId);
      const title = copy.lines.indexOf("HÓA ĐƠN BÁN HÀNG — BẢN SAO");
      expect(copy.lines.slice(title + 1, title + 6)).toEqual([
        `Số: ${orderNo}`,
        expect.stringMatching(/^\d\d\/\d\d\/\d{4} \d\d:\d\d$/),
        "ĐƠN ĐÃ HỦY",
        `Đã hủy lúc ${formatReceiptDateTime("Asia/Ho_Chi_Minh", now.toISOString())}`,
        "Lý do: Khách đổi ý",
      ]);
      expect(copy).toMatchObject({ owed: [], stillOwed: [], qr: null, caption: [] });
    }
    const first = await copyOf(cash.orderId);
    expect(pairOf(first.lines, "Tiền mặt")).toEqual(["200.000"]);
  });
});

describe("opening the cash drawer", () => {
  it("logs each opening with its reason cut to 200 characters", async () => {
    await openCashDrawer(dbClient, { source: "MANUAL", session: manager, reason: `  ${"x".repeat(250)} ` });
    expect((await printer.waitForJobs(1)).map((job) => Array.from(job))).toEqual([kick]);
    const rows = await q(
      "SELECT member_id, member_name, reason, source, ok, error, approved_by_name FROM drawer_opens",
    );
    expect(rows).toEqual([
      {
        member_id: "m2",
        member_name: "Chị Hai",
        reason: "x".repeat(200),
        source: "MANUAL",
        ok: 1,
        error: null,
        approved_by_name: null,
      },
    ]);
  });

  it("needs a manager's approval for a cashier, and logs nothing when refused", async () => {
    const session = { memberId: "m1", displayName: "Minh", isOwner: false, permissions: ["sale.create"] };
    const refused = await openCashDrawer(dbClient, { source: "MANUAL", session }).catch((e: unknown) => e);
    expect(refused).toBeInstanceOf(DrawerError);
    expect(refused).toMatchObject({ code: "NOT_ALLOWED" });
    expect(await q("SELECT * FROM drawer_opens")).toEqual([]);

    await openCashDrawer(dbClient, { source: "MANUAL", session, approver: { id: "m2", name: "Chị Hai" }, reason: " " });
    expect(await q("SELECT member_id, reason, approved_by_member_id, approved_by_name FROM drawer_opens")).toEqual([
      { member_id: "m1", reason: null, approved_by_member_id: "m2", approved_by_name: "Chị Hai" },
    ]);
  });

  it("logs a failed opening with the print code, then raises it", async () => {
    const gone = await TestPrinter.start();
    const unreachable: PrinterConfig = { target: gone.target, paper: "58mm", mode: "text", drawerPin: 1 };
    await gone.close();
    const failure = await openCashDrawer(dbClient, { source: "TEST", session: manager, config: unreachable }).catch(
      (e: unknown) => e,
    );
    expect(failure).toMatchObject({ name: "DrawerError", code: "FAILED", printCode: "PRINT_UNREACHABLE" });
    expect((failure as Error).message).toMatch(/^FAILED\/PRINT_UNREACHABLE: PRINT_UNREACHABLE: 127\.0\.0\.1:\d+: /);
    await openCashDrawer(dbClient, { source: "TEST", session: manager, config: { ...config(), drawerPin: 1 } });
    expect(Array.from((await printer.waitForJobs(1))[0]!)).toEqual([27, 64, 27, 112, 1, 25, 250]);
    const opens = await listDrawerOpens(dbClient);
    expect(opens.map(({ source, ok, error, memberName }) => ({ source, ok, error, memberName }))).toEqual([
      { source: "TEST", ok: true, error: null, memberName: "Chị Hai" },
      { source: "TEST", ok: false, error: "PRINT_UNREACHABLE", memberName: "Chị Hai" },
    ]);
  });

  it("refuses without a printer and logs nothing", async () => {
    await savePrinterConfig(dbClient, null);
    await expect(openCashDrawer(dbClient, { source: "TEST", session: manager })).rejects.toMatchObject({
      code: "NO_PRINTER",
    });
    expect(await listDrawerOpens(dbClient)).toEqual([]);
  });
});

describe("the first receipt of a sale, with the store read ahead", () => {
  const discounted = () =>
    priceCart(
      testCart(
        [
          testLine({
            name: "Gạo thơm",
            unitName: "kg",
            quantityMilli: 1500,
            unitPrice: 24_000,
            discount: { kind: "amount", value: 2000 },
          }),
          testLine({ name: "Nước mắm", unitName: "", unitPrice: 31_000 }),
        ],
        { orderDiscount: { kind: "amount", value: 1000 } },
      ),
      pricing,
    );

  it.each([
    ["cash with change", undefined, (total: number) => [cashPayment("p1", 200_000, total)!]],
    [
      "a transfer and the rest in cash",
      `{"show_cashier":false,"footer":"Hẹn gặp lại"}`,
      (total: number) => [
        nonCashPayment("p1", "BANK_TRANSFER", 20_000, total, { bankAccountId: "a2", reference: "FT1" })!,
        cashPayment("p2", 100_000, total - 20_000)!,
      ],
    ],
    [
      "a card payment, no address and no barcode",
      `{"show_address":false,"show_barcode":false}`,
      (total: number) => [nonCashPayment("p1", "OTHER", total, total)!],
    ],
  ])("is the receipt read back from the stored order: %s", async (_name, template, pay) => {
    if (template) await q("UPDATE tenant_settings SET receipt_template = ?", [template]);
    const priced = discounted();
    const { result, sold } = await completeSaleWithRows(dbClient, {
      priced,
      payments: pay(priced.total),
      customer: null,
      cashier,
    });
    expect(soldReceiptData(sold, await loadReceiptStore(dbClient))).toEqual(
      await loadReceiptData(dbClient, result.orderId),
    );
  });

  it("prints the same bytes as a receipt read after the sale, the drawer alone on a printer with a problem", async () => {
    const priced = discounted();
    const { result, sold } = await completeSaleWithRows(dbClient, {
      priced,
      payments: [cashPayment("p1", 100_000, priced.total)!],
      customer: null,
      cashier,
    });
    const store = await loadReceiptStore(dbClient);
    expect(await printSoldReceipt(dbClient, result.orderId, sold, { store, problem: undefined })).toEqual({
      status: "PRINTED",
      drawerOpened: true,
    });
    expect(await printReceipt(dbClient, result.orderId, { openDrawer: true })).toEqual({
      status: "PRINTED",
      drawerOpened: true,
    });
    expect(await printSoldReceipt(dbClient, result.orderId, sold, { store, problem: "PAPER_OUT" })).toEqual({
      status: "FAILED",
      code: "PRINTER_PAPER_OUT",
      message: "the printer says: PAPER_OUT",
    });
    const [ahead, after, alone] = await printer.waitForJobs(3);
    expect(Array.from(ahead!)).toEqual(Array.from(after!));
    expect(Array.from(alone!)).toEqual(kick);
  });

  it("reads the customer's balances after a credit sale, and says so without a printer", async () => {
    const priced = priceCart(testCart([testLine({ unitPrice: 100_000 })], { customer: testCustomer() }), pricing);
    const { result, sold } = await completeSaleWithRows(dbClient, {
      priced,
      payments: [cashPayment("p3", 60_000, priced.total)!],
      customer: { id: "c1", name: "Chị Lan" },
      cashier,
    });
    const store = await loadReceiptStore(dbClient);
    expect(soldReceiptData(sold, store)).toBeNull();
    expect(await printSoldReceipt(dbClient, result.orderId, sold, { store, problem: undefined })).toEqual({
      status: "PRINTED",
      drawerOpened: true,
    });
    const lines = receiptTextLines((await printer.waitForJobs(1))[0]!);
    expect(lines.some((l) => l.startsWith("Ghi nợ đơn này") && l.endsWith("40.000"))).toBe(true);
    await savePrinterConfig(dbClient, null);
    expect(
      await printSoldReceipt(dbClient, result.orderId, sold, {
        store: await loadReceiptStore(dbClient),
        problem: undefined,
      }),
    ).toEqual({
      status: "NO_PRINTER",
    });
  });
});
