// Push benchmark: draining a large outbox to the fake store server through the real host.
// Runs only when QPOS_BENCH is set (scripts/bench.d/push.sh); the figures go to standard output.
import { performance } from "node:perf_hooks";
import { describe, expect, it } from "vitest";
import { startPairedTill } from "../../fixtures/store-server/till";
import { writeOutbox } from "../../e2e/support/benchOutbox";
import { dbClient } from "../data";
import { ApiClient, secrets } from "./api";
import { ClockSkewSampler, Reachability } from "./apiState";
import { pushLoop } from "./push";
import { raiseNextDeviceSeqStatement, syncStateStatement } from "./syncState";
import { httpTransport } from "./transport";

const EVENTS = Number(process.env.QPOS_BENCH_EVENTS ?? 10_000);
const GOAL = 2000;

const print = (line: string) => process.stdout.write(`${line}\n`);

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
