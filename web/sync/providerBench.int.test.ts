// Benchmarks of the background loops through the real host against the fake store server: another
// device's change from the socket notice to the row this till's screens read, and a week's outbox
// draining while sales go on. Runs only when QPOS_BENCH is set (scripts/bench.d/provider.sh).
import { performance } from "node:perf_hooks";
import { describe, expect, it } from "vitest";
import { writeOutbox } from "../../e2e/support/benchOutbox";
import { pairedStore, testBranch } from "../../e2e/support/testStore";
import { fillStore } from "../../fixtures/store-server/storeData";
import { startPairedTill, tillApi, tillPullLoop } from "../../fixtures/store-server/till";
import { openShift } from "../cash";
import { dbClient } from "../data";
import { sellTestCart, testCart, testLine } from "../selling";
import { runFirstDownload } from "./firstDownload";
import { pushLoop } from "./push";
import { socketDriver, socketLoop } from "./socket";
import { countUnacknowledged, syncStateStatement } from "./syncState";

const EVENTS = Number(process.env.QPOS_BENCH_EVENTS ?? 100_000);
const ROUNDS = 30;
const print = (line: string) => process.stdout.write(`${line}\n`);
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
const percentile = (sorted: number[], p: number) =>
  sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)]!;

describe.runIf(process.env.QPOS_BENCH)("background loop benchmarks", () => {
  it("times a change announced on the socket to its row on this till", async () => {
    const till = await startPairedTill();
    try {
      fillStore(till.server.store, { catalog: 10, storeProducts: 10, customers: 10 });
      const api = tillApi();
      await runFirstDownload(dbClient, api);
      const [{ id }] = await dbClient.query<{ id: string }>("SELECT id FROM customers ORDER BY id LIMIT 1");
      const pull = tillPullLoop(api, { ownDeviceId: async () => till.device.id });
      const socket = socketLoop({
        driver: socketDriver,
        onChanged: () => pull.trigger(),
        ownDeviceId: () => till.device.id,
        canTry: () => true,
      });
      socket.start();
      while (till.server.joinedSockets === 0) await sleep(5);
      await pull.run();
      const times: number[] = [];
      for (let i = 0; i < ROUNDS; i++) {
        const store = till.server.store;
        const name = `Khách đổi tên ${i}`;
        const seq = store.nextSequence();
        store.feed.push({
          server_sequence: seq,
          event_id: `bench-${i}`,
          event_type: "CUSTOMER_UPDATED",
          status: "APPLIED",
          changes: [{ table: "customers", key: { id }, data: { name }, seq }],
          payload: {},
          device_id: "dev-other",
        });
        const start = performance.now();
        till.server.announce({ server_sequence: seq, device_id: "dev-other" });
        for (;;) {
          const [row] = await dbClient.query<{ name: string }>("SELECT name FROM customers WHERE id = ?", [id]);
          if (row?.name === name) break;
        }
        times.push(performance.now() - start);
      }
      socket.stop();
      pull.stop();
      const sorted = [...times].sort((a, b) => a - b);
      print(
        `socket notice to the row on this till, ${ROUNDS} changes: median ${percentile(sorted, 50).toFixed(1)} ms, ` +
          `p90 ${percentile(sorted, 90).toFixed(1)} ms (goal ≤ 300 ms; without the socket the pull's 30 s look, 15 s on average)`,
      );
    } finally {
      await till.stop();
    }
  }, 120_000);

  it("drains a week's outbox while sales go on", async () => {
    const till = await startPairedTill();
    try {
      await dbClient.transaction([
        ...pairedStore({ nextDeviceSeq: 1 }),
        syncStateStatement("device_id", till.device.id),
      ]);
      await dbClient.transaction([{ sql: "UPDATE stock_balances SET quantity_milli = 1000000000" }]);
      await openShift(dbClient, {
        memberId: "m1",
        branchId: testBranch,
        deviceId: till.device.id,
        openingCash: 500_000,
      });
      const queued = await countUnacknowledged(dbClient);
      await writeOutbox(EVENTS);
      const cart = testCart([
        testLine({
          storeProductId: "milk",
          name: "Sữa",
          unitName: "hộp",
          quantityMilli: 2000,
          unitPrice: 12_000,
          trackInventory: true,
          allowNegativeStock: true,
          stockMilli: 1_000_000,
        }),
      ]);
      const sell = () =>
        sellTestCart(dbClient, cart, {
          storeAllowsNegativeStock: true,
          redeemValue: 0,
          cashier: { memberId: "m1", name: "Bench" },
        });
      for (let i = 0; i < 10; i++) await sell();

      const push = pushLoop({ db: dbClient, api: tillApi(), isOnline: () => true, setTimer: () => null });
      const start = performance.now();
      let draining = true;
      const drain = push.run().finally(() => (draining = false));
      const sales: number[] = [];
      while (draining) {
        const t = performance.now();
        await sell();
        sales.push(performance.now() - t);
        await sleep(20);
      }
      const report = await drain;
      const seconds = (performance.now() - start) / 1000;
      await push.run();
      push.stop();
      expect(report.outcome).toBe("done");
      const sorted = [...sales].sort((a, b) => a - b);
      print(
        `week offline, ${EVENTS + queued} queued events drained in ${seconds.toFixed(1)} s, ` +
          `${Math.round(report.acknowledged / seconds)} events/s (goal ≥ 2000/s); ` +
          `${sales.length} sales meanwhile: p50 ${percentile(sorted, 50).toFixed(1)} ms, p99 ${percentile(sorted, 99).toFixed(1)} ms (goal ≤ 50 ms)`,
      );
    } finally {
      await till.stop();
    }
  }, 900_000);
});
