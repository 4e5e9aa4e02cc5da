// SIGKILLs the real host at random moments while it writes; every restart must find whole documents only.
import { expect, it } from "vitest";
import { killRun } from "../../e2e/reliability/killRun";

const print = (line: string) => process.stdout.write(`${line}\n`);

it("survives 50 kills inside transactions, backups and a migration with no partial or lost document", async () => {
  const report = await killRun({
    kills: Number(process.env.QPOS_KILLS ?? 50),
    sales: Number(process.env.QPOS_KILL_SALES ?? 100),
    seed: process.env.QPOS_KILL_SEED ? Number(process.env.QPOS_KILL_SEED) : undefined,
  });
  print(
    `kills ${JSON.stringify(report.kills)}, restarts ${report.restarts}, in flight at a kill ${report.inFlightAtKill}`,
  );
  const ms = [...report.restartMs].sort((a, b) => a - b);
  print(`restart to first answer: median ${ms[ms.length >> 1]?.toFixed(0)} ms, max ${ms.at(-1)?.toFixed(0)} ms`);
  print(`acknowledged ${JSON.stringify(report.acknowledged)}, orders in the database ${report.orders}`);
  expect(report.problems).toEqual([]);
  expect(report.acknowledged.sales).toBeGreaterThan(0);
}, 600_000);
