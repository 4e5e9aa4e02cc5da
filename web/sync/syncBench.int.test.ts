// Sync benchmarks through the real host against the fake store server: the
// first download of a large store, and the pull apply rate with a sale's wait.
// Runs only when QPOS_BENCH is set (scripts/bench.d/pull.sh); figures go to standard output.
import { performance } from "node:perf_hooks";
import { describe, expect, it } from "vitest";
import { fillStore } from "../../fixtures/store-server/storeData";
import { startPairedTill } from "../../fixtures/store-server/till";
import type { ServerChange } from "../../fixtures/store-server/store";
import { dbClient } from "../data";
import { ApiClient, secrets } from "./api";
import { ClockSkewSampler, Reachability } from "./apiState";
import { reloadCatalog, syncCatalog } from "./catalogSync";
import { rebootstrap, runFirstDownload } from "./firstDownload";
import { pullLoop } from "./pull";
import { readSyncState } from "./syncState";
import { httpTransport } from "./transport";

const print = (line: string) => process.stdout.write(`${line}\n`);
const scale = Number(process.env.QPOS_BENCH_SCALE ?? 1);
const CATALOG = Math.round(100_000 * scale);
const STORE_PRODUCTS = Math.round(100_000 * scale);
const CUSTOMERS = Math.round(5_000 * scale);
const EVENTS = Math.round(10_000 * scale);

const newApi = () =>
  new ApiClient({
    transport: httpTransport,
    secrets,
    reachability: new Reachability(true),
    clockSkewSampler: new ClockSkewSampler(),
  });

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

describe.runIf(process.env.QPOS_BENCH)("sync benchmarks", () => {
  it("prints the figures", async () => {
    const till = await startPairedTill();
    try {
      fillStore(till.server.store, { catalog: CATALOG, storeProducts: STORE_PRODUCTS, customers: CUSTOMERS });
      const api = newApi();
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
      const loop = pullLoop({
        db: dbClient,
        api,
        isOnline: () => true,
        rebootstrap: () => rebootstrap(dbClient, api),
        reloadCatalog: () => reloadCatalog(dbClient, api),
        syncCatalog: () => syncCatalog(dbClient, api),
        ownDeviceId: () => readSyncState(dbClient, "device_id"),
        setTimer: () => null,
        clearTimer: () => undefined,
      });
      // A sale's write, repeated while the pull runs: how long it waits for the database.
      let pulling = true;
      const waits: number[] = [];
      const sales = (async () => {
        for (let n = 0; pulling; n++) {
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
      })();
      const pullStart = performance.now();
      const report = await loop.run();
      const pullSeconds = (performance.now() - pullStart) / 1000;
      pulling = false;
      await sales;
      loop.stop();
      expect(report).toMatchObject({ outcome: "done", events: EVENTS });
      waits.sort((a, b) => a - b);
      const p = (q: number) => waits[Math.min(waits.length - 1, Math.floor(q * waits.length))]!.toFixed(1);
      print(
        `pull apply, ${EVENTS} mixed changes in pages of 200: ${pullSeconds.toFixed(2)} s, ` +
          `${Math.round(EVENTS / pullSeconds)} changes/s (goal ≥ 5000)`,
      );
      print(
        `a sale's database wait during the pull: median ${p(0.5)} ms, p99 ${p(0.99)} ms, max ${p(1)} ms over ${waits.length} writes (goal ≤ 50 ms)`,
      );
    } finally {
      await till.stop();
    }
  }, 900_000);
});
