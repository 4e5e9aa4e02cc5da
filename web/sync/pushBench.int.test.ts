// Push benchmark: draining a large outbox to the fake store server through the real host.
// Runs only when QPOS_BENCH is set (scripts/bench.d/push.sh); the figures go to standard output.
import { performance } from "node:perf_hooks";
import { describe, expect, it } from "vitest";
import { startPairedTill } from "../../fixtures/store-server/till";
import { dbClient, type Statement } from "../data";
import { ApiClient, secrets } from "./api";
import { ClockSkewSampler, Reachability } from "./apiState";
import { buildOutboxEvent } from "./outbox";
import { pushLoop } from "./push";
import { raiseNextDeviceSeqStatement, syncStateStatement } from "./syncState";
import { httpTransport } from "./transport";

const EVENTS = Number(process.env.QPOS_BENCH_EVENTS ?? 10_000);
const GOAL = 2000;

const print = (line: string) => process.stdout.write(`${line}\n`);

async function writeOutbox(count: number): Promise<void> {
  const chunk = 500;
  for (let from = 0; from < count; from += chunk) {
    const statements: Statement[] = [];
    for (let i = from; i < Math.min(count, from + chunk); i++) {
      statements.push(
        ...buildOutboxEvent({
          eventType: "SALE_CREATED",
          entityType: "SALES_ORDER",
          entityId: `o${i}`,
          actorMemberId: "m1",
          branchId: "b1",
          occurredAt: new Date(Date.UTC(2026, 2, 1, 8) + i * 1000).toISOString(),
          payload: {
            order: { id: `o${i}`, order_no: `HD-Q01-260301-${String(i + 1).padStart(6, "0")}`, total: "92500.00" },
            items: [
              { id: `i${i}a`, store_product_id: "milk", quantity: "2", unit_price: "12000.00" },
              { id: `i${i}b`, store_product_id: "bag", quantity: "1.5", unit_price: "3000.00" },
            ],
            payments: [{ id: `pay${i}`, method: "CASH", amount: "92500.00" }],
          },
          stock: [{ branchId: "b1", storeProductId: "milk", quantityDeltaMilli: -2000 }],
        }).statements,
      );
    }
    await dbClient.transaction(statements);
  }
}

describe.runIf(process.env.QPOS_BENCH)("push benchmark", () => {
  it("prints the figures", async () => {
    const till = await startPairedTill();
    try {
      await dbClient.transaction([raiseNextDeviceSeqStatement(1), syncStateStatement("branch_id", "b1")]);
      await writeOutbox(EVENTS);
      const api = new ApiClient({
        transport: httpTransport,
        secrets,
        reachability: new Reachability(true),
        clockSkewSampler: new ClockSkewSampler(),
      });
      const loop = pushLoop({
        db: dbClient,
        api,
        isOnline: () => true,
        setTimer: () => null,
        clearTimer: () => undefined,
      });
      const start = performance.now();
      const report = await loop.run();
      const seconds = (performance.now() - start) / 1000;
      loop.stop();
      expect(report).toMatchObject({ outcome: "done", acknowledged: EVENTS });
      const rate = EVENTS / seconds;
      print(
        `push drain, ${EVENTS} events in ${till.server.requests("push").length} posts: ` +
          `${seconds.toFixed(2)} s, ${Math.round(rate)} events/s (goal ≥ ${GOAL})`,
      );
    } finally {
      await till.stop();
    }
  }, 600_000);
});
