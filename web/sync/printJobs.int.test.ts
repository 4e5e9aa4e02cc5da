import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { receiptTextLines, statusBytes, TestPrinter } from "../../e2e/browser/receipt-printer";
import { startPairedTill, type PairedTill } from "../../fixtures/store-server/till";
import { dbClient } from "../data";
import { loadPrinterConfig, PrintCommandError, printErrorKey, printWhenReady, savePrinterConfig } from "../devices";
import type { PrinterConfig } from "../devices";
import { formatReceiptDateTime, parseReceiptTemplate, receiptBytes } from "../selling";
import { ApiClient, secrets } from "./api";
import { ClockSkewSampler, Reachability } from "./apiState";
import { recentPrintJobs, runPrintJobs, type PrintJobPrinter } from "./printJobs";
import { pushLoop } from "./push";
import { raiseNextDeviceSeqStatement, syncStateStatement } from "./syncState";
import { httpTransport } from "./transport";

let till: PairedTill;
let printer: TestPrinter;

// As the frame lends it to the provider.
const receiptPrinter: PrintJobPrinter<PrinterConfig> = {
  loadConfig: loadPrinterConfig,
  async print(config, receipt) {
    await printWhenReady(config.target, receiptBytes(receipt, config, { openDrawer: false }));
  },
  failureKey: (error) => (error instanceof PrintCommandError ? printErrorKey(error.code) : null),
};
const printJobReceipts = { formatDateTime: formatReceiptDateTime, parseTemplate: parseReceiptTemplate };

beforeAll(async () => {
  till = await startPairedTill();
  printer = await TestPrinter.start();
  await dbClient.transaction([
    raiseNextDeviceSeqStatement(1),
    syncStateStatement("device_id", till.device.id),
    syncStateStatement("branch_id", "b1"),
    {
      sql:
        "INSERT INTO tenant_members (id, role_id, display_name, is_owner, status) VALUES " +
        "('m-cashier', 'r1', 'An', 0, 'ACTIVE'), ('m-owner', 'r1', 'Bình', 1, 'ACTIVE'), ('m-gone', 'r1', 'Cúc', 1, 'DISABLED')",
    },
    {
      sql: "INSERT INTO store_profile (id, name, address, contact_phone) VALUES ('s1', 'Tạp hoá Minh An', '12 Lê Lợi', '0901')",
    },
    { sql: "INSERT INTO tenant_settings (tenant_id, order_prefix) VALUES ('t1', 'HD')" },
  ]);
}, 30_000);

afterAll(async () => {
  await printer?.close();
  await till?.stop();
});

beforeEach(async () => {
  printer.jobs.length = 0;
  printer.status = statusBytes.READY;
  await savePrinterConfig(dbClient, { target: printer.target, paper: "80mm", mode: "text" });
  await dbClient.transaction([
    { sql: "DELETE FROM print_jobs" },
    { sql: "UPDATE sync_outbox SET status = 'ACKNOWLEDGED'" },
    { sql: "DELETE FROM sync_outbox" },
  ]);
});

const order = (no: string, extra: Record<string, unknown> = {}) => ({
  order_no: no,
  total: "55000.00",
  subtotal: "60000.00",
  discount_total: "5000.00",
  paid_total: "100000.00",
  change_amount: "45000.00",
  occurred_at: "2026-12-15T03:04:00.000Z",
  cashier: { name: "Lan" },
  items: [{ product_name: "Mì tôm", unit_name: "gói", quantity: "3", unit_price: "20000", line_total: "60000" }],
  payments: [{ method: "CASH", amount: "55000", direction: "IN", status: "COMPLETED" }],
  ...extra,
});

let created = 0;
async function addJob(fields: { id: string; device?: string; type?: string; payload?: unknown; result?: string }) {
  created += 1;
  await dbClient.transaction([
    {
      sql:
        "INSERT INTO print_jobs (id, branch_id, device_id, type, payload, status, created_at, result) " +
        "VALUES (?, 'b1', ?, ?, ?, 'PENDING', ?, ?)",
      params: [
        fields.id,
        fields.device ?? till.device.id,
        fields.type ?? "RECEIPT",
        typeof fields.payload === "string" ? fields.payload : JSON.stringify(fields.payload ?? order(fields.id)),
        new Date(Date.UTC(2026, 11, 15, 1, 0, created)).toISOString(),
        fields.result ?? null,
      ],
    },
  ]);
}

const run = () =>
  runPrintJobs({
    db: dbClient,
    actorMemberId: () => null,
    receipts: printJobReceipts,
    printer: receiptPrinter as PrintJobPrinter,
  });

async function job(id: string) {
  const [row] = await dbClient.query<{ status: string; result: string | null; done_at: string | null }>(
    "SELECT status, result, done_at FROM print_jobs WHERE id = ?",
    [id],
  );
  return row;
}

const acks = () =>
  dbClient.query<{ entity_id: string; actor_member_id: string; branch_id: string; payload: string }>(
    "SELECT entity_id, actor_member_id, branch_id, payload FROM sync_outbox WHERE event_type = 'PRINT_JOB_ACKED' ORDER BY device_seq",
  );

describe("print jobs from the website", () => {
  it("prints a receipt job at the printer without opening the drawer, and the server gets its acknowledgement", async () => {
    await addJob({ id: "HD-1", payload: order("HD-WEB-1") });
    expect(await run()).toEqual({ done: 1, failed: 0 });
    const [bytes] = await printer.waitForJobs(1);
    const text = receiptTextLines(bytes!).join("\n");
    expect(text).toContain("HÓA ĐƠN BÁN HÀNG");
    expect(text).not.toContain("BẢN SAO");
    expect(text).toContain("HD-WEB-1");
    expect(text).toContain("Tạp hoá Minh An");
    expect(text).toContain("Tiền mặt");
    // ESC p is the drawer pulse.
    expect(Buffer.from(bytes!).includes(Buffer.from([0x1b, 0x70]))).toBe(false);
    expect(await job("HD-1")).toMatchObject({ status: "DONE", result: "DONE" });
    const [ack] = await acks();
    expect(ack).toMatchObject({ entity_id: "HD-1", actor_member_id: "m-owner", branch_id: "b1" });
    expect(JSON.parse(ack!.payload)).toEqual({ print_job_id: "HD-1", status: "DONE" });

    const api = new ApiClient({
      transport: httpTransport,
      secrets,
      reachability: new Reachability(true),
      clockSkewSampler: new ClockSkewSampler(),
    });
    const push = pushLoop({ db: dbClient, api, isOnline: () => true, setTimer: () => null });
    await push.run();
    const sent = [...till.server.store.pushed.values()].map((p) => p.event);
    expect(sent.find((e) => e.event_type === "PRINT_JOB_ACKED")?.entity_id).toBe("HD-1");
  });

  it("prints 25 jobs as 20 then 5 in creation order and leaves another till's jobs alone", async () => {
    for (let i = 1; i <= 25; i++) await addJob({ id: `J${String(i).padStart(2, "0")}`, payload: order(`N${i}`) });
    await addJob({ id: "OTHER", device: "dev-other" });
    expect(await run()).toEqual({ done: 20, failed: 0 });
    expect(await run()).toEqual({ done: 5, failed: 0 });
    expect(await run()).toEqual({ done: 0, failed: 0 });
    const printed = (await printer.waitForJobs(25)).map((b) => receiptTextLines(b).find((l) => /\bN\d+\b/.test(l)));
    expect(printed.map((l) => l!.match(/N(\d+)/)![1])).toEqual(Array.from({ length: 25 }, (_, i) => String(i + 1)));
    expect(await job("OTHER")).toMatchObject({ status: "PENDING", result: null, done_at: null });
    expect((await acks()).map((a) => a.entity_id)).not.toContain("OTHER");
  });

  it.each([
    ["a job that is not a receipt", { type: "LABEL" }, "Quầy này chưa in được loại lệnh này."],
    ["a payload that is a list", { payload: "[1, 2]" }, "Dữ liệu lệnh in không hợp lệ."],
    ["a payload without an order", { payload: { order_no: 5, items: [] } }, "Dữ liệu lệnh in không hợp lệ."],
  ])("fails %s with its Vietnamese reason and one acknowledgement", async (_name, fields, reason) => {
    await addJob({ id: "BAD", ...fields });
    expect(await run()).toEqual({ done: 0, failed: 1 });
    expect(await job("BAD")).toMatchObject({ status: "FAILED", result: reason });
    const list = await acks();
    expect(list).toHaveLength(1);
    expect(JSON.parse(list[0]!.payload)).toEqual({ print_job_id: "BAD", status: "FAILED", error: reason });
    expect(printer.jobs).toHaveLength(0);
  });

  it("fails a job on a printer out of paper with the paper-out text, and without a printer with its own", async () => {
    printer.status = statusBytes.PAPER_OUT;
    await addJob({ id: "P1" });
    expect(await run()).toEqual({ done: 0, failed: 1 });
    const paperOut = (await job("P1"))!.result;
    expect(paperOut).toMatch(/giấy/i);
    await savePrinterConfig(dbClient, null);
    await addJob({ id: "P2" });
    await run();
    expect((await job("P2"))!.result).toBe("Quầy này chưa cài máy in.");
    expect(printer.jobs).toHaveLength(0);
  });

  it("reports a job left printing by a closed app as interrupted and never prints it again", async () => {
    await addJob({ id: "CRASH", result: "PRINTING" });
    expect(await run()).toEqual({ done: 0, failed: 1 });
    expect(await job("CRASH")).toMatchObject({
      status: "FAILED",
      result: "Ứng dụng bị tắt giữa lúc đang in nên không rõ đã in chưa. Hãy kiểm tra máy in rồi in lại nếu cần.",
    });
    await run();
    expect(printer.jobs).toHaveLength(0);
    expect(await acks()).toHaveLength(1);
  });

  it("prints quantities as the till's own receipts do, with a decimal comma and no mark between thousands", async () => {
    const item = (name: string, quantity: string) => ({
      product_name: name,
      unit_name: "kg",
      quantity,
      unit_price: "20000",
      line_total: "17000",
    });
    await addJob({
      id: "Q1",
      payload: order("HD-WEB-Q", { items: [item("Cam sành", "0.85"), item("Gạo ST25", "1250.5"), item("Muối", "2000")] }),
    });
    expect(await run()).toEqual({ done: 1, failed: 0 });
    const lines = receiptTextLines((await printer.waitForJobs(1))[0]!);
    const quantityOf = (name: string) => lines[lines.findIndex((l) => l.includes(name)) + 1]!.trim();
    expect(quantityOf("Cam sành")).toMatch(/^0,85 kg × 20\.000/);
    expect(quantityOf("Gạo ST25")).toMatch(/^1250,5 kg × 20\.000/);
    expect(quantityOf("Muối")).toMatch(/^2000 kg × 20\.000/);
  });

  it("labels a payment method it does not know by its own code, even one named like an object's property", async () => {
    const payments = [
      { method: "constructor", amount: "30000", status: "COMPLETED" },
      { method: "CASH", amount: "25000", status: "COMPLETED" },
    ];
    await addJob({ id: "M1", payload: order("HD-WEB-M", { payments }) });
    expect(await run()).toEqual({ done: 1, failed: 0 });
    const text = receiptTextLines((await printer.waitForJobs(1))[0]!).join("\n");
    expect(text).toContain("constructor");
    expect(text).toContain("Tiền mặt");
    expect(text).not.toContain("function");
  });

  it("marks a till's own order as a copy and a cancelled one as cancelled", async () => {
    await addJob({ id: "C1", payload: order("POS-1", { channel: "POS" }) });
    await addJob({ id: "C2", payload: order("POS-2", { channel: "POS", status: "CANCELLED" }) });
    await run();
    const [copy, cancelled] = (await printer.waitForJobs(2)).map((b) => receiptTextLines(b).join("\n"));
    expect(copy).toContain("HÓA ĐƠN BÁN HÀNG — BẢN SAO");
    expect(cancelled).toContain("HÓA ĐƠN BÁN HÀNG — ĐƠN ĐÃ HỦY");
    expect(cancelled).not.toContain("BẢN SAO");
    const recent = await recentPrintJobs(dbClient);
    expect(recent.map((j) => [j.orderNo, j.status])).toEqual([
      ["POS-2", "DONE"],
      ["POS-1", "DONE"],
    ]);
  });
});
