// Drives sales, voids, returns, goods receipts, stock adjustments, shift closes and backups through the real
// headless host, SIGKILLs it at random moments and checks the database after every restart.
import { randomUUID } from "node:crypto";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { performance } from "node:perf_hooks";
import { HeadlessHost, installNodeBridge } from "../support/headless";
import { pairedStore, testBranch } from "../support/testStore";
import { dbBackup, dbClient, dbInfo, migrations, runMigrations } from "../../web/data";
import { closeShift, openShift } from "../../web/cash";
import { cancelOrder, createReturn, planReturn } from "../../web/orders";
import { createAdjustment, createGoodsReceipt } from "../../web/inventory";
import { cashPayment, completeSale, priceCart, type Cart } from "../../web/selling";
import { seededRandom } from "./random";

export type KillPoint = "transaction" | "backup" | "migration" | "anywhere";

export interface KillReport {
  kills: Record<KillPoint, number>;
  restarts: number;
  acknowledged: {
    sales: number;
    voids: number;
    returns: number;
    receipts: number;
    adjustments: number;
    closes: number;
    backups: number;
  };
  inFlightAtKill: number;
  /** From the restart until the migrations answered, per kill. */
  restartMs: number[];
  orders: number;
  problems: string[];
}

const actor = { memberId: "m1", name: "Minh" };
const q = (sql: string, params: (string | number)[] = []) => dbClient.query(sql, params);

function saleCart(n: number): Cart {
  return {
    lines: [
      {
        key: "bag:piece",
        storeProductId: "bag",
        productUnitId: "piece",
        name: "Túi vải",
        unitName: "cái",
        conversionMilli: 1000,
        quantityMilli: 1000 * (1 + (n % 3)),
        unitPrice: 3000,
        listPrice: 3000,
        discount: null,
        trackInventory: false,
        allowNegativeStock: false,
        archived: false,
        stockMilli: null,
      },
    ],
    orderDiscount: null,
    customer: null,
    redeemPoints: 0,
    noGroupPrices: false,
  };
}

const priceOptions = { storeAllowsNegativeStock: false, canDiscount: true, redeemValue: 1000 };
const milkUnits = [{ id: "box", name: "hộp", conversion_to_base_milli: 1000, is_base: 1 }];

interface Ledger {
  sales: Map<string, string>;
  voids: Set<string>;
  returns: Map<string, string>;
  receipts: Map<string, string>;
  adjustments: Map<string, string>;
  closes: Set<string>;
  backups: number;
}

/** Everything a restart must find: whole documents only, and every acknowledged one. */
export async function checkDatabase(ledger: Ledger): Promise<string[]> {
  const problems: string[] = [];
  const expectNone = async (label: string, sql: string) => {
    const rows = await q(sql);
    if (rows.length) problems.push(`${label}: ${JSON.stringify(rows.slice(0, 3))}`);
  };
  const integrity = await q("PRAGMA integrity_check");
  if (integrity.length !== 1 || integrity[0]!.integrity_check !== "ok") {
    problems.push(`integrity_check: ${JSON.stringify(integrity)}`);
  }
  await expectNone(
    "order without items, payments or its one event",
    `SELECT o.id FROM sales_orders o WHERE
       NOT EXISTS (SELECT 1 FROM sales_order_items i WHERE i.order_id = o.id)
       OR NOT EXISTS (SELECT 1 FROM payments p WHERE p.order_id = o.id)
       OR (SELECT COUNT(*) FROM sync_outbox e WHERE e.event_type = 'SALE_CREATED' AND e.entity_id = o.id) != 1
       OR NOT EXISTS (SELECT 1 FROM sync_outbox e WHERE e.event_id = o.event_id)`,
  );
  await expectNone(
    "void without its one event",
    `SELECT o.id FROM sales_orders o WHERE (o.status = 'CANCELLED') !=
       ((SELECT COUNT(*) FROM sync_outbox e WHERE e.event_type = 'SALE_CANCELLED' AND e.entity_id = o.id) = 1)`,
  );
  await expectNone(
    "event without its document",
    `SELECT e.event_id, e.event_type FROM sync_outbox e WHERE
       (e.event_type IN ('SALE_CREATED', 'SALE_CANCELLED') AND NOT EXISTS (SELECT 1 FROM sales_orders o WHERE o.id = e.entity_id))
       OR (e.event_type IN ('CASH_SESSION_OPENED', 'CASH_SESSION_CLOSED') AND NOT EXISTS (SELECT 1 FROM cash_sessions s WHERE s.id = e.entity_id))
       OR (e.event_type = 'SALE_RETURN_CREATED' AND NOT EXISTS (SELECT 1 FROM sales_returns r WHERE r.id = e.entity_id))
       OR (e.event_type = 'PURCHASE_RECEIVED' AND NOT EXISTS (SELECT 1 FROM goods_receipts g WHERE g.id = e.entity_id))`,
  );
  await expectNone(
    "adjustment without items or its one event",
    `SELECT a.id FROM stock_adjustments a WHERE
       NOT EXISTS (SELECT 1 FROM stock_adjustment_items i WHERE i.adjustment_id = a.id)
       OR (SELECT COUNT(*) FROM sync_outbox e WHERE e.entity_id = a.id) != 1`,
  );
  await expectNone(
    "return without items, refunds or its one event",
    `SELECT r.id FROM sales_returns r WHERE
       NOT EXISTS (SELECT 1 FROM sales_return_items i WHERE i.return_id = r.id)
       OR (r.refund_total > r.debt_applied AND NOT EXISTS (SELECT 1 FROM return_refunds f WHERE f.return_id = r.id))
       OR (SELECT COUNT(*) FROM sync_outbox e WHERE e.event_type = 'SALE_RETURN_CREATED' AND e.entity_id = r.id) != 1
       OR NOT EXISTS (SELECT 1 FROM sync_outbox e WHERE e.event_id = r.event_id)`,
  );
  await expectNone(
    "line returned beyond what it sold, or a cancelled sale that kept a return",
    `SELECT i.id FROM sales_order_items i JOIN sales_orders o ON o.id = i.order_id
       WHERE (SELECT COALESCE(SUM(ri.quantity_milli), 0) FROM sales_return_items ri WHERE ri.order_item_id = i.id) > i.quantity_milli
          OR (o.status = 'CANCELLED' AND EXISTS (SELECT 1 FROM sales_returns r WHERE r.order_id = o.id))`,
  );
  await expectNone(
    "goods receipt without items or its one event",
    `SELECT g.id FROM goods_receipts g WHERE
       NOT EXISTS (SELECT 1 FROM goods_receipt_items i WHERE i.receipt_id = g.id)
       OR (SELECT COUNT(*) FROM sync_outbox e WHERE e.event_type = 'PURCHASE_RECEIVED' AND e.entity_id = g.id) != 1
       OR NOT EXISTS (SELECT 1 FROM sync_outbox e WHERE e.event_id = g.event_id)`,
  );
  await expectNone(
    "closed shift without its one close event",
    `SELECT s.id FROM cash_sessions s WHERE (s.status = 'CLOSED') !=
       ((SELECT COUNT(*) FROM sync_outbox e WHERE e.event_type = 'CASH_SESSION_CLOSED' AND e.entity_id = s.id) = 1)`,
  );
  await expectNone(
    "more than one open shift",
    "SELECT COUNT(*) AS n FROM cash_sessions WHERE status = 'OPEN' HAVING n > 1",
  );
  await expectNone(
    "order number given twice",
    "SELECT order_no FROM sales_orders GROUP BY order_no HAVING COUNT(*) > 1",
  );
  // Every number of a day up to its counter is taken, and none beyond it.
  for (const [kind, table, column] of [
    ["SALE", "sales_orders", "order_no"],
    ["ADJUSTMENT", "stock_adjustments", "adjustment_no"],
    ["RETURN", "sales_returns", "return_no"],
    ["RECEIPT", "goods_receipts", "receipt_no"],
  ] as const) {
    await expectNone(
      `${kind} counter out of step with its documents`,
      `WITH docs AS (SELECT substr(${column}, -13, 6) AS day, CAST(substr(${column}, -6) AS INTEGER) AS n FROM ${table})
       SELECT c.day, c.last_seq, COUNT(d.n) AS docs, MAX(d.n) AS top FROM document_counters c
       LEFT JOIN docs d ON d.day = c.day WHERE c.kind = '${kind}'
       GROUP BY c.day HAVING c.last_seq != docs OR c.last_seq != top`,
    );
  }
  const [seq] = await q(
    `SELECT MIN(device_seq) AS lo, MAX(device_seq) AS hi, COUNT(*) AS n,
       (SELECT CAST(value AS INTEGER) FROM sync_state WHERE key = 'next_device_seq') AS next FROM sync_outbox`,
  );
  const { lo, hi, n, next } = seq as { lo: number; hi: number; n: number; next: number };
  if (n > 0 && (hi - lo + 1 !== n || next !== hi + 1)) problems.push(`device_seq gaps: ${JSON.stringify(seq)}`);

  const orders = new Map((await q("SELECT id, order_no, status FROM sales_orders")).map((r) => [r.id as string, r]));
  for (const [id, no] of ledger.sales) {
    const row = orders.get(id);
    if (!row) problems.push(`acknowledged sale ${no} lost`);
    else if (row.order_no !== no) problems.push(`sale ${id} renumbered ${no} -> ${String(row.order_no)}`);
  }
  for (const id of ledger.voids) {
    if (orders.get(id)?.status !== "CANCELLED") problems.push(`acknowledged void of ${id} lost`);
  }
  const returns = new Set((await q("SELECT id FROM sales_returns")).map((r) => r.id as string));
  for (const [id, no] of ledger.returns) if (!returns.has(id)) problems.push(`acknowledged return ${no} lost`);
  const receipts = new Set((await q("SELECT id FROM goods_receipts")).map((r) => r.id as string));
  for (const [id, no] of ledger.receipts) if (!receipts.has(id)) problems.push(`acknowledged goods receipt ${no} lost`);
  const adjustments = new Set((await q("SELECT id FROM stock_adjustments")).map((r) => r.id as string));
  for (const [id, no] of ledger.adjustments)
    if (!adjustments.has(id)) problems.push(`acknowledged adjustment ${no} lost`);
  const closed = new Set((await q("SELECT id FROM cash_sessions WHERE status = 'CLOSED'")).map((r) => r.id as string));
  for (const id of ledger.closes) if (!closed.has(id)) problems.push(`acknowledged close of shift ${id} lost`);
  return problems;
}

/** An acknowledged sale still completed and never returned: one a void or a return may take. */
async function untouchedSale(ledger: Ledger, rand: () => number): Promise<string | undefined> {
  const rows = await q(
    `SELECT o.id FROM sales_orders o WHERE o.status = 'COMPLETED'
       AND NOT EXISTS (SELECT 1 FROM sales_returns r WHERE r.order_id = o.id)`,
  );
  const ids = rows.map((r) => r.id as string).filter((id) => ledger.sales.has(id));
  return ids[Math.floor(rand() * ids.length)];
}

/** A small cash sale, its payment named afresh each time. */
export function completeTestSale(n: number) {
  const priced = priceCart(saleCart(n), priceOptions);
  return completeSale(dbClient, {
    priced,
    payments: [cashPayment(randomUUID(), priced.total + (n % 2) * 1000, priced.total)!],
    customer: null,
    cashier: actor,
  });
}

/** The real host behind the page's bridge, on one data folder, that can be killed and started again. */
export class Till {
  host: HeadlessHost;
  #remove: () => void;
  #watch: ((cmd: string, args: unknown) => void) | null = null;

  constructor(
    readonly dataHome: string,
    readonly env: Record<string, string> = {},
  ) {
    this.host = this.#start();
    this.#remove = installNodeBridge(this.host);
  }

  #start(): HeadlessHost {
    const host = HeadlessHost.start({ dataHome: this.dataHome, env: this.env });
    const call = host.call.bind(host);
    host.call = (cmd, args, window) => {
      const result = call(cmd, args, window);
      this.#watch?.(cmd, args);
      return result;
    };
    return host;
  }

  /** Calls `hook` with each command the page sends, until the next kill. */
  watch(hook: (cmd: string, args: unknown) => void): void {
    this.#watch = hook;
  }

  async kill(): Promise<void> {
    this.#watch = null;
    await this.host.kill();
    this.#remove();
  }

  restart(): void {
    this.host = this.#start();
    this.#remove = installNodeBridge(this.host);
  }

  async stop(): Promise<void> {
    this.#remove();
    await this.host.stop();
  }
}

/** Runs until `kills` SIGKILLs (at least) and `operations` acknowledged sales have happened. */
export async function killRun(options: { kills: number; sales: number; seed?: number }): Promise<KillReport> {
  const seed = options.seed ?? Date.now();
  const rand = seededRandom(seed);
  const dataHome = mkdtempSync(join(tmpdir(), "qpos-kills-"));
  const report: KillReport = {
    kills: { transaction: 0, backup: 0, migration: 0, anywhere: 0 },
    restarts: 0,
    acknowledged: { sales: 0, voids: 0, returns: 0, receipts: 0, adjustments: 0, closes: 0, backups: 0 },
    inFlightAtKill: 0,
    restartMs: [],
    orders: 0,
    problems: [],
  };
  const ledger: Ledger = {
    sales: new Map(),
    voids: new Set(),
    returns: new Map(),
    receipts: new Map(),
    adjustments: new Map(),
    closes: new Set(),
    backups: 0,
  };
  const till = new Till(dataHome);
  const fail = (where: string, problems: string[]) =>
    report.problems.push(...problems.map((p) => `seed ${seed}, ${where}: ${p}`));
  try {
    // A migration of a new database, cut short a few times before it finishes.
    for (let i = 0; i < 3; i++) {
      await dbInfo();
      const cut = 1 + Math.floor(rand() * 12);
      let calls = 0;
      let killing: Promise<void> | null = null;
      till.watch(() => {
        if (++calls === cut)
          killing = new Promise((resolve) => setTimeout(resolve, rand() * 3)).then(() => till.kill());
      });
      await runMigrations(dbClient, migrations).catch(() => undefined);
      if (!killing) throw new Error(`the migration ended after ${calls} calls, before the kill at ${cut}`);
      await killing;
      report.kills.migration++;
      till.restart();
      report.restarts++;
    }
    await runMigrations(dbClient, migrations);
    fail("after migration kills", await checkDatabase(ledger));
    await dbClient.transaction(pairedStore());
    await openShift(dbClient, { memberId: "m1", branchId: testBranch, deviceId: "dev-1" });

    let n = 0;
    const total = () => report.kills.transaction + report.kills.backup + report.kills.anywhere + report.kills.migration;
    while (total() < options.kills || ledger.sales.size < options.sales) {
      const point: KillPoint = rand() < 0.55 ? "transaction" : rand() < 0.4 ? "backup" : "anywhere";
      const wantKill = total() < options.kills;
      let killing: Promise<void> | null = null;
      const killNow = (delayMs: number) => {
        if (killing) return;
        killing = new Promise((resolve) => setTimeout(resolve, delayMs)).then(() => till.kill());
      };
      // Some operations go by before the kill is armed, so documents pile up between kills.
      const armAfter = Math.floor(rand() * Math.max(8, Math.min(40, (options.sales * 2) / Math.max(1, options.kills))));
      let done = 0;
      if (wantKill && point === "anywhere") {
        killNow(rand() * 80);
      }
      let inFlight = false;
      try {
        while (!killing || !wantKill) {
          if (!wantKill && ledger.sales.size >= options.sales) break;
          if (wantKill && done >= armAfter && point !== "anywhere") {
            till.watch((cmd) => {
              if (point === "transaction" && cmd === "db_transaction") killNow(rand() * 3);
              if (point === "backup" && cmd === "db_backup") killNow(rand() * 15);
            });
          }
          const roll = rand();
          inFlight = true;
          if (roll < 0.08 || (point === "backup" && done >= armAfter)) {
            await dbBackup(`kill-${n}`);
            ledger.backups++;
          } else if (roll < 0.14 && ledger.sales.size > 0) {
            // A void or return whose reply a kill took may already have happened: ask the database.
            const orderId = await untouchedSale(ledger, rand);
            if (orderId) {
              await cancelOrder(dbClient, { orderId, reason: "Khách đổi ý", actor });
              ledger.voids.add(orderId);
            }
          } else if (roll < 0.2 && ledger.sales.size > 0) {
            const orderId = await untouchedSale(ledger, rand);
            if (orderId) {
              const [item] = await q("SELECT id FROM sales_order_items WHERE order_id = ? ORDER BY id LIMIT 1", [orderId]);
              const selections = [{ itemId: item!.id as string, quantityMilli: 1000 }];
              const plan = await planReturn(dbClient, orderId, selections);
              const result = await createReturn(dbClient, {
                orderId,
                selections,
                refunds: [{ method: "CASH", amount: plan.due }],
                reason: "Hàng lỗi",
                actor,
              });
              ledger.returns.set(result.returnId, result.returnNo);
            }
          } else if (roll < 0.25) {
            const result = await createGoodsReceipt(dbClient, {
              draft: [
                {
                  key: "r1",
                  storeProductId: "milk",
                  name: "Sữa tươi",
                  units: milkUnits,
                  unitId: "box",
                  quantity: String(1 + (n % 4)),
                  cost: "9000",
                  discount: "",
                  lotNumber: "",
                  expiryDate: "",
                },
              ],
              supplier: { name: "Nhà phân phối An Phát" },
              actor,
            });
            ledger.receipts.set(result.receiptId, result.receiptNo);
          } else if (roll < 0.31) {
            const result = await createAdjustment(dbClient, {
              kind: "STOCK_ADJUSTMENT",
              draft: [
                {
                  key: "l1",
                  storeProductId: "milk",
                  name: "Sữa tươi",
                  units: milkUnits,
                  unitId: "box",
                  direction: "UP",
                  quantity: "1",
                  cost: "9000",
                },
              ],
              reason: "Kiểm đếm",
              actor,
            });
            ledger.adjustments.set(result.adjustmentId, result.adjustmentNo);
          } else if (roll < 0.34) {
            const closed = await closeShift(dbClient, {
              countedCash: 0,
              memberId: "m1",
              memberName: "Minh",
              branchId: testBranch,
            });
            ledger.closes.add(closed.sessionId);
            await openShift(dbClient, { memberId: "m1", branchId: testBranch, deviceId: "dev-1" });
          } else {
            const result = await completeTestSale(n);
            ledger.sales.set(result.orderId, result.orderNo);
          }
          inFlight = false;
          n++;
          done++;
        }
      } catch (err) {
        if (!killing) throw err;
        if (inFlight) report.inFlightAtKill++;
      }
      if (killing) {
        await killing;
        report.kills[point]++;
        const started = performance.now();
        till.restart();
        report.restarts++;
        await runMigrations(dbClient, migrations);
        report.restartMs.push(performance.now() - started);
        fail(`after kill ${total()} (${point})`, await checkDatabase(ledger));
        // A shift may have closed without the next one opening.
        const [open] = await q("SELECT COUNT(*) AS n FROM cash_sessions WHERE status = 'OPEN'");
        if (open!.n === 0) await openShift(dbClient, { memberId: "m1", branchId: testBranch, deviceId: "dev-1" });
      }
    }
    fail("at the end", await checkDatabase(ledger));
    report.acknowledged = {
      sales: ledger.sales.size,
      voids: ledger.voids.size,
      returns: ledger.returns.size,
      receipts: ledger.receipts.size,
      adjustments: ledger.adjustments.size,
      closes: ledger.closes.size,
      backups: ledger.backups,
    };
    report.orders = Number((await q("SELECT COUNT(*) AS n FROM sales_orders"))[0]!.n);
    return report;
  } finally {
    await till.stop().catch(() => undefined);
    rmSync(dataHome, { recursive: true, force: true });
  }
}
