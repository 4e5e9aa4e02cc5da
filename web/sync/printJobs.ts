// Receipts the store's website asks this till to print: picked up from `print_jobs`,
// printed once, and answered to the server with a PRINT_JOB_ACKED event.
import { parseAmount, parseMilli, type Db, type ReceiptData, type Statement } from "../data";
import { CodedError, errorText, log } from "../shell";
import { formatQuantityText, stringTables, Translator, type StringKey } from "../strings";
import { buildOutboxEvent } from "./outbox";
import { scheduler, type TimerFunctions } from "./scheduler";
import { readSyncState, syncKeys } from "./syncState";

export type PrintJobCode = "BAD_PAYLOAD" | "UNSUPPORTED" | "NO_PRINTER";
export class PrintJobError extends CodedError<PrintJobCode> {}

/** The receipt settings as the receipt printing reads them. */
export interface PrintJobTemplate {
  show_address?: boolean;
  show_phone?: boolean;
  show_cashier?: boolean;
  footer?: string;
}

/** What the receipts of the selling screens lend the print jobs. */
export interface PrintJobReceipts {
  formatDateTime(timeZone: string, time: string | Date): string;
  parseTemplate(text: string | null | undefined): PrintJobTemplate;
}

/** The receipt printer, as the devices lend it. */
export interface PrintJobPrinter<Config = unknown> {
  loadConfig(db: Db): Promise<Config | null>;
  /** Reads the printer's state first; a problem state stops the print. Never opens the drawer. */
  print(config: Config, receipt: ReceiptData): Promise<void>;
  /** The text key of a print command's failure, or null for any other failure. */
  failureKey(error: unknown): string | null;
}

export interface PrintJobDeps {
  db: Db;
  /** The signed-in member, else the last one. */
  actorMemberId(): string | null;
  receipts: PrintJobReceipts;
  printer: PrintJobPrinter;
  now?: () => number;
}

export interface PrintJobRun {
  done: number;
  failed: number;
}

const claimLimit = 20;
const defaultTimeZone = "Asia/Ho_Chi_Minh";
// Stored on the row and shown on the website, so always Vietnamese.
const vietnamese = new Translator(stringTables, "vi", "vi");
const vi = (key: string) => vietnamese.t(key as StringKey);

interface JobRow extends Record<string, unknown> {
  id: string;
  branch_id: string | null;
  type: string;
  payload: string;
}

interface PrintJobPayment {
  method?: unknown;
  amount?: unknown;
  direction?: unknown;
  status?: unknown;
}

/** The order of a print job, as far as the receipt reads it. */
export interface PrintJobOrder {
  order_no: string;
  items: {
    product_name?: unknown;
    unit_name?: unknown;
    quantity?: unknown;
    unit_price?: unknown;
    line_total?: unknown;
    discount?: unknown;
  }[];
  total: string;
  subtotal?: unknown;
  discount_total?: unknown;
  paid_total?: unknown;
  change_amount?: unknown;
  channel?: unknown;
  status?: unknown;
  occurred_at?: unknown;
  created_at?: unknown;
  cashier?: { name?: unknown } | null;
  customer?: { name?: unknown } | null;
  payments?: PrintJobPayment[];
}

export function parsePrintJobOrder(payload: string): PrintJobOrder {
  let order: unknown;
  try {
    order = JSON.parse(payload);
  } catch {
    throw new PrintJobError("BAD_PAYLOAD", "the order in the print job cannot be read");
  }
  const o = (order ?? {}) as Record<string, unknown>;
  if (typeof o.order_no !== "string" || typeof o.total !== "string" || !Array.isArray(o.items)) {
    throw new PrintJobError("BAD_PAYLOAD", "the print job does not carry an order");
  }
  return o as unknown as PrintJobOrder;
}

const amount = (v: unknown): number => (typeof v === "string" || typeof v === "number" ? parseAmount(v) : 0);
const text = (v: unknown): string | null => (typeof v === "string" && v !== "" ? v : null);
// Keyed by the server's text, so a Map: a method named like an object property is just unknown.
const paymentLabels = new Map([
  ["CASH", "Tiền mặt"],
  ["BANK_TRANSFER", "Chuyển khoản"],
  ["OTHER", "Thẻ / khác"],
]);
const notTaken = ["CANCELLED", "VOIDED", "FAILED"];

export interface ReceiptShop {
  name: string;
  address: string | null;
  phone: string | null;
  timeZone: string;
  template: PrintJobTemplate;
}

/** The receipt of a website order, in the till's fixed Vietnamese. */
export function printJobReceipt(
  order: PrintJobOrder,
  shop: ReceiptShop,
  formatDateTime: PrintJobReceipts["formatDateTime"],
  now: Date,
): ReceiptData {
  const { template } = shop;
  const suffix = order.status === "CANCELLED" ? " — ĐƠN ĐÃ HỦY" : order.channel === "POS" ? " — BẢN SAO" : "";
  const taken = (order.payments ?? []).filter((p) => {
    const direction = typeof p?.direction === "string" ? p.direction : "IN";
    return direction === "IN" && !notTaken.includes(String(p?.status));
  });
  const change = amount(order.change_amount);
  const hasCash = taken.some((p) => p.method === "CASH");
  const label = (p: PrintJobPayment) => paymentLabels.get(String(p.method)) ?? String(p.method);
  const model: ReceiptData = {
    storeName: shop.name,
    title: `HÓA ĐƠN BÁN HÀNG${suffix}`,
    orderNumber: order.order_no,
    dateTime: formatDateTime(shop.timeZone, text(order.occurred_at) ?? text(order.created_at) ?? now),
    cashier: template.show_cashier === false ? "" : (text(order.cashier?.name) ?? ""),
    lines: order.items.map((item) => {
      const unit = text(item.unit_name);
      const quantity = formatQuantityText(
        typeof item.quantity === "string" || typeof item.quantity === "number" ? parseMilli(item.quantity) : 0,
      );
      const discount = amount(item.discount);
      return {
        name: String(item.product_name ?? ""),
        quantity: unit ? `${quantity} ${unit}` : quantity,
        unitPrice: amount(item.unit_price),
        total: amount(item.line_total),
        ...(discount > 0 ? { discount } : {}),
      };
    }),
    subtotal: amount(order.subtotal),
    total: amount(order.total),
    paid: amount(order.paid_total),
    paymentMethod: taken.length === 1 ? label(taken[0]!) : "Thanh toán",
    payments: taken.map((p) => ({
      label: label(p),
      amount: amount(p.amount) + (p.method === "CASH" && change > 0 ? change : 0),
    })),
  };
  if (shop.address && template.show_address !== false) model.address = shop.address;
  if (shop.phone && template.show_phone !== false) model.phone = shop.phone;
  const discount = amount(order.discount_total);
  if (discount > 0) model.discount = discount;
  if (change > 0 && hasCash) model.change = change;
  const customer = text(order.customer?.name);
  if (customer) model.customer = { name: customer };
  if (typeof template.footer === "string" && template.footer !== "") model.footer = template.footer;
  return model;
}

async function readShop(db: Db, receipts: PrintJobReceipts): Promise<ReceiptShop> {
  const [profile] = await db.query<{ name: string; address: string | null; contact_phone: string | null }>(
    "SELECT name, address, contact_phone FROM store_profile ORDER BY rowid LIMIT 1",
  );
  const [settings] = await db.query<{ timezone: string | null; receipt_template: string | null }>(
    "SELECT timezone, receipt_template FROM tenant_settings LIMIT 1",
  );
  return {
    name: profile?.name ?? "",
    address: profile?.address ?? null,
    phone: profile?.contact_phone ?? null,
    timeZone: settings?.timezone || defaultTimeZone,
    template: receipts.parseTemplate(settings?.receipt_template),
  };
}

async function chooseActor(db: Db, preferred: string | null): Promise<string | null> {
  const rows = await db.query<{ id: string }>(
    "SELECT id FROM tenant_members WHERE status = 'ACTIVE' " +
      "ORDER BY (id = ?) DESC, is_owner DESC, display_name, id LIMIT 1",
    [preferred ?? ""],
  );
  return rows[0]?.id ?? null;
}

function failureText(error: unknown, printer: PrintJobPrinter): string {
  if (error instanceof PrintJobError) return vi(`printJobs.${error.code}`);
  return vi(printer.failureKey(error) ?? "printJobs.OTHER");
}

export async function runPrintJobs(deps: PrintJobDeps): Promise<PrintJobRun> {
  const { db } = deps;
  const now = deps.now ?? Date.now;
  const { printer } = deps;
  const run: PrintJobRun = { done: 0, failed: 0 };
  const deviceId = await readSyncState(db, syncKeys.deviceId);
  if (!deviceId) return run;
  const registerBranch = (await readSyncState(db, syncKeys.branchId)) ?? "";
  const actor = await chooseActor(db, deps.actorMemberId());
  if (!actor) return run;

  async function finish(job: Pick<JobRow, "id" | "branch_id">, status: "DONE" | "FAILED", error?: string) {
    const at = new Date(now()).toISOString();
    const event = buildOutboxEvent({
      eventType: "PRINT_JOB_ACKED",
      entityType: "PRINT_JOB",
      entityId: job.id,
      actorMemberId: actor!,
      branchId: job.branch_id || registerBranch,
      occurredAt: at,
      payload: { print_job_id: job.id, status, ...(status === "FAILED" ? { error } : {}) },
    });
    const update: Statement = {
      sql: "UPDATE print_jobs SET status = ?, done_at = ?, result = ? WHERE id = ?",
      params: [status, at, status === "DONE" ? "DONE" : (error ?? ""), job.id],
    };
    await db.transaction([update, ...event.statements]);
    run[status === "DONE" ? "done" : "failed"] += 1;
  }

  const interrupted = await db.query<JobRow>(
    "SELECT id, branch_id FROM print_jobs WHERE device_id = ? AND done_at IS NULL AND result = 'PRINTING' ORDER BY rowid",
    [deviceId],
  );
  for (const job of interrupted) await finish(job, "FAILED", vi("printJobs.interrupted"));

  const pending = await db.query<JobRow>(
    "SELECT id, branch_id, type, payload FROM print_jobs WHERE device_id = ? AND status = 'PENDING' " +
      "AND done_at IS NULL AND result IS NULL ORDER BY created_at, rowid LIMIT ?",
    [deviceId, claimLimit],
  );
  let shop: ReceiptShop | null = null;
  for (const job of pending) {
    const [claim] = await db.transaction([
      {
        sql:
          "UPDATE print_jobs SET result = 'PRINTING' WHERE id = ? AND device_id = ? AND status = 'PENDING' " +
          "AND done_at IS NULL AND result IS NULL",
        params: [job.id, deviceId],
      },
    ]);
    if (claim?.changes !== 1) continue;
    try {
      if (job.type !== "RECEIPT") throw new PrintJobError("UNSUPPORTED", `a print job of type ${job.type}`);
      const config = await printer.loadConfig(db);
      if (!config) throw new PrintJobError("NO_PRINTER", "no printer is set up on this machine");
      const order = parsePrintJobOrder(job.payload);
      shop ??= await readShop(db, deps.receipts);
      await printer.print(config, printJobReceipt(order, shop, deps.receipts.formatDateTime, new Date(now())));
    } catch (error) {
      const text = failureText(error, printer);
      log.warn("a print job from the website failed", {
        job: job.id,
        error: String((error as Error)?.message ?? error),
      });
      await finish(job, "FAILED", text);
      continue;
    }
    await finish(job, "DONE");
  }
  return run;
}

export interface PrintJobPoller {
  trigger(): void;
  stop(): void;
}

export interface PrintJobPollerOptions extends TimerFunctions {
  run(): Promise<unknown>;
  periodMs?: number;
}

/** Runs the print jobs every 15 seconds and when asked, one run at a time. */
export function printJobPoller(options: PrintJobPollerOptions): PrintJobPoller {
  const periodMs = options.periodMs ?? 15_000;
  const passes = scheduler<void>({
    async pass() {
      try {
        await options.run();
      } catch (error) {
        log.error("print jobs failed", { error: errorText(error) });
      }
    },
    waitMs: () => periodMs,
    setTimer: options.setTimer,
    clearTimer: options.clearTimer,
  });
  return { trigger: passes.trigger, stop: passes.stop };
}

export interface RecentPrintJob {
  id: string;
  orderNo: string | null;
  status: "PENDING" | "DONE" | "FAILED" | "CANCELLED";
  error: string | null;
  createdAt: string | null;
  doneAt: string | null;
}

export async function recentPrintJobs(db: Db, limit = 5): Promise<RecentPrintJob[]> {
  const deviceId = await readSyncState(db, syncKeys.deviceId);
  if (!deviceId) return [];
  const rows = await db.query<{
    id: string;
    order_no: unknown;
    status: string;
    result: string | null;
    created_at: string | null;
    done_at: string | null;
  }>(
    "SELECT id, CASE WHEN json_valid(payload) THEN json_extract(payload, '$.order_no') END AS order_no, status, result, " +
      "created_at, done_at FROM print_jobs WHERE device_id = ? ORDER BY created_at DESC, rowid DESC LIMIT ?",
    [deviceId, limit],
  );
  return rows.map((r) => {
    const status = r.status === "DONE" || r.status === "FAILED" || r.status === "CANCELLED" ? r.status : "PENDING";
    return {
      id: r.id,
      orderNo: typeof r.order_no === "string" ? r.order_no : null,
      status,
      error: status === "FAILED" && r.result !== "FAILED" && r.result !== "PRINTING" ? r.result : null,
      createdAt: r.created_at,
      doneAt: r.done_at,
    };
  });
}
