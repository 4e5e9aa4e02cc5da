// Cold start of the real till to its first screen (the window shown by
// window_ready once the page's first non-busy screen is up), ten times with a
// fresh data folder, then the memory of all the till's processes after start.
//   node frame-bench.mjs <quillmere-pos>
import { sleep, startX, Till } from "./lib.mjs";

const exe = process.argv[2];
if (!exe) {
  console.error("usage: node frame-bench.mjs <quillmere-pos>");
  process.exit(2);
}

const ms = (v) => `${(v / 1000).toFixed(3)} s`;
const mb = (kb) => `${(kb / 1024).toFixed(1)} MB`;
const median = (sorted) =>
  sorted.length % 2 ? sorted[(sorted.length - 1) / 2] : (sorted[sorted.length / 2 - 1] + sorted[sorted.length / 2]) / 2;

const x = await startX({ width: 1280, height: 800 });
let failed = false;
try {
  const starts = [];
  let screen = "";
  for (let i = 0; i < 10; i++) {
    const till = new Till(exe, x.display);
    try {
      const shown = await till.waitEvent((e) => e.event === "shown" && e.window === "main", 30000);
      starts.push(shown.at);
      if (i === 0) {
        await till.pageLoaded();
        screen = await till.eval("return document.querySelector('h1, h2')?.innerText ?? ''");
      }
    } finally {
      await till.stop();
    }
  }
  starts.sort((a, b) => a - b);
  console.log(
    `cold start to the first screen ("${screen}"), 10 runs: median ${ms(median(starts))}, ` +
      `best ${ms(starts[0])}, worst ${ms(starts.at(-1))} (goal <= 1.0 s; bare GTK + WebKitGTK floor here about 0.65 s)`,
  );

  const till = new Till(exe, x.display);
  try {
    await till.waitEvent((e) => e.event === "shown" && e.window === "main", 30000);
    await till.pageLoaded();
    await sleep(2000);
    const pss = till.pssKb();
    console.log(
      `memory after start: ${mb(pss.total)} PSS for all the till's processes ` +
        `(${pss.parts.map((p) => `${p.comm} ${mb(p.kb)}`).join(", ")}) (goal <= 260 MB)`,
    );
  } finally {
    await till.stop();
  }
} catch (e) {
  console.log(`frame benchmark failed: ${e.stack ?? e}`);
  failed = true;
} finally {
  x.stop();
}
process.exit(failed ? 1 : 0);
