// Drives sales, voids, returns, goods receipts, stock adjustments, shift closes and backups through the real
// headless host, SIGKILLs it at random moments and checks the database after every restart.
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
import { sellTestCart, testCart, testLine } from "../../web/selling";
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

const milkUnits = [{ id: "box", name: "hộp", conversion_to_base_milli: 1000, is_base: 1 }];

/** What the harness saw acknowledged: document id to its number, or ids of voids and closes. */
export interface Ledger {
  sales: Map<string, string>;
  voids: Set<string>;
  returns: Map<string, string>;
  receipts: Map<string, string>;
  adjustments: Map<string, string>;
  closes: Set<string>;
  backups: number;
}

export function newLedger(): Ledger {
  return {
    sales: new Map(),
    voids: new Set(),
    returns: new Map(),
    receipts: new Map(),
    adjustments: new Map(),
    closes: new Set(),
    backups: 0,
  };
}

/** A numbered document with lines, written with its one event in one transaction. */
interface DocumentShape {
  name: string;
  ledger: "sales" | "returns" | "receipts" | "adjustments";
  table: string;
  number: string;
  counter: string;
  items: { table: string; parent: string };
  events: string[];
  /** Besides lines: a condition on `d` that marks it partial. */
  partialAlso?: string;
}

const documentShapes: DocumentShape[] = [
  {
    name: "order without items, payments or its one event",
    ledger: "sales",
    table: "sales_orders",
    number: "order_no",
    counter: "SALE",
    items: { table: "sales_order_items", parent: "order_id" },
    events: ["SALE_CREATED"],
    partialAlso: "NOT EXISTS (SELECT 1 FROM payments p WHERE p.order_id = d.id)",
  },
  {
    name: "return without items, refunds or its one event",
    ledger: "returns",
    table: "sales_returns",
    number: "return_no",
    counter: "RETURN",
    items: { table: "sales_return_items", parent: "return_id" },
    events: ["SALE_RETURN_CREATED"],
    partialAlso:
      "(d.refund_total > d.debt_applied AND NOT EXISTS (SELECT 1 FROM return_refunds f WHERE f.return_id = d.id))",
  },
  {
    name: "goods receipt without items or its one event",
    ledger: "receipts",
    table: "goods_receipts",
    number: "receipt_no",
    counter: "RECEIPT",
    items: { table: "goods_receipt_items", parent: "receipt_id" },
    events: ["PURCHASE_RECEIVED"],
  },
  {
    name: "adjustment without items or its one event",
    ledger: "adjustments",
    table: "stock_adjustments",
    number: "adjustment_no",
    counter: "ADJUSTMENT",
    items: { table: "stock_adjustment_items", parent: "adjustment_id" },
    events: ["INVENTORY_ADJUSTED", "INVENTORY_DAMAGED", "INVENTORY_EXPIRED"],
  },
];

const eventTypes = (shape: DocumentShape) => shape.events.map((e) => `'${e}'`).join(", ");

/** Documents missing their lines, their one event or the event they name. */
const partialDocuments = (shape: DocumentShape) =>
  `SELECT d.id FROM ${shape.table} d WHERE
     NOT EXISTS (SELECT 1 FROM ${shape.items.table} i WHERE i.${shape.items.parent} = d.id)
     ${shape.partialAlso ? `OR ${shape.partialAlso}` : ""}
     OR (SELECT COUNT(*) FROM sync_outbox e WHERE e.event_type IN (${eventTypes(shape)}) AND e.entity_id = d.id) != 1
     OR NOT EXISTS (SELECT 1 FROM sync_outbox e WHERE e.event_id = d.event_id)`;

/** Every number of a day up to its counter is taken, and none beyond it. */
const countersOutOfStep = (shape: DocumentShape) =>
  `WITH docs AS (SELECT substr(${shape.number}, -13, 6) AS day, CAST(substr(${shape.number}, -6) AS INTEGER) AS n
                 FROM ${shape.table})
   SELECT c.day, c.last_seq, COUNT(d.n) AS docs, MAX(d.n) AS top FROM document_counters c
   LEFT JOIN docs d ON d.day = c.day WHERE c.kind = '${shape.counter}'
   GROUP BY c.day HAVING c.last_seq != docs OR c.last_seq != top`;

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
  for (const shape of documentShapes) {
    await expectNone(shape.name, partialDocuments(shape));
    await expectNone(`${shape.counter} counter out of step with its documents`, countersOutOfStep(shape));
  }
  await expectNone(
    "void without its one event",
    `SELECT o.id FROM sales_orders o WHERE (o.status = 'CANCELLED') !=
       ((SELECT COUNT(*) FROM sync_outbox e WHERE e.event_type = 'SALE_CANCELLED' AND e.entity_id = o.id) = 1)`,
  );
  await expectNone(
    "event without its document",
    `SELECT e.event_id, e.event_type FROM sync_outbox e WHERE
       (e.event_type = 'SALE_CANCELLED' AND NOT EXISTS (SELECT 1 FROM sales_orders o WHERE o.id = e.entity_id))
       OR (e.event_type IN ('CASH_SESSION_OPENED', 'CASH_SESSION_CLOSED') AND NOT EXISTS (SELECT 1 FROM cash_sessions s WHERE s.id = e.entity_id))
       ${documentShapes
         .map(
           (d) =>
             `OR (e.event_type IN (${eventTypes(d)}) AND NOT EXISTS (SELECT 1 FROM ${d.table} d WHERE d.id = e.entity_id))`,
         )
         .join("\n       ")}`,
  );
  await expectNone(
    "line returned beyond what it sold, or a cancelled sale that kept a return",
    `SELECT i.id FROM sales_order_items i JOIN sales_orders o ON o.id = i.order_id
       WHERE (SELECT COALESCE(SUM(ri.quantity_milli), 0) FROM sales_return_items ri WHERE ri.order_item_id = i.id) > i.quantity_milli
          OR (o.status = 'CANCELLED' AND EXISTS (SELECT 1 FROM sales_returns r WHERE r.order_id = o.id))`,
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
  const [seq] = await q(
    `SELECT MIN(device_seq) AS lo, MAX(device_seq) AS hi, COUNT(*) AS n,
       (SELECT CAST(value AS INTEGER) FROM sync_state WHERE key = 'next_device_seq') AS next FROM sync_outbox`,
  );
  const { lo, hi, n, next } = seq as { lo: number; hi: number; n: number; next: number };
  if (n > 0 && (hi - lo + 1 !== n || next !== hi + 1)) problems.push(`device_seq gaps: ${JSON.stringify(seq)}`);

  for (const shape of documentShapes) {
    const rows = new Map(
      (await q(`SELECT id, ${shape.number} AS no FROM ${shape.table}`)).map((r) => [r.id as string, r.no]),
    );
    for (const [id, no] of ledger[shape.ledger]) {
      if (!rows.has(id)) problems.push(`acknowledged ${shape.table} ${no} lost`);
      else if (rows.get(id) !== no) problems.push(`${shape.table} ${id} renumbered ${no} -> ${String(rows.get(id))}`);
    }
  }
  const cancelled = new Set(
    (await q("SELECT id FROM sales_orders WHERE status = 'CANCELLED'")).map((r) => r.id as string),
  );
  for (const id of ledger.voids) if (!cancelled.has(id)) problems.push(`acknowledged void of ${id} lost`);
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

/** A small cash sale; every second one is paid with change. */
export function completeTestSale(n: number) {
  const bag = testLine({
    storeProductId: "bag",
    productUnitId: "piece",
    name: "Túi vải",
    unitName: "cái",
    quantityMilli: 1000 * (1 + (n % 3)),
    unitPrice: 3000,
  });
  return sellTestCart(dbClient, testCart([bag]), { tendered: (total) => total + (n % 2) * 1000, cashier: actor });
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

  /**
   * SIGKILLs the host and waits for it to go. `cut` is handed the signal to send, and runs with nothing
   * awaited, so a power cut takes the disk before the page reads another reply.
   */
  async kill(cut: (signal: () => void) => void = (signal) => signal()): Promise<void> {
    this.#watch = null;
    let dead: Promise<void> | undefined;
    cut(() => (dead = this.host.kill()));
    await (dead ?? this.host.kill());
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

/** How the host goes down: by a SIGKILL alone, or with its disk, as in a power cut. */
export interface Outage {
  /** The XDG_DATA_HOME of the till. */
  readonly dataHome: string;
  /** Stops the host at this instant; `signal` SIGKILLs it. */
  strike(signal: () => void): void;
  /** After the host has gone and before it starts again. */
  recover(): void;
  /** After each acknowledged operation. */
  wrote(): void;
}

/** A SIGKILL on a folder of the machine's own disk, which keeps every write the host made. */
function sigkillOnly(dataHome: string): Outage {
  return { dataHome, strike: (signal) => signal(), recover: () => undefined, wrote: () => undefined };
}

/** One operation of the till's day, chosen by `roll`; records it in the ledger once acknowledged. */
async function operate(ledger: Ledger, rand: () => number, n: number, roll: number, backupNow: boolean) {
  if (roll < 0.08 || backupNow) {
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
}

export interface KillRunOptions {
  kills: number;
  sales: number;
  seed?: number;
  /** Kills while a new database is migrated, before the rest; 3 when not given. */
  migrationKills?: number;
  /** A SIGKILL alone, on a folder of its own, when not given; the caller takes down its own. */
  outage?: Outage;
}

/** Runs until `kills` SIGKILLs (at least) and `sales` acknowledged sales have happened. */
export async function killRun(options: KillRunOptions): Promise<KillReport> {
  const seed = options.seed ?? Date.now();
  const rand = seededRandom(seed);
  const ownFolder = options.outage ? null : mkdtempSync(join(tmpdir(), "qpos-kills-"));
  const outage = options.outage ?? sigkillOnly(ownFolder!);
  const report: KillReport = {
    kills: { transaction: 0, backup: 0, migration: 0, anywhere: 0 },
    restarts: 0,
    acknowledged: { sales: 0, voids: 0, returns: 0, receipts: 0, adjustments: 0, closes: 0, backups: 0 },
    inFlightAtKill: 0,
    restartMs: [],
    orders: 0,
    problems: [],
  };
  const ledger = newLedger();
  const till = new Till(outage.dataHome);
  const kill = () => till.kill((signal) => outage.strike(signal));
  const fail = (where: string, problems: string[]) =>
    report.problems.push(...problems.map((p) => `seed ${seed}, ${where}: ${p}`));
  const restart = () => {
    outage.recover();
    till.restart();
    report.restarts++;
  };
  try {
    // A migration of a new database, cut short a few times before it finishes.
    for (let i = 0; i < (options.migrationKills ?? 3); i++) {
      await dbInfo();
      const cut = 1 + Math.floor(rand() * 12);
      let calls = 0;
      let killing: Promise<void> | null = null;
      till.watch(() => {
        if (++calls === cut) killing = new Promise((resolve) => setTimeout(resolve, rand() * 3)).then(kill);
      });
      await runMigrations(dbClient, migrations).catch(() => undefined);
      if (!killing) throw new Error(`the migration ended after ${calls} calls, before the kill at ${cut}`);
      await killing;
      report.kills.migration++;
      restart();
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
        killing = new Promise((resolve) => setTimeout(resolve, delayMs)).then(kill);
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
          if (n > 50 * (options.sales + options.kills))
            throw new Error(`seed ${seed}: no progress after ${n} operations`);
          if (wantKill && done >= armAfter && point !== "anywhere") {
            till.watch((cmd) => {
              if (point === "transaction" && cmd === "db_transaction") killNow(rand() * 3);
              if (point === "backup" && cmd === "db_backup") killNow(rand() * 15);
            });
          }
          inFlight = true;
          // Only while a kill waits for a backup: with the kills done, only sales end the run.
          await operate(ledger, rand, n, rand(), wantKill && point === "backup" && done >= armAfter);
          inFlight = false;
          outage.wrote();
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
        restart();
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
    if (ownFolder) rmSync(ownFolder, { recursive: true, force: true });
  }
}
