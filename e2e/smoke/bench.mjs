// Shell figures through the real WebKitGTK shell: node bench.mjs <quillmere-pos>
import { spawnSync, execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { sleep, startX, Till } from "./lib.mjs";

const exe = process.argv[2];
if (!exe) {
  console.error("usage: node bench.mjs <quillmere-pos> [--starts-only]");
  process.exit(2);
}
// Only the start figures, to take them again quickly on a quiet machine.
const startsOnly = process.argv.includes("--starts-only");

const ms = (v) => `${v.toFixed(3)} ms`;
const mb = (kb) => `${(kb / 1024).toFixed(1)} MB`;
const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
const medianOf = (values) =>
  quantile(
    [...values].sort((a, b) => a - b),
    0.5,
  );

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

// The host's steps and the page's own timings of one start, on one clock from exec.
async function startSteps(till, shown) {
  const execToMain = shown.at - shown.ms;
  await till.pageLoaded();
  const host = await till.request({ trace: true });
  const page = await till.eval(
    `const nav = performance.getEntriesByType("navigation")[0];
     const steps = [];
     if (nav) for (const key of ["requestStart", "responseEnd", "domInteractive", "domContentLoadedEventEnd", "loadEventEnd"])
       if (nav[key] > 0) steps.push(["page " + key, nav[key]]);
     for (const e of performance.getEntriesByType("resource"))
       steps.push([\`page fetched \${new URL(e.name).pathname} (\${Math.round(e.decodedBodySize / 1024)} KB)\`, e.responseEnd]);
     for (const e of performance.getEntriesByType("paint")) steps.push(["page " + e.name, e.startTime]);
     return JSON.stringify({ origin: performance.timeOrigin, steps });`,
  );
  const { origin, steps } = JSON.parse(page);
  const all = [
    { step: "exec to main()", at: execToMain },
    ...host.steps.map((s) => ({ step: s.step, at: execToMain + s.ms, cpu: s.cpu_ms })),
    ...steps.map(([step, t]) => ({ step, at: execToMain + origin + t - host.epoch_ms })),
    { step: "main window shown", at: shown.at },
  ];
  return foldCalls(all.sort((a, b) => a.at - b.at));
}

// A run of page calls in a row is one line: the database and log calls of the
// schema's migrations are a hundred or more on a new data folder.
function foldCalls(steps) {
  const out = [];
  for (const s of steps) {
    const last = out.at(-1);
    if (s.step.startsWith("call ") && last?.calls) {
      last.calls.set(s.step.slice(5), (last.calls.get(s.step.slice(5)) ?? 0) + 1);
      Object.assign(last, { at: s.at, cpu: s.cpu ?? last.cpu });
    } else if (s.step.startsWith("call ")) {
      out.push({ ...s, calls: new Map([[s.step.slice(5), 1]]) });
    } else out.push(s);
  }
  for (const s of out)
    if (s.calls) {
      const n = [...s.calls.values()].reduce((a, b) => a + b, 0);
      s.step = n === 1 ? s.step : `${n} page calls answered (${[...s.calls].map(([c, k]) => `${c} ${k}`).join(", ")})`;
    }
  return out;
}

// Cold starts, exec to the main window shown by window_ready; each on a fresh
// data folder unless one is given (then the second and later starts of a till).
async function coldStarts(display, runs, dataHome) {
  const starts = [];
  const execToMain = [];
  const traces = [];
  for (let i = 0; i < runs; i++) {
    const till = new Till(exe, display, dataHome ? { XDG_DATA_HOME: dataHome } : {});
    try {
      const shown = await till.waitEvent((e) => e.event === "shown" && e.window === "main", 30000);
      starts.push(shown.at);
      execToMain.push(shown.at - shown.ms);
      traces.push({ at: shown.at, steps: await startSteps(till, shown) });
    } finally {
      await till.stop();
    }
  }
  starts.sort((a, b) => a - b);
  return { starts, execToMain, median: traces.sort((a, b) => a.at - b.at)[Math.floor(traces.length / 2)] };
}

function printStarts(what, { starts, median }) {
  console.log(
    `${what} (${starts.length} runs): median ${ms(quantile(starts, 0.5))}, best ${ms(starts[0])}, worst ${ms(starts.at(-1))} (goal <= 1000 ms; load ${loadavg()[0].toFixed(1)})`,
  );
  console.log(
    `  where the median start went (ms from exec; each step's share since the one before; the host's CPU ms so far):`,
  );
  let before = 0;
  for (const { step, at, cpu } of median.steps) {
    const host = cpu === undefined ? "" : `${cpu.toFixed(0).padStart(6)} cpu`;
    console.log(
      `    ${at.toFixed(1).padStart(8)}  +${(at - before).toFixed(1).padStart(7)} ${host.padStart(10)}  ${step}`,
    );
    before = at;
  }
}

// PSS of the till's processes, with each one's anonymous memory beside it.
function memory(till) {
  const reading = till.pssKb();
  reading.anon = new Map();
  for (const { pid } of reading.parts) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      reading.anon.set(pid, Number(/^Anonymous:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0));
    } catch {
      // gone meanwhile
    }
  }
  return reading;
}

// Memory after the first screen and after many calls, and the round trip of one call.
async function memoryAndCalls(display) {
  const till = new Till(exe, display);
  try {
    await till.waitEvent((e) => e.event === "shown" && e.window === "main", 30000);
    await till.pageLoaded();
    await sleep(1500);
    const first = memory(till);
    console.log(
      `memory after the first screen: ${mb(first.total)} PSS (${first.parts.map((p) => `${p.comm} ${mb(p.kb)}`).join(", ")}) (goal <= 260 MB)`,
    );

    await roundTrips(till, 200); // warm-up
    const { pageMean, gaps } = await roundTrips(till, 2000);
    const hostMean = gaps.reduce((a, b) => a + b, 0) / gaps.length;
    console.log(
      `app_info round trip, 2000 sequential calls: mean ${ms(pageMean)} (page clock), ${ms(hostMean)} (host clock); p50 ${ms(quantile(gaps, 0.5))}, p99 ${ms(quantile(gaps, 0.99))} (goal <= 0.35 ms)`,
    );

    // Heaps settle during the first thousands of calls, and collected heaps
    // (the page's, and the one the host's side of the bridge keeps for the
    // messages) rise and fall: growth is a rise that does not come down again,
    // so there are four readings, not two.
    const readings = [];
    for (let round = 1; round <= 4; round++) {
      await roundTrips(till, 10000);
      await sleep(3000); // let the page's collector run
      readings.push(memory(till));
    }
    const sign = (kb) => (kb >= 0 ? "+" : "") + mb(kb);
    const steps = (kbOf) =>
      readings.map((r, i) => sign(kbOf(r) - (i ? kbOf(readings[i - 1]) : kbOf(first)))).join(", ");
    console.log(
      `memory after each 10,000 calls: ${readings.map((r) => mb(r.total)).join(", ")} PSS; changes ${steps((r) => r.total)}; ` +
        `last against the first reading after warm-up: ${sign(readings.at(-1).total - readings[0].total)} (goal: no growth)`,
    );
    // Which process grows, reading by reading. PSS shares libraries with every
    // other WebKit process on the machine; a process's anonymous memory is its own.
    const kbOf = (pid) => (reading) => reading.parts.find((p) => p.pid === pid)?.kb ?? 0;
    console.log(`  by process: ${first.parts.map((p) => `${p.comm} ${steps(kbOf(p.pid))}`).join("; ")}`);
    const anonOf = (pid) => (reading) => reading.anon.get(pid) ?? 0;
    console.log(
      `  anonymous memory by process: ${first.parts
        .map((p) => `${p.comm} ${mb(anonOf(p.pid)(first))} then ${steps(anonOf(p.pid))}`)
        .join("; ")}`,
    );
  } finally {
    await till.stop();
  }
}

// The plain counterpart of "exec to main()": the web engine's own web process, started
// with no display, loads the same libraries and ends when GTK finds no screen. Timed
// plain and with the till's speech voice preloaded, as the till starts its web processes.
function engineStarts(runs) {
  let dir;
  try {
    dir = execFileSync("pkg-config", ["--variable=libdir", "webkit2gtk-4.1"], { encoding: "utf8" }).trim();
  } catch {
    return null;
  }
  const web = join(dir, "webkit2gtk-4.1", "WebKitWebProcess");
  const voice = join(dir, "libflite_cmu_time_awb.so.1");
  if (!existsSync(web)) return null;
  const env = { ...process.env };
  for (const key of ["DISPLAY", "WAYLAND_DISPLAY", "LD_PRELOAD"]) delete env[key];
  const variants = { plain: env, voiceFirst: existsSync(voice) ? { ...env, LD_PRELOAD: voice } : null };
  const times = { plain: [], voiceFirst: [] };
  for (let i = 0; i < runs; i++)
    for (const [name, e] of Object.entries(variants)) {
      if (!e) continue;
      const t0 = performance.now();
      spawnSync(web, [], { env: e, stdio: "ignore" });
      times[name].push(performance.now() - t0);
    }
  return { plain: medianOf(times.plain), voiceFirst: times.voiceFirst.length ? medianOf(times.voiceFirst) : null };
}

function printEngineStarts(engine, tillMedian) {
  if (!engine) return console.log("plain counterpart: no web process of the web engine found to time");
  console.log(
    `plain counterpart: the web engine's web process, exec to exit with no display (its libraries loaded): median ${ms(engine.plain)}` +
      (engine.voiceFirst === null ? "" : `, with the speech voice first ${ms(engine.voiceFirst)}`) +
      `; the till's exec to main(): median ${ms(tillMedian)}`,
  );
}

const x = await startX();
let failed = false;
try {
  const fresh = await coldStarts(x.display, 5);
  printStarts("cold start to window_ready, new data folder", fresh);
  printEngineStarts(engineStarts(15), medianOf(fresh.execToMain));
  // A till's everyday start: its database, key and schema are there already.
  const kept = mkdtempSync(join(tmpdir(), "qpos-bench-data-"));
  try {
    await coldStarts(x.display, 1, kept);
    printStarts("cold start to window_ready, the till's own data folder again", await coldStarts(x.display, 5, kept));
  } finally {
    rmSync(kept, { recursive: true, force: true });
  }
  if (!startsOnly) await memoryAndCalls(x.display);
} catch (e) {
  console.log(`shell benchmark failed: ${e.stack ?? e}`);
  failed = true;
} finally {
  x.stop();
}
process.exit(failed ? 1 : 0);
