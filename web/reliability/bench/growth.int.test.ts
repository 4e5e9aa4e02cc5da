// Memory and descriptors of the real host over 10,000 bridge calls and 1,000 sales.
// Runs only when QPOS_BENCH is set (scripts/bench.d/reliability.sh); the figures go to standard output.
import { readdirSync, readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { HeadlessHost, installNodeBridge } from "../../../e2e/support/headless";
import { pairedStore, testBranch } from "../../../e2e/support/testStore";
import { dbClient, dbInfo, migrations, runMigrations } from "../../data";
import { openShift } from "../../cash";
import { completeTestSale } from "../../../e2e/reliability/killRun";

const CALLS = Number(process.env.QPOS_BENCH_CALLS ?? 10_000);
const SALES = Number(process.env.QPOS_BENCH_SALES ?? 1000);
const print = (line: string) => process.stdout.write(`${line}\n`);

/** The process and every process below it. */
function family(pid: number): number[] {
  const kids = readdirSync(`/proc/${pid}/task`).flatMap((task) =>
    readFileSync(`/proc/${pid}/task/${task}/children`, "utf8").split(" ").filter(Boolean).map(Number),
  );
  return [pid, ...kids.flatMap(family)];
}

function usage(pid: number): { processes: number; rssKb: number; fds: number } {
  const pids = family(pid);
  let rssKb = 0;
  let fds = 0;
  for (const p of pids) {
    const rss = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${p}/status`, "utf8"));
    rssKb += Number(rss?.[1] ?? 0);
    fds += readdirSync(`/proc/${p}/fd`).length;
  }
  return { processes: pids.length, rssKb, fds };
}

function show(label: string, at: ReturnType<typeof usage>, base?: ReturnType<typeof usage>): void {
  const mb = (kb: number) => (kb / 1024).toFixed(1);
  const diff = base ? `   growth ${mb(at.rssKb - base.rssKb)} MB, ${at.fds - base.fds} descriptors` : "";
  print(
    `${label.padEnd(34)} ${at.processes} process(es)  RSS ${mb(at.rssKb).padStart(7)} MB  descriptors ${at.fds}${diff}`,
  );
}

async function phase(label: string, count: number, step: (i: number) => Promise<unknown>, pid: number) {
  const tenth = Math.ceil(count / 10);
  for (let i = 0; i < tenth; i++) await step(i);
  const early = usage(pid);
  for (let i = tenth; i < count; i++) await step(i);
  const end = usage(pid);
  show(`${label}: after ${tenth}`, early);
  show(`${label}: after ${count}`, end, early);
  return { early, end };
}

describe.runIf(process.env.QPOS_BENCH)("growth benchmark", () => {
  it("prints memory and descriptors after the first tenth and at the end", async () => {
    const host = HeadlessHost.start();
    const remove = installNodeBridge(host);
    try {
      await runMigrations(dbClient, migrations);
      await dbClient.transaction(pairedStore());
      await openShift(dbClient, { memberId: "m1", branchId: testBranch, deviceId: "dev-1" });
      const pid = host.pid!;
      // Reads of the database, the host's own facts and a statement the fence refuses, in turn.
      const calls = await phase(
        "bridge calls",
        CALLS,
        (i) =>
          i % 3 === 0
            ? dbClient.query("SELECT ? AS n, COUNT(*) AS c FROM sales_orders", [i])
            : i % 3 === 1
              ? dbInfo()
              : dbClient.query("ATTACH 'x' AS y").catch(() => undefined),
        pid,
      );
      const sales = await phase("sales", SALES, (i) => completeTestSale(i), pid);
      for (const run of [calls, sales]) expect(run.end.rssKb).toBeGreaterThan(0);
    } finally {
      remove();
      await host.stop();
    }
  }, 600_000);
});
