// Sync benchmarks through the real host against the fake store server: the
// first download of a large store, and the pull apply rate with a sale's wait.
// Runs only when QPOS_BENCH is set (scripts/bench.d/sync.sh); figures go to standard output.
// Beside each figure, the plain approach on the same database in the same run.
import { readFileSync } from "node:fs";
import { loadavg } from "node:os";
import { performance } from "node:perf_hooks";
import { describe, expect, it } from "vitest";
import { fillStore } from "../../fixtures/store-server/storeData";
import { startPairedTill, tillApi, tillPullLoop } from "../../fixtures/store-server/till";
import type { ServerChange } from "../../fixtures/store-server/store";
import { dbClient, storeProductsUpsertStatements, type ServerStoreProduct, type Statement } from "../data";
import { runFirstDownload } from "./firstDownload";
import { recordStatements, type ChangeRecord } from "./changes";
import { applyPullPage, type PulledEvent } from "./pullPage";
import { tryOut } from "./setAside";
import { FoldingDebt, searchIndexes } from "./searchFolding";
import { readSyncState } from "./syncState";

const print = (line: string) => process.stdout.write(`${line}\n`);

/** CPU milliseconds a process has used so far (user and system), from /proc. */
function cpuMs(pid: number): number {
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1]!.split(" ");
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;
}
const scale = Number(process.env.QPOS_BENCH_SCALE ?? 1);
const CATALOG = Math.round(100_000 * scale);
const STORE_PRODUCTS = Math.round(100_000 * scale);
const CUSTOMERS = Math.round(5_000 * scale);
const EVENTS = Math.round(10_000 * scale);

// Five kinds of change, one per event, as a busy store's feed mixes them.
function mixedChange(i: number, seq: number): ServerChange {
  const product = `sp${String(i % STORE_PRODUCTS).padStart(6, "0")}`;
  const customer = `c${String(i % CUSTOMERS).padStart(6, "0")}`;
  switch (i % 5) {
    case 0:
      return {
        table: "stock_balances",
        key: { branch_id: "b1", store_product_id: product },
        data: { quantity: String(i % 50) },
        seq,
      };
    case 1:
      return { table: "customers", key: { id: customer }, data: { phone: `09${i}`, debt_balance: "1000.00" }, seq };
    case 2:
      return {
        table: "customer_debt_ledger",
        key: { id: `dl${i}` },
        data: { customer_id: customer, amount: "500.00" },
        seq,
      };
    case 3:
      return {
        table: "store_products",
        key: { id: product },
        data: { display_name: `Hàng ${i}`, selling_price: "12000" },
        seq,
      };
    default:
      return {
        table: "sales_orders",
        key: { id: `so-b${i}` },
        data: {
          order_no: `HD-Q09-260302-${String(i).padStart(6, "0")}`,
          branch_id: "b1",
          cashier_member_id: "m1",
          total: "12000.00",
          occurred_at: "2026-03-02T02:00:00.000Z",
          items: [
            {
              id: `soi-b${i}`,
              store_product_id: product,
              product_name_snapshot: "Hàng",
              quantity: "1",
              unit_price: "12000",
              line_total: "12000",
            },
          ],
        },
        seq,
      };
  }
}

const STORE_COLUMNS =
  "id, product_id, display_name, selling_price, minimum_stock_milli, track_inventory, sold_by_weight, plu, " +
  "allow_negative_stock, is_active, store_category_id, search_text, version, sync_seq";
const notNewer = "EXISTS (SELECT 1 FROM store_products WHERE id = ?1 AND sync_seq <= ?2)";

// The plain writer: one statement per row, units and barcodes deleted product by product.
function plainStoreProductStatements(p: ServerStoreProduct): Statement[] {
  const guard = [p.id, 0];
  const unit = p.units![0]!;
  const code = p.barcodes![0]!;
  return [
    {
      sql:
        `INSERT INTO store_products (${STORE_COLUMNS}) VALUES (?, ?, ?, ?, 0, 1, 0, NULL, 0, 1, NULL, ?, 0, 0) ` +
        "ON CONFLICT (id) DO UPDATE SET display_name = excluded.display_name, selling_price = excluded.selling_price, " +
        "search_text = excluded.search_text, sync_seq = excluded.sync_seq WHERE excluded.sync_seq >= store_products.sync_seq",
      params: [p.id, p.product_id ?? null, p.display_name, Number(p.selling_price), p.display_name.toLowerCase()],
    },
    { sql: `DELETE FROM store_product_units WHERE store_product_id = ?1 AND ${notNewer}`, params: guard },
    { sql: `DELETE FROM store_product_barcodes WHERE store_product_id = ?1 AND ${notNewer}`, params: guard },
    {
      sql:
        "INSERT OR REPLACE INTO store_product_units (store_product_id, id, name, conversion_to_base_milli, is_base, price, sort_order) " +
        `SELECT ?1, ?3, ?4, 1000, 1, ?5, 0 WHERE ${notNewer}`,
      params: [...guard, unit.id, unit.name, Number(p.selling_price)],
    },
    {
      sql:
        "INSERT OR REPLACE INTO store_product_barcodes (barcode, store_product_id, product_unit_id, is_primary, source) " +
        `SELECT ?3, ?1, ?4, 1, 'GLOBAL' WHERE ${notNewer}`,
      params: [...guard, code.barcode, code.product_unit_id ?? null],
    },
  ];
}

function benchProduct(prefix: string, i: number): ServerStoreProduct {
  const id = `${prefix}${String(i).padStart(6, "0")}`;
  return {
    id,
    display_name: `Hàng thử ${i}`,
    selling_price: String(1000 + (i % 500) * 100),
    units: [{ id: `u-${id}`, name: "Cái", conversion_to_base: "1", is_base: true }],
    barcodes: [{ barcode: `9${id}`, product_unit_id: `u-${id}`, is_primary: true }],
  };
}

/** Rows a second, writing `count` products in pages of 500, one transaction a page. */
async function storeWriteRate(
  count: number,
  statementsOf: (page: ServerStoreProduct[]) => Statement[],
  prefix: string,
) {
  const start = performance.now();
  for (let i = 0; i < count; i += 500) {
    const page = Array.from({ length: Math.min(500, count - i) }, (_, k) => benchProduct(prefix, i + k));
    await dbClient.transaction(statementsOf(page));
  }
  return Math.round(count / ((performance.now() - start) / 1000));
}

/**
 * A full page of customer records, one of which the database refuses, set aside: by halves (ours), and
 * the plain way, each record tried in turn after the ones found sound; beside them the page without it.
 */
async function setAsideTimes(size: number, from: number): Promise<string> {
  const seq = from + 1;
  const page = (withBad: boolean): PulledEvent[] => [
    {
      server_sequence: seq,
      event_id: `aside-${seq}-${withBad}`,
      event_type: "SYNC",
      status: "APPLIED",
      changes: Array.from({ length: size }, (_, i) =>
        withBad && i === Math.floor(size / 3)
          ? {
              table: "store_product_group_prices",
              key: { store_product_id: "sp000001" },
              data: { groups: [{ price_group_id: "g-bench", product_unit_id: "u-bench", price: "-5000" }] },
              seq,
            }
          : {
              table: "customers",
              key: { id: `c${String(i % CUSTOMERS).padStart(6, "0")}` },
              data: { phone: `08${seq}${i}` },
              seq,
            },
      ) as unknown as PulledEvent["changes"],
      payload: {},
      device_id: "dev-other",
    },
  ];
  let t = performance.now();
  await applyPullPage(dbClient, { events: page(false), has_more: false, next_cursor: seq }, null);
  const clean = performance.now() - t;
  t = performance.now();
  await applyPullPage(dbClient, { events: page(true), has_more: false, next_cursor: seq }, null, {
    setAsideBadRecords: true,
  });
  const halves = performance.now() - t;
  t = performance.now();
  const { records } = await recordStatements(dbClient, page(true)[0]!.changes as ChangeRecord[]);
  const sound: Statement[] = [];
  for (const r of records)
    if ((await tryOut(dbClient, [...sound, ...r.statements])) === null) sound.push(...r.statements);
  await dbClient.transaction(sound);
  const plain = performance.now() - t;
  return (
    `a page of ${size} records with one the database refuses: set aside by halves in ${halves.toFixed(0)} ms, ` +
    `the plain way (each record tried in turn) ${(plain / 1000).toFixed(1)} s; the page without it ${clean.toFixed(0)} ms`
  );
}

const at = (xs: number[], q: number) => xs[Math.min(xs.length - 1, Math.floor(q * xs.length))]!.toFixed(1);
const sorted = (xs: number[]) => [...xs].sort((a, b) => a - b);

const isFoldStep = (statements: readonly Statement[]) => statements.some((s) => s.sql.includes("'merge'"));

/**
 * A db client that notes how long each transaction of more than one statement took, the search indexes'
 * folding steps apart, and when the last page's transaction ended.
 */
function timed(holds: number[], folds: number[], lastPage: { at: number }): typeof dbClient {
  return {
    query: (sql, params) => dbClient.query(sql, params),
    transaction: async (statements) => {
      const t = performance.now();
      const results = await dbClient.transaction(statements);
      const end = performance.now();
      if (isFoldStep(statements)) folds.push(end - t);
      else if (statements.length > 1) {
        holds.push(end - t);
        lastPage.at = end;
      }
      return results;
    },
  };
}

/** A sale's write, repeated every 5 ms until `done` resolves: how long each waited for the database. */
async function salesDuring(done: Promise<unknown>): Promise<number[]> {
  let running = true;
  const stop = () => {
    running = false;
  };
  done.then(stop, stop);
  const waits: number[] = [];
  for (let n = 0; running; n++) {
    const t = performance.now();
    await dbClient.transaction([
      {
        sql: "INSERT INTO document_counters (kind, day, last_seq) VALUES ('SALE', 'bench', ?) ON CONFLICT (kind, day) DO UPDATE SET last_seq = excluded.last_seq",
        params: [n],
      },
    ]);
    waits.push(performance.now() - t);
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  return waits;
}

describe.runIf(process.env.QPOS_BENCH)("sync benchmarks", () => {
  it("prints the figures", async () => {
    const till = await startPairedTill();
    try {
      fillStore(till.server.store, { catalog: CATALOG, storeProducts: STORE_PRODUCTS, customers: CUSTOMERS });
      const api = tillApi();
      const start = performance.now();
      const stepAt = new Map<string, number>();
      await runFirstDownload(dbClient, api, {
        onProgress: (p) => {
          if (!stepAt.has(p.step)) stepAt.set(p.step, performance.now() - start);
        },
      });
      const seconds = (performance.now() - start) / 1000;
      const steps = [...stepAt.entries()];
      const spans = steps.map(
        ([step, at], i) => `${step} ${(((steps[i + 1]?.[1] ?? seconds * 1000) - at) / 1000).toFixed(1)} s`,
      );
      print(
        `first download, ${CATALOG} catalogue products, ${STORE_PRODUCTS} store products, ${CUSTOMERS} customers: ` +
          `${seconds.toFixed(1)} s to the gate opening (goal ≤ 20 s)`,
      );
      print(`  by step: ${spans.filter((s) => !s.endsWith(" 0.0 s")).join(", ")}`);

      for (let i = 0; i < EVENTS; i++) {
        const seq = till.server.store.headSequence + 1;
        till.server.store.addFeedEvent({
          event_id: `bench-${i}`,
          event_type: "SYNC",
          status: "APPLIED",
          changes: [mixedChange(i, seq)],
          payload: {},
          device_id: "dev-other",
        });
      }
      // How long each page's transaction holds the database: what a sale may wait behind.
      const holds: number[] = [];
      const folds: number[] = [];
      const lastPage = { at: 0 };
      const timedDb = timed(holds, folds, lastPage);
      const loop = tillPullLoop(api, { db: timedDb });
      const pullStart = performance.now();
      const hostCpuStart = cpuMs(till.host.pid!);
      const pageCpuStart = process.cpuUsage();
      const running = loop.run();
      const waits = sorted(await salesDuring(running));
      const report = await running;
      const pullSeconds = (performance.now() - pullStart) / 1000;
      const hostCpu = cpuMs(till.host.pid!) - hostCpuStart;
      const pageCpu = process.cpuUsage(pageCpuStart);
      loop.stop();
      expect(report).toMatchObject({ outcome: "done", events: EVENTS });
      const p = (q: number) => at(waits, q);
      const pages = Math.ceil(EVENTS / 200);
      const pagesSeconds = (lastPage.at - pullStart) / 1000;
      print(
        `pull apply, ${EVENTS} mixed changes in pages of 200: ${pagesSeconds.toFixed(2)} s to the last page, ` +
          `${Math.round(EVENTS / pagesSeconds)} changes/s (goal ≥ 5000); ${pullSeconds.toFixed(2)} s with the ` +
          `folding after it, ${Math.round(EVENTS / pullSeconds)} changes/s`,
      );
      print(
        `a sale's database wait during the pull: median ${p(0.5)} ms, p99 ${p(0.99)} ms, max ${p(1)} ms over ${waits.length} writes (goal ≤ 50 ms)`,
      );
      // The first pages after the download meet a cold cache and the index work the download left.
      const first = holds.slice(0, 8).map((h) => h.toFixed(0));
      const held = sorted(holds);
      print(
        `  a page's transaction holds the database: median ${at(held, 0.5)} ms, p99 ${at(held, 0.99)} ms, ` +
          `max ${at(held, 1)} ms over ${held.length} pages; the first 8: ${first.join(", ")} ms`,
      );
      const folded = sorted(folds);
      if (folds.length > 0)
        print(
          `  the search indexes' folding steps between and after the pages: ${folds.length}, ` +
            `median ${at(folded, 0.5)} ms, p99 ${at(folded, 0.99)} ms, max ${at(folded, 1)} ms, ` +
            `${(folds.reduce((a, b) => a + b, 0) / 1000).toFixed(2)} s in all`,
        );
      const perPage = (ms: number) => (ms / pages).toFixed(1);
      print(
        `  CPU per page: host ${perPage(hostCpu)} ms, this process (page code, fake server, sales) ` +
          `${perPage((pageCpu.user + pageCpu.system) / 1000)} ms; load ${loadavg()[0]!.toFixed(1)}`,
      );
      const own = await readSyncState(dbClient, "device_id");

      // The same feed applied straight while a sale writes: a page a transaction, and the plain way,
      // an event a transaction; taken in turns, so that a busy machine disturbs both alike.
      let directSeq = till.server.store.headSequence + 500_000;
      let directIndex = EVENTS * 3;
      const directEvents = (count: number): PulledEvent[] =>
        Array.from({ length: count }, () => {
          const seq = ++directSeq;
          return {
            server_sequence: seq,
            event_id: `direct-${seq}`,
            event_type: "SYNC",
            status: "APPLIED",
            changes: [mixedChange(directIndex++, seq)] as unknown as PulledEvent["changes"],
            payload: {},
            device_id: "dev-other",
          };
        });
      const way = (name: string, perTransaction: number, count: number) => ({
        name,
        perTransaction,
        count: Math.round(count * Math.min(1, scale * 2)),
        waits: [] as number[],
        holds: [] as number[],
        ms: 0,
      });
      const ways = [way("a page of 200 a transaction", 200, 2000), way("plain, an event a transaction", 1, 300)];
      for (let round = 0; round < 4; round++) {
        for (const way of round % 2 === 0 ? ways : [...ways].reverse()) {
          const events = directEvents(way.count);
          const applying = (async () => {
            const t = performance.now();
            for (let k = 0; k < events.length; k += way.perTransaction) {
              const part = events.slice(k, k + way.perTransaction);
              const t0 = performance.now();
              await applyPullPage(
                dbClient,
                { events: part, has_more: false, next_cursor: part.at(-1)!.server_sequence },
                own,
              );
              way.holds.push(performance.now() - t0);
            }
            way.ms += performance.now() - t;
          })();
          way.waits.push(...(await salesDuring(applying)));
          await applying;
        }
      }
      for (const way of ways) {
        const w = sorted(way.waits);
        const h = sorted(way.holds);
        print(
          `  applied straight, ${way.name}: ${Math.round((4 * way.count) / (way.ms / 1000))} changes/s; ` +
            `a sale waits median ${at(w, 0.5)} ms, p99 ${at(w, 0.99)} ms, max ${at(w, 1)} ms over ${w.length} writes; ` +
            `an apply takes median ${at(h, 0.5)} ms, p99 ${at(h, 0.99)} ms`,
        );
      }

      // Each kind of change alone, pages of 200: the fastest of 8 pages, which a loaded machine disturbs least.
      let kindSeq = till.server.store.headSequence + 1_000_000;
      const kindNames = ["stock balances", "customers", "debt ledger entries", "store products", "orders with an item"];
      const byKind: string[] = [];
      for (const [kind, name] of kindNames.entries()) {
        let fastest = Infinity;
        for (let round = 0; round < 8; round++) {
          const events: PulledEvent[] = Array.from({ length: 200 }, (_, j) => {
            const seq = ++kindSeq;
            const change = mixedChange((EVENTS + round * 200 + j) * 5 + kind, seq);
            return {
              server_sequence: seq,
              event_id: `kind-${seq}`,
              event_type: "SYNC",
              status: "APPLIED",
              changes: [change] as unknown as PulledEvent["changes"],
              payload: {},
              device_id: "dev-other",
            };
          });
          const t = performance.now();
          await applyPullPage(dbClient, { events, has_more: false, next_cursor: kindSeq }, own);
          fastest = Math.min(fastest, performance.now() - t);
        }
        byKind.push(`${name} ${Math.round(200 / (fastest / 1000))}`);
      }
      print(`  one kind a page, changes/s at the fastest page: ${byKind.join(", ")}`);

      // A renamed product rewrites its search text, and so the full-text index, whose small pieces are folded
      // together: by our steps between the pages, or (the plain way) by the engine inside whichever commit
      // comes; beside them the same pages changing only the price, which leave the index alone.
      const engineFolding = (on: boolean) =>
        dbClient.transaction(
          searchIndexes.map((index) => ({
            sql: `INSERT INTO ${index} (${index}, rank) VALUES ('automerge', ${on ? 4 : 0})`,
          })),
        );
      const renames = [
        { name: "renamed, folded in steps between pages", rename: true, steps: true, holds: [] as number[] },
        { name: "renamed, the engine folding inside commits", rename: true, steps: false, holds: [] as number[] },
        { name: "price only (index untouched)", rename: false, steps: false, holds: [] as number[] },
      ];
      const stepHolds: number[] = [];
      const renameDebt = new FoldingDebt();
      const stepsDb = timed([], stepHolds, { at: 0 });
      const renamePages = Math.round(60 * Math.min(1, scale * 2));
      for (let round = 0; round < renamePages; round++) {
        for (const [w, way] of (round % 2 === 0 ? renames : [...renames].reverse()).entries()) {
          const events: PulledEvent[] = Array.from({ length: 200 }, (_, j) => {
            const seq = ++kindSeq;
            const product = `sp${String((round * 600 + w * 200 + j) % STORE_PRODUCTS).padStart(6, "0")}`;
            const data = way.rename
              ? { display_name: `Hàng đổi tên ${round} ${j}`, selling_price: "13000" }
              : { selling_price: String(14000 + round) };
            return {
              server_sequence: seq,
              event_id: `rename-${seq}`,
              event_type: "SYNC",
              status: "APPLIED",
              changes: [
                { table: "store_products", key: { id: product }, data, seq },
              ] as unknown as PulledEvent["changes"],
              payload: {},
              device_id: "dev-other",
            };
          });
          if (!way.steps && way.rename) await engineFolding(true);
          const t = performance.now();
          await applyPullPage(dbClient, { events, has_more: false, next_cursor: kindSeq }, own);
          way.holds.push(performance.now() - t);
          if (!way.steps && way.rename) await engineFolding(false);
          if (way.steps) {
            renameDebt.add(events.map(() => "store_products"));
            await renameDebt.pay(stepsDb, 256);
          }
        }
      }
      const stepsHeld = sorted(stepHolds);
      print(
        `  pages of 200 store products, ${renamePages} each: ` +
          renames
            .map((way) => {
              const h = sorted(way.holds);
              return `${way.name} median ${at(h, 0.5)} ms, p99 ${at(h, 0.99)} ms, max ${at(h, 1)} ms`;
            })
            .join("; ") +
          `; the ${stepsHeld.length} folding steps: median ${at(stepsHeld, 0.5)} ms, p99 ${at(stepsHeld, 0.99)} ms, max ${at(stepsHeld, 1)} ms`,
      );

      print(`  ${await setAsideTimes(Math.round(1000 * Math.min(1, scale * 2)), kindSeq + 10)}`);
      kindSeq += 20;

      const writes = Math.round(20_000 * Math.min(1, scale * 2));
      const ours = await storeWriteRate(
        writes,
        (page) => storeProductsUpsertStatements(page.map((record) => ({ record }))),
        "bs",
      );
      const plain = await storeWriteRate(writes, (page) => page.flatMap(plainStoreProductStatements), "bp");
      print(
        `store products written in pages of 500 over ${STORE_PRODUCTS} stored: set-based ${ours} rows/s, ` +
          `plain (one statement per row, units and barcodes deleted per product) ${plain} rows/s`,
      );
    } finally {
      await till.stop();
    }
  }, 900_000);
});
