// Shell figures through the real WebKitGTK shell: node bench.mjs <quillmere-pos>
import { sleep, startX, Till } from "./lib.mjs";

const exe = process.argv[2];
if (!exe) {
  console.error("usage: node bench.mjs <quillmere-pos>");
  process.exit(2);
}

const ms = (v) => `${v.toFixed(3)} ms`;
const mb = (kb) => `${(kb / 1024).toFixed(1)} MB`;
const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];

// Sequential calls from the page; the host times the gaps between arrivals.
async function roundTrips(till, n) {
  await till.request({ record: true });
  const pageMs = await till.eval(
    `const ipc = window.__QUILLMERE_IPC__;
     const t0 = performance.now();
     for (let i = 0; i < ${n}; i++) await ipc.post("app_info", {});
     return performance.now() - t0;`,
    "main",
    600000,
  );
  const gaps = (await till.request({ record: false })).sort((a, b) => a - b);
  return { pageMean: pageMs / n, gaps };
}

const x = await startX();
let failed = false;
try {
  // Cold start: exec to the main window shown by window_ready, fresh data folder each time.
  const starts = [];
  for (let i = 0; i < 5; i++) {
    const till = new Till(exe, x.display);
    try {
      const shown = await till.waitEvent((e) => e.event === "shown" && e.window === "main", 30000);
      starts.push(shown.at);
    } finally {
      await till.stop();
    }
  }
  starts.sort((a, b) => a - b);
  console.log(
    `cold start to window_ready (5 runs): median ${ms(quantile(starts, 0.5))}, best ${ms(starts[0])}, worst ${ms(starts.at(-1))} (goal <= 1000 ms)`,
  );

  const till = new Till(exe, x.display);
  try {
    await till.waitEvent((e) => e.event === "shown" && e.window === "main", 30000);
    await till.pageLoaded();
    await sleep(1500);
    const first = till.pssKb();
    console.log(
      `memory after the first screen: ${mb(first.total)} PSS (${first.parts.map((p) => `${p.comm} ${mb(p.kb)}`).join(", ")}) (goal <= 260 MB)`,
    );

    await roundTrips(till, 200); // warm-up
    const { pageMean, gaps } = await roundTrips(till, 2000);
    const hostMean = gaps.reduce((a, b) => a + b, 0) / gaps.length;
    console.log(
      `app_info round trip, 2000 sequential calls: mean ${ms(pageMean)} (page clock), ${ms(hostMean)} (host clock); p50 ${ms(quantile(gaps, 0.5))}, p99 ${ms(quantile(gaps, 0.99))} (goal <= 0.35 ms)`,
    );

    // Heaps settle during the first thousands of calls; growth shows as a rise
    // between the last two readings.
    const readings = [];
    for (let round = 1; round <= 2; round++) {
      await roundTrips(till, 10000);
      await sleep(3000); // let the page's collector run
      readings.push(till.pssKb());
    }
    const sign = (kb) => (kb >= 0 ? "+" : "") + mb(kb);
    console.log(
      `memory after 10,000 calls: ${mb(readings[0].total)} PSS (${sign(readings[0].total - first.total)} since the first screen); ` +
        `after 10,000 more: ${mb(readings[1].total)} (${sign(readings[1].total - readings[0].total)}) (goal: no growth)`,
    );
    // Which process grows, reading by reading.
    const kbOf = (reading, pid) => reading.parts.find((p) => p.pid === pid)?.kb ?? 0;
    console.log(
      `  by process: ${first.parts
        .map(
          (p) =>
            `${p.comm} ${sign(kbOf(readings[0], p.pid) - p.kb)} then ${sign(kbOf(readings[1], p.pid) - kbOf(readings[0], p.pid))}`,
        )
        .join(", ")}`,
    );
  } finally {
    await till.stop();
  }
} catch (e) {
  console.log(`shell benchmark failed: ${e.stack ?? e}`);
  failed = true;
} finally {
  x.stop();
}
process.exit(failed ? 1 : 0);
