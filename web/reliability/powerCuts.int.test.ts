// Cuts the power under the real host: its disk keeps only what reached it, and every restart must still
// find every acknowledged document whole.
import { loadavg } from "node:os";
import { expect, it } from "vitest";
import { powerCutRefusal, powerCutRun } from "../../e2e/reliability/powerCut";

const print = (line: string) => process.stdout.write(`${line}\n`);
const refusal = powerCutRefusal();
if (refusal) print(`POWER CUT RUN SKIPPED: ${refusal}`);

it.skipIf(refusal !== null)(
  "survives power cuts with every acknowledged document whole, while unsynced writes are lost",
  async () => {
    const { kills, power } = await powerCutRun({
      cuts: Number(process.env.QPOS_POWER_CUTS ?? 5),
      sales: Number(process.env.QPOS_POWER_SALES ?? 40),
      seed: process.env.QPOS_POWER_SEED ? Number(process.env.QPOS_POWER_SEED) : undefined,
    });
    const ms = [...kills.restartMs].sort((a, b) => a - b);
    print(`power cuts ${JSON.stringify(kills.kills)}, in flight at a cut ${kills.inFlightAtKill}`);
    print(
      `disk remounted and host restarted after a cut, to first answer: median ${ms[ms.length >> 1]?.toFixed(0)} ms, max ${ms.at(-1)?.toFixed(0)} ms ` +
        `(load ${loadavg()[0]!.toFixed(1)})`,
    );
    print(`acknowledged ${JSON.stringify(kills.acknowledged)}, orders on the disk ${kills.orders}`);
    const withWrites = power.cuts.filter((c) => c.written > 0);
    const missing = withWrites.filter((c) => c.kept < 0).length;
    const empty = withWrites.filter((c) => c.kept === 0).length;
    const short = withWrites.filter((c) => c.kept > 0 && c.kept < c.written).length;
    print(
      `cuts that lost unsynced writes: ${power.cutsThatLostWrites} of ${withWrites.length} with some, ` +
        `${power.cuts.length} in all (the file missing ${missing}, empty ${empty}, short ${short}, whole ` +
        `${withWrites.length - missing - empty - short})`,
    );
    print(`temporary backups left by cuts ${power.leftoverTempBackups}, file system after the run: ${power.fsck}`);
    expect(kills.problems).toEqual([]);
    expect(power.partialBackups).toEqual([]);
    expect(power.fsck).toBe("clean");
    expect(kills.acknowledged.sales).toBeGreaterThan(0);
    // A cut that kept every unsynced byte could not be told from a clean stop.
    expect(power.cutsThatLostWrites).toBeGreaterThan(0);
  },
  600_000,
);
