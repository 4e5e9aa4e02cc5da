// Sign-in benchmark: the offline PIN check against a cost-10 hash through the real host,
// from the last digit to the session being set. Runs only when QPOS_BENCH is set
// (scripts/bench.d/signin.sh); the figures go to standard output.
import { performance } from "node:perf_hooks";
import { describe, expect, it } from "vitest";
import { cost10, staffStatements } from "../../fixtures/store-server/staff";
import { startPairedTill } from "../../fixtures/store-server/till";
import { dbClient } from "../data";
import { ClockSkewSampler, syncStateStatement, TrustedClock } from "../sync";
import { makeStaffClock, staffDeps, type StaffDeps } from "./deps";
import { pinVerify } from "./pin";
import { useSessionStore } from "./session";
import { signInMember } from "./signIn";

const RUNS = Number(process.env.QPOS_BENCH_RUNS ?? 40);
const GOAL_P95 = 150;
const GOAL_OVERHEAD = 20;

const print = (line: string) => process.stdout.write(`${line}\n`);

function figures(ms: number[]): { median: number; p95: number } {
  const sorted = [...ms].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)]!;
  return { median: at(0.5), p95: at(0.95) };
}

describe.runIf(process.env.QPOS_BENCH)("sign-in benchmark", () => {
  it("prints the figures", async () => {
    const till = await startPairedTill();
    try {
      await dbClient.transaction([
        syncStateStatement("branch_id", "b1"),
        ...staffStatements([{ id: "m1", name: "Lan", pin: { hash: cost10.hash } }]),
      ]);
      // The hash's own time inside the host, from the check the sign-in makes.
      let hashMs = 0;
      const deps: StaffDeps = {
        ...staffDeps,
        online: () => false,
        clock: makeStaffClock(new TrustedClock(dbClient), new ClockSkewSampler()),
        pinVerify: async (pin, hash) => {
          const reply = await pinVerify(pin, hash);
          hashMs = reply.elapsed_ms;
          return reply;
        },
      };
      const hashOnly: number[] = [];
      const hashReported: number[] = [];
      const signIn: number[] = [];
      const around: number[] = [];
      for (let i = 0; i < RUNS + 3; i++) {
        let start = performance.now();
        const reply = await pinVerify(cost10.pin, cost10.hash);
        const plain = performance.now() - start;
        expect(reply.ok).toBe(true);

        start = performance.now();
        const session = await signInMember("m1", cost10.pin, deps);
        useSessionStore.getState().signIn(session);
        const ours = performance.now() - start;
        expect(useSessionStore.getState().session?.memberId).toBe("m1");
        useSessionStore.getState().end("locked");
        // The first runs warm the host's pools and the database cache.
        if (i < 3) continue;
        hashOnly.push(plain);
        hashReported.push(reply.elapsed_ms);
        signIn.push(ours);
        around.push(ours - hashMs);
      }
      const ours = figures(signIn);
      const plain = figures(hashOnly);
      const hash = figures(hashReported);
      print(
        `offline sign-in, cost-10 bcrypt, ${RUNS} runs: median ${ours.median.toFixed(1)} ms, ` +
          `p95 ${ours.p95.toFixed(1)} ms (goal p95 ≤ ${GOAL_P95} ms)`,
      );
      print(
        `  the hash alone: pin_verify round trip median ${plain.median.toFixed(1)} ms, p95 ${plain.p95.toFixed(1)} ms; ` +
          `bcrypt inside the host median ${hash.median} ms`,
      );
      const added = figures(around);
      print(
        `  added by the sign-in around the hash: median ${added.median.toFixed(1)} ms, ` +
          `p95 ${added.p95.toFixed(1)} ms (goal ≤ ${GOAL_OVERHEAD} ms)`,
      );
    } finally {
      await till.stop();
    }
  }, 600_000);
});
