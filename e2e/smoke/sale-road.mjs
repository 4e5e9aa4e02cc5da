// The main road of a sale in the real till window under a private X server, driven by real key presses:
// a till paired with the demo store, the login screen, a PIN, a shift opened on the cash page, two
// products scanned by a keyboard-wedge burst, cash with change; then the receipt's bytes (with the
// drawer pulse) at a capturing network printer, the sale's event at the store with its device_seq (after the shift's),
// and the sale screen ready for the next sale.
// With --bench N it then sells N more sales in a row on the same screen and prints figures: scan to
// the cart line painted, Finish to the sale committed (the host's own note) and to the cart emptied,
// Finish to the receipt's last byte at the printer (text, then bitmap), and the memory of the till's
// processes after 100 sales and after N.
//   node sale-road.mjs <quillmere-pos> <output folder> [--bench N]
import { appendFileSync, closeSync, existsSync, fstatSync, mkdirSync, mkdtempSync, openSync, readdirSync, readFileSync, readSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  check,
  endRun,
  pairTill,
  post,
  same,
  screenshotX,
  sleep,
  startBundled,
  startX,
  Till,
  waitFor,
  xdotool,
} from "./lib.mjs";
import { installSale } from "./sale-probe.mjs";
import { filePssAmong, pssSplit, smapsGroups } from "./smaps.mjs";

const [exe, outDir, flag, countText] = process.argv.slice(2);
if (!exe || !outDir) {
  console.error("usage: node sale-road.mjs <quillmere-pos> <output folder> [--bench N]");
  process.exit(2);
}
const benchRuns = flag === "--bench" ? Number(countText ?? 1000) : 0;
mkdirSync(outDir, { recursive: true });

async function waitUntil(condition, what, timeoutMs = 30_000) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const value = condition();
    if (value) return value;
    if (Date.now() > until) throw new Error(`never: ${what}`);
    await sleep(100);
  }
}

/** A real click in the middle of the first visible button or link whose text starts with `text`, once it stays put. */
async function click(till, display, text) {
  const where = `(() => { const el = [...document.querySelectorAll("button, a")].find((e) => e.offsetParent && e.innerText.trim().startsWith(${JSON.stringify(text)}));
       if (!el) return null; const r = el.getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]; })()`;
  let at = await waitFor(till, where, `a button "${text}"`);
  for (;;) {
    await sleep(250);
    const again = await waitFor(till, where, `a button "${text}"`);
    if (again[0] === at[0] && again[1] === at[1]) break;
    at = again;
  }
  xdotool(display, "search", "--onlyvisible", "--name", "^Quillmere POS$", "mousemove", "--window", "%1", at[0], at[1], "click", "1");
}

/** The cart as the page shows it: each line's key and quantity, the search box, an open dialog, a refusal. */
const cartSeen = `return {
  lines: [...document.querySelectorAll(".cart-line")].map((l) => [l.dataset.line, Number(l.querySelector("[data-line-quantity]")?.value.replace(",", "."))]),
  box: document.querySelector("#sale-search")?.value ?? "",
  dialog: document.querySelector("dialog[open]")?.className ?? "",
  refused: document.querySelector(".sale-feedback.tone-error")?.innerText ?? "",
}`;

/**
 * Each product's code as one scanner's burst (its keys and Enter from one xdotool: an Enter from a
 * second process can come past a scan's end under load), and after each the cart must hold every
 * scan so far, its line made or one added to it, nothing more. A burst that a loaded machine
 * stretches past a scanner's pace is let go as slow typing is, and shows: its keys left in the search
 * box, or a piece of the code refused or asked about, with the cart as it was. Only such a burst is
 * scanned again (at most twice); a scan that leaves no trace, or one counted twice, fails.
 */
async function scanEach(till, display, products) {
  const want = [];
  let again = 0;
  for (const [i, product] of products.entries()) {
    const before = JSON.stringify(want);
    const key = `${product.product}:${product.unit}`;
    const line = want.find(([k]) => k === key);
    if (line) line[1] += 1;
    else want.push([key, 1]);
    const expected = JSON.stringify(want);
    const what = `scan ${i + 1} (${product.barcode})`;
    for (let attempt = 1; ; attempt++) {
      const prior = await till.eval(cartSeen);
      xdotool(display, "key", "--delay", "5", ...product.barcode, "Return");
      const sent = Date.now();
      let seen;
      for (;;) {
        seen = await till.eval(cartSeen);
        const lines = JSON.stringify(seen.lines);
        if (lines === expected) break;
        if (lines !== before) throw new Error(`check failed: ${what} made the cart ${lines}, not ${expected}`);
        // A scan's first keys stand in the box for a moment: a split burst's stay there. The whole
        // code there with its Enter sent is a scan the screen must take.
        const split =
          (seen.dialog !== "" && prior.dialog === "") ||
          (seen.refused !== "" && seen.refused !== prior.refused) ||
          (seen.box !== "" && seen.box !== product.barcode && Date.now() - sent > 2000);
        if (split && attempt < 3) break;
        if (Date.now() - sent > 60_000) throw new Error(`check failed: ${what} left no trace: ${JSON.stringify(seen)}`);
        await sleep(100);
      }
      if (JSON.stringify(seen.lines) === expected) break;
      again += 1;
      if (seen.dialog !== "") {
        xdotool(display, "key", "Escape");
        await waitFor(till, "!document.querySelector('dialog[open]') && document.activeElement?.id === 'sale-search'", "the dialog closed");
      }
      xdotool(display, "key", "Escape");
      await waitFor(till, "document.querySelector('#sale-search').value === ''", "the search box emptied");
      same(JSON.stringify((await till.eval(cartSeen)).lines), before, `${what}, split by the machine's load, left the cart as it was`);
    }
  }
  return { again };
}

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
const figures = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const f = (q) => `${quantile(sorted, q).toFixed(1)} ms`;
  return `median ${f(0.5)}, p95 ${f(0.95)}, p99 ${f(0.99)}, worst ${f(1)}`;
};
const mb = (kb) => `${(kb / 1024).toFixed(1)} MB`;


/** A process's CPU time so far in ms, its waited-for children's included (0 once it is gone). */
function processCpuMs(pid) {
  try {
    const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
    return ((Number(fields[11]) + Number(fields[12]) + Number(fields[13]) + Number(fields[14])) * 1000) / 100;
  } catch {
    return 0;
  }
}

/**
 * The run's CPU time so far in ms: this driver, the store with its printer, the X server, and the
 * till (its own process and its web processes, as cpuMs).
 */
function runCpuMs(till) {
  const parts = { driver: processCpuMs(process.pid), store: 0, x: 0, ...cpuMs(till) };
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name) || Number(name) === till.child.pid) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      if (Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]) !== process.pid) continue;
      const comm = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      if (comm === "Xvfb") parts.x += processCpuMs(name);
      else if (comm === "node") parts.store += processCpuMs(name);
    } catch {
      // gone meanwhile
    }
  }
  return parts;
}

/** CPU time so far of the till's own process and of its web processes, in ms. */
function cpuMs(till) {
  const out = { host: 0, web: 0 };
  for (const pid of till.processTree()) {
    try {
      const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
      const ms = ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;
      if (pid === till.child.pid) out.host += ms;
      else out.web += ms;
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

// Bare transactions of one statement from the page, each after a rest of `restMs`, with the host's
// note of each: [sent, back, note] on the page's clock and the host's.
async function bareTrips(till, hostTimes, restMs) {
  const trips = await till.eval(
    `const trips = [];
     for (let i = 0; i < 200; i++) {
       await new Promise((resolve) => setTimeout(resolve, ${restMs}));
       const sent = performance.timeOrigin + performance.now();
       await window.__QUILLMERE_IPC__.post("db_transaction", { statements: [{ sql: "SELECT 1", params: [] }] });
       trips.push([sent, performance.timeOrigin + performance.now()]);
     }
     return trips;`,
    "main",
    60_000,
  );
  const notes = hostTimes(trips[0][0] - 3).filter((t) => t.command === "db_transaction" && t.size === 1);
  return trips.flatMap(([sent, back]) => {
    // Another transaction of one statement (the push loop's) could fall inside a trip: such a trip is left out.
    const inside = notes.filter((t) => t.reached >= sent - 3 && t.done <= back + 3);
    return inside.length === 1 ? [[sent, back, inside[0]]] : [];
  });
}

// The page's clock gives whole milliseconds from a rounded time origin, so it trails the host's by
// up to two of them and a difference between the two clocks would carry that. The host's notes are
// put on the page's clock by the offset that bare transactions show: the middle of each round trip
// on the page's clock beside the middle of its note on the host's, the median over many trips.
async function clockOffset(till, hostTimes) {
  const trips = await bareTrips(till, hostTimes, 10);
  if (trips.length < 100) throw new Error(`only ${trips.length} of 200 round trips were noted by the host`);
  const offsets = trips.map(([sent, back, note]) => (note.reached + note.done) / 2 - (sent + back) / 2);
  return quantile(offsets.sort((a, b) => a - b), 0.5);
}

const firstBlockSize = Math.min(100, benchRuns);

/** What the page shows, in short: its tab, an open dialog, the sale's feedback line and the status bar. */
const pageShown = `return [
  document.querySelector(".main-layout nav [aria-current]")?.innerText,
  document.querySelector("dialog[open]")?.className,
  document.querySelector(".sale-feedback")?.innerText,
  document.querySelector(".status-bar")?.innerText,
].filter(Boolean).join(" | ").replace(/\\s+/g, " ")`;

const safely = (read, otherwise) => {
  try {
    return read();
  } catch {
    return otherwise;
  }
};

/** How many of the web engine's processes the machine runs, the till's own among them: they share its libraries' pages. */
function engineProcesses() {
  return readdirSync("/proc").filter(
    (name) => /^\d+$/.test(name) && /^(WebKit|quillmere-pos)/.test(safely(() => readFileSync(`/proc/${name}/comm`, "utf8"), "")),
  ).length;
}

/** A process's PSS with its anonymous, shared-memory and file-backed parts (in MB), and its files' part were the till alone on the machine. */
const splitText = (p) =>
  `${p.comm} ${mb(p.kb)} (anonymous ${mb(p.anon)}, shared memory ${mb(p.shmem)}, files ${mb(p.file)}` +
  (p.alone !== undefined ? `, alone ${mb(p.alone)})` : ")");

async function bench(code) {
  // How far the page's clock trails the host's (see clockOffset), and a host note on the page's clock.
  let offset = 0;
  const onPage = (note) =>
    note && { ...note, arrived: note.arrived - offset, reached: note.reached - offset, done: note.done - offset };
  const setPrinter = async (mode) => {
    const config = JSON.stringify({ target: store.printer, paper: "80", mode });
    const done = await till.eval(
      post("db_transaction", {
        statements: [
          { sql: "UPDATE sync_state SET value = ?1 WHERE key = 'printer_config'", params: [config] },
          { sql: "UPDATE stock_balances SET quantity_milli = 1000000000", params: [] },
        ],
      }),
    );
    check(!done.err, `the printer set to ${mode}: ${done.err}`);
  };
  check(await till.eval(installSale), "the sale probe is installed");
  const printed = () => report().lastByteAt.length;
  let sold = 0;
  // The memory after a run of sales: the lowest reading of its last ten, which leaves out what the
  // page's garbage collector has not yet taken back.
  let lowest = Infinity;
  let lowestParts = [];
  let lowestNodes = 0;
  // The same lowest of the last ten of each hundred sales, to tell a slow growth from a low reading.
  const byHundred = new Map();
  const lostScans = [];
  let lastHundred = { at: performance.now(), cpu: runCpuMs(till) };
  // The mappings at the lowest and the highest hundred after the first, to name what a step is.
  const steps = { low: null, high: null };
  const describeHundred = async (reading) => {
    const alone = filePssAmong(reading.parts.map((p) => p.pid));
    for (const part of reading.parts) part.alone = alone?.get(part.pid) ?? part.file;
    reading.own = reading.parts.reduce((sum, p) => sum + p.anon + p.shmem + p.alone, 0);
    reading.engines = engineProcesses();
    if (sold <= firstBlockSize) return;
    const low = !steps.low || reading.total < steps.low.total;
    const high = !steps.high || reading.total > steps.high.total;
    if (!low && !high) return;
    const step = {
      sold,
      total: reading.total,
      engines: reading.engines,
      groups: new Map(reading.parts.map((p) => [`${p.comm} ${p.pid}`, safely(() => smapsGroups(p.pid), new Map())])),
      page: await till.eval(pageShown).catch(() => "?"),
    };
    if (low) steps.low = step;
    if (high) steps.high = step;
  };
  const sell = async (count) => {
    const out = [];
    if (count > 0) lowest = Infinity;
    for (let i = 0; i < count; i++) {
      const jobsBefore = printed();
      const sale = await till
        .eval(`return await window.__qposSale(${JSON.stringify(code)})`, "main", 60_000)
        .catch(async (error) => {
          const seen = await till.eval(
            "return [window.__qposSaleStep, document.activeElement?.outerHTML.slice(0, 120), document.querySelector('dialog[open]')?.className, document.querySelectorAll('.cart-line').length, document.querySelector('.sale-feedback')?.innerText]",
          );
          const logged = till.logText().trim().split("\n").slice(-5).join("\n");
          throw new Error(
            `sale ${sold + 1} of the bench stalled (waiting for, focus, dialog, lines, feedback: ${JSON.stringify(seen)}): ${error.message}\nthe log's end:\n${logged}`,
          );
        });
      if (sale.lostScan !== undefined) {
        lostScans.push(sale.lostScan);
        i -= 1;
        // A burst the machine's other work splits is scanned again, as a cashier would; a till that
        // loses more than one scan in twenty has stopped reading them.
        if (lostScans.length > Math.max(20, benchRuns / 20))
          throw new Error(`${lostScans.length} scans brought no line: ${JSON.stringify(lostScans.slice(-20))}`);
        continue;
      }
      // A test build's draw log takes the sale's steps beside the host's draws and calls.
      if (process.env.QPOS_TEST_DRAW_LOG)
        appendFileSync(process.env.QPOS_TEST_DRAW_LOG, sale.stamps.map(([at, name]) => `${at.toFixed(1)} step ${name}\n`).join(""));
      // The first draw of the window after the scan's Enter that covers the new line.
      const [lx, ly, lw, lh] = sale.lineBox;
      const lineDraw = newDraws().find(
        (d) => d.end > sale.enterAt && d.x < lx + lw && d.x + d.w > lx && d.y < ly + lh && d.y + d.h > ly,
      );
      // The receipt is printed after the sale is written; wait for its last byte before the next.
      await waitUntil(() => printed() > jobsBefore, "the receipt of a benchmark sale", 30_000);
      // The sale's own commands: the first of each to reach the host after Finish (the sale's
      // transaction is a large one; the push loop's and the pull's are small or come later).
      const since = (command, test = () => true) =>
        hostTimes(sale.finishAt - 5).find((t) => t.command === command && test(t));
      const commit = onPage(since("db_transaction", (t) => t.size >= 6));
      const print = onPage(since("print_raw"));
      const status = onPage(since("print_status"));
      const lastByte = report().lastByteAt[jobsBefore];
      out.push({
        ...sale,
        ...(lineDraw ? { scanDrawn: lineDraw.end - sale.enterAt } : {}),
        receipt: lastByte - sale.finishAt,
        ...(commit
          ? {
              arrived: commit.arrived - sale.finishAt,
              reached: commit.reached - sale.finishAt,
              committed: commit.done - sale.finishAt,
              run: commit.done - commit.reached,
            }
          : {}),
        ...(status ? { statusReached: status.reached - sale.finishAt, statusDone: status.done - sale.finishAt } : {}),
        ...(commit && print
          ? {
              printReached: print.reached - commit.done,
              printSent: print.done - print.reached,
              printedAfterSent: lastByte - (print.done + offset),
            }
          : {}),
      });
      sold += 1;
      // The till's standard error (the engine's note of every collection, in the bench) is kept
      // for a failure's message, whose end is all it shows.
      if (till.stderr.length > 1 << 20) till.stderr = till.stderr.slice(-(1 << 16));
      const hundred = Math.ceil(sold / 100) * 100;
      const inLastTen = sold % 100 === 0 || sold % 100 > 90;
      if (count - i <= 10 || inLastTen) {
        const pss = memoryReading();
        if (inLastTen && pss.total < (byHundred.get(hundred)?.total ?? Infinity)) byHundred.set(hundred, pss);
        if (count - i <= 10 && pss.total < lowest) {
          lowest = pss.total;
          lowestParts = pss.parts;
          lowestNodes = await till.eval("return document.getElementsByTagName('*').length");
        }
      }
      if (sold % 100 === 0) {
        const now = { at: performance.now(), cpu: runCpuMs(till) };
        const per = (key) => ((now.cpu[key] - lastHundred.cpu[key]) / 100).toFixed(0);
        const reading = byHundred.get(sold);
        await describeHundred(reading);
        console.log(
          `  sales ${sold - 99}–${sold}: ${((100 * 60_000) / (now.at - lastHundred.at)).toFixed(0)} a minute; CPU a sale: ` +
            `the driver ${per("driver")} ms, the store ${per("store")} ms, the X server ${per("x")} ms, the till ${per("host")} ms, its web processes ${per("web")} ms; ` +
            `PSS ${mb(reading.total)}: ${reading.parts.map(splitText).join(", ")}; ${reading.engines} of the engine's processes on the machine`,
        );
        lastHundred = now;
      }
    }
    return out;
  };
  // Both printing modes are warmed up before the first reading: the first bitmap receipt builds
  // what every later one reuses, which is no growth.
  const firstBlock = firstBlockSize;
  const offsetBefore = await clockOffset(till, hostTimes);
  offset = offsetBefore;
  await setPrinter("text");
  const warmText = await sell(5);
  await setPrinter("bitmap");
  await sell(5);
  await setPrinter("text");
  const cpuBefore = cpuMs(till);
  const callsBefore = pageCalls().length;
  const text = [...warmText, ...(await sell(Math.max(0, firstBlock - 10)))];
  const textCpu = cpuMs(till);
  const recorded = { calls: pageCalls().slice(callsBefore), sales: text.length - warmText.length };
  const afterFirst = lowest;
  const firstParts = lowestParts;
  const firstNodes = lowestNodes;
  const firstCount = sold;
  await setPrinter("bitmap");
  const bitmap = await sell(Math.min(100, benchRuns));
  const bitmapSize = report().sizes.at(-1);
  await setPrinter("text");
  const rest = await sell(Math.max(0, benchRuns - firstBlock - bitmap.length));
  const offsetAfter = await clockOffset(till, hostTimes);
  offset = (offsetBefore + offsetAfter) / 2;
  // The same bare transaction after a rest, as a Finish press comes after one: the threads on its
  // way have gone to sleep meanwhile, and their waking is in the sale's figure too.
  const rested = (await bareTrips(till, hostTimes, 100)).map(([sent, , note]) => ({ sent, ...onPage(note) }));
  const afterAll = lowest;
  // Each process of the till at both readings, by name, and the page's element count.
  const byName = (parts) =>
    parts.reduce((m, p) => m.set(p.comm, (m.get(p.comm) ?? 0) + p.kb), new Map());
  const memoryParts = () => {
    const before = byName(firstParts);
    const after = byName(lowestParts);
    return [...new Set([...before.keys(), ...after.keys()])]
      .map((name) => `${name} ${mb(before.get(name) ?? 0)} → ${mb(after.get(name) ?? 0)}`)
      .join(", ");
  };
  // The floor under the durable figure: a bare query's round trip from the window to the host.
  const bare = await till.eval(
    `const times = [];
     for (let i = 0; i < 200; i++) {
       const t = performance.now();
       await window.__QUILLMERE_IPC__.post("db_query", { sql: "SELECT 1", params: [] });
       times.push(performance.now() - t);
     }
     return times;`,
  );
  const all = [...text, ...bitmap, ...rest];
  const textAll = [...text, ...rest];
  const perSale = (key) => ((textCpu[key] - cpuBefore[key]) / (text.length - warmText.length)).toFixed(0);
  console.log(`# ${sold} sales in a row in the real till, each a scan, cash and a printed receipt`);
  if (lostScans.length > 0)
    console.log(
      `  ${lostScans.length} scans brought no line within 5 s and were scanned again; the feedback line read: ${JSON.stringify(lostScans)}`,
    );
  console.log(
    `scan (the burst's Enter) to the cart line painted: ${figures(all.map((s) => s.scan))} (goal p95 <= 20 ms)`,
  );
  console.log(`  the cart line on the page (before its frame): ${figures(all.map((s) => s.scanLine))}`);
  const drawn = all.filter((s) => s.scanDrawn !== undefined);
  if (drawn.length > 0)
    console.log(
      `  to the host's draw of the line into the window (its own note, ${drawn.length} sales; the page's clock and the host's may differ by a millisecond): ${figures(drawn.map((s) => s.scanDrawn))}`,
    );
  console.log(
    `Finish to the cart emptied on the commit's reply (an upper bound of the sale durable): ${figures(all.map((s) => s.durable))}`,
  );
  const noted = all.filter((s) => s.committed !== undefined);
  if (noted.length > 0) {
    console.log(
      `  (the host's notes below are put on the page's clock, which trails the host's by ${offsetBefore.toFixed(2)} ms before the sales and ${offsetAfter.toFixed(2)} ms after them, from 200 bare transactions each)`,
    );
    console.log(
      `Finish to the sale committed by the host (its own note of the commit, ${noted.length} sales): ${figures(noted.map((s) => s.committed))} (goal p99 <= 10 ms)`,
    );
    console.log(`  Finish to the transaction taken by the host's window thread: ${figures(noted.map((s) => s.arrived))}`);
    console.log(`  Finish to the transaction taken up by its worker: ${figures(noted.map((s) => s.reached))}`);
    console.log(`  the transaction on the worker, its lock and its commit included: ${figures(noted.map((s) => s.run))}`);
    if (process.env.QPOS_SALES_JSON) writeFileSync(process.env.QPOS_SALES_JSON, JSON.stringify(noted));
    const printedText = textAll.filter((s) => s.printSent !== undefined);
    if (printedText.length > 0) {
      console.log(`Where a text receipt's time goes after Finish (the host's notes, ${printedText.length} sales):`);
      const withStatus = printedText.filter((s) => s.statusDone !== undefined);
      if (withStatus.length > 0) {
        console.log(`  Finish to the printer's status query reaching the host: ${figures(withStatus.map((s) => s.statusReached))}`);
        console.log(`  Finish to the printer's state known (asked while the sale is written): ${figures(withStatus.map((s) => s.statusDone))}`);
      }
      console.log(`  the commit to the print command reaching the host: ${figures(printedText.map((s) => s.printReached))}`);
      console.log(`  the host connecting and sending the bytes: ${figures(printedText.map((s) => s.printSent))}`);
      console.log(`  the bytes sent to their last one at the printer: ${figures(printedText.map((s) => s.printedAfterSent))}`);
    }
  } else console.log("Finish to the sale committed by the host: not noted (a till built without its test switches)");
  console.log(`  the floor under it, a bare query's round trip from the window to the host: ${figures(bare)}`);
  console.log(
    `  a bare transaction of one statement after a rest of 100 ms (${rested.length} of 200): to the host's window thread ${figures(rested.map((t) => t.arrived - t.sent))}, to its worker ${figures(rested.map((t) => t.reached - t.sent))}, done ${figures(rested.map((t) => t.done - t.sent))}`,
  );
  console.log(`  Finish to the emptied screen painted: ${figures(all.map((s) => s.ready))}`);
  console.log(
    `Finish to the receipt's last byte at a network printer, text (${report().sizes[2]} bytes): ${figures(textAll.map((s) => s.receipt))} (goal median <= 60 ms)`,
  );
  console.log(
    `Finish to the receipt's last byte at a network printer, bitmap (${bitmapSize} bytes): ${figures(bitmap.map((s) => s.receipt))} (goal median <= 150 ms)`,
  );
  console.log(
    `CPU time of a text sale (which the other work on the machine does not stretch as it stretches the clock): ` +
      `the web process ${perSale("web")} ms, the till's own process ${perSale("host")} ms`,
  );
  console.log(
    `memory of the till's processes (PSS, the lowest of the last ten readings): ${mb(afterFirst)} after the first ${firstCount} sales, ${mb(afterAll)} after ${sold}: ` +
      `${afterAll >= afterFirst ? "+" : ""}${mb(afterAll - afterFirst)} (goal: no growth beyond 10 MB)`,
  );
  console.log(`  by process: ${memoryParts()}; elements on the page: ${firstNodes} → ${lowestNodes}`);
  const web = (pss) => pss.parts.filter((p) => p.comm.startsWith("WebKitWeb")).reduce((sum, p) => sum + p.kb, 0);
  console.log(
    `  at each hundred sales (in brackets the web process, its anonymous memory, and the page's script heap after the engine's last full collection): ${[...byHundred].map(([n, pss]) => `${n} ${mb(pss.total)} (${mb(web(pss))}, ${mb(pss.anonymous)}, ${mb(pss.heap)})`).join(", ")}`,
  );
  if (afterAll !== Infinity && sold > firstCount)
    console.log(`  growth per hundred sales after the first ${firstCount}: ${mb(((afterAll - afterFirst) * 100) / (sold - firstCount))}`);
  const readings = [...byHundred.values()];
  if (readings.length > 1) {
    const [a, b] = [readings[0].anonymous, readings.at(-1).anonymous];
    console.log(`  the web process's anonymous memory from the first hundred to the last: ${mb(a)} → ${mb(b)}: ${b >= a ? "+" : ""}${mb(b - a)} (goal: no growth beyond 10 MB)`);
    const [first, last] = [readings[0], readings.at(-1)];
    if (first.own !== undefined && last.own !== undefined)
      console.log(
        `the till's memory as if alone on the machine (its anonymous and shared memory, and its files' pages shared among its own processes only, ` +
          `which other programs' use of the same libraries leaves alone): ${mb(first.own)} after ${[...byHundred.keys()][0]}, ${mb(last.own)} after ${[...byHundred.keys()].at(-1)}: ` +
          `${last.own >= first.own ? "+" : ""}${mb(last.own - first.own)} (goal: no growth beyond 10 MB)`,
      );
    console.log(`  at the first hundred: ${first.parts.map(splitText).join(", ")}`);
    console.log(`  at the last: ${last.parts.map(splitText).join(", ")}`);
  }
  if (steps.low && steps.high && steps.high.sold !== steps.low.sold) {
    console.log(
      `the step between the lowest hundred and the highest: ${mb(steps.low.total)} after ${steps.low.sold} (${steps.low.engines} of the engine's processes on the machine; the page: ${steps.low.page}), ` +
        `${mb(steps.high.total)} after ${steps.high.sold} (${steps.high.engines}; the page: ${steps.high.page}); the mappings whose PSS moved by 1 MB or more:`,
    );
    for (const [name, low] of steps.low.groups) {
      const high = steps.high.groups.get(name) ?? new Map();
      const moved = [...new Set([...low.keys(), ...high.keys()])]
        .map((group) => [group, low.get(group) ?? { pss: 0, rss: 0 }, high.get(group) ?? { pss: 0, rss: 0 }])
        .filter(([, a, b]) => Math.abs(b.pss - a.pss) >= 1024)
        .sort((x, y) => Math.abs(y[2].pss - y[1].pss) - Math.abs(x[2].pss - x[1].pss))
        .map(([group, a, b]) => `${group} ${mb(a.pss)} → ${mb(b.pss)} (resident ${mb(a.rss)} → ${mb(b.rss)})`);
      console.log(`  ${name}: ${moved.join("; ") || "none"}`);
    }
  }
  // The engine looks at its memory every 30 s under the till's settings and gives back what it can:
  // the screen at rest past one look.
  const beforeRest = memoryReading();
  await sleep(35_000);
  const atRest = memoryReading();
  console.log(
    `  at rest 35 s after the last sale (past one look of the engine at its memory): ${mb(beforeRest.total)} → ${mb(atRest.total)}, ` +
      `the web process ${mb(web(beforeRest))} → ${mb(web(atRest))}, its anonymous memory ${mb(beforeRest.anonymous)} → ${mb(atRest.anonymous)}`,
  );
  await floor(recorded, sold);
}

/** The page's calls so far as the host took them (test builds, in the bench): [window, command, args]. */
function pageCalls() {
  if (!callLog || !existsSync(callLog)) return [];
  return readFileSync(callLog, "utf8")
    .split("\n")
    .filter(Boolean)
    .map((l) => JSON.parse(l));
}

// Calls the floor makes again: the window's reads and writes, prints, display pushes, server calls
// and log lines. Nothing that opens a channel, a window or a socket, which a page without its
// screen would not take.
const replayed = new Set(["db_query", "db_transaction", "print_raw", "print_status", "display_push", "http_request", "log_write"]);

/**
 * The floor under the till's figure: the same window on a bare page of the app's own scheme (no
 * screen, no loops) making the calls the till's sales made, in their order, sale by sale, with a
 * line shown and then taken away for each, at the same number of sales. What it keeps is what the
 * web engine keeps for the bridge and the display's work; the rest of the till's growth is the page's.
 */
async function floor(recorded, count) {
  const calls = recorded.calls.filter(
    ([window, command, args]) => window === "main" && replayed.has(command) && !JSON.stringify(args).includes("__channel"),
  );
  if (calls.length === 0 || recorded.sales === 0) {
    console.log("the floor: no page calls were noted (a till built without its test switches)");
    return;
  }
  await till.eval("setTimeout(() => location.replace('qpos://app/floor.txt'), 0); return true;");
  for (let i = 0; ; i++) {
    const at = await till.eval("return [location.href, document.readyState, typeof window.__QUILLMERE_IPC__]").catch(() => null);
    if (at && at[0].endsWith("/floor.txt") && at[1] === "complete") {
      check(at[2] === "object", `the bare page has the bridge: ${JSON.stringify(at)}`);
      break;
    }
    if (i > 300) throw new Error(`the bare page did not load: ${JSON.stringify(at)}`);
    await sleep(100);
  }
  await till.eval(
    `const calls = ${JSON.stringify(calls)};
     const perSale = calls.length / ${recorded.sales};
     document.body.replaceChildren();
     const list = document.body.appendChild(document.createElement("ul"));
     const total = document.body.appendChild(document.createElement("p"));
     const painted = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
     window.__qposFloorSale = async (n) => {
       const sale = n % ${recorded.sales};
       const line = list.appendChild(document.createElement("li"));
       line.textContent = "Hàng " + n + " · " + (1000 * (n % 97)).toLocaleString("vi-VN");
       total.textContent = "Tổng " + (1000 * (n % 97)).toLocaleString("vi-VN");
       await painted();
       for (const [, command, args] of calls.slice(Math.round(sale * perSale), Math.round((sale + 1) * perSale)))
         await window.__QUILLMERE_IPC__.post(command, args).catch(() => null);
       line.remove();
       total.textContent = "";
       await painted();
       return true;
     };
     return true;`,
    "main",
    60_000,
  );
  const byHundred = new Map();
  let first = Infinity;
  let last = Infinity;
  for (let n = 1; n <= count; n++) {
    await till.eval(`return await window.__qposFloorSale(${n})`, "main", 60_000);
    if (n % 100 === 0 || n % 100 > 90 || count - n < 10) {
      const pss = memoryReading();
      const hundred = Math.ceil(n / 100) * 100;
      if ((n % 100 === 0 || n % 100 > 90) && pss.total < (byHundred.get(hundred)?.total ?? Infinity)) byHundred.set(hundred, pss);
      if (n <= 100 && n > 90) first = Math.min(first, pss.total);
      if (count - n < 10) last = Math.min(last, pss.total);
    }
  }
  const web = (pss) => pss.parts.filter((p) => p.comm.startsWith("WebKitWeb")).reduce((sum, p) => sum + p.kb, 0);
  console.log(
    `the floor, a bare page in the same window making the same ${calls.length} calls of ${recorded.sales} sales again, sale by sale, ` +
      `a line shown and taken away for each: ${mb(first)} after 100, ${mb(last)} after ${count}: ${last >= first ? "+" : ""}${mb(last - first)}` +
      (count > 100 ? ` (${mb(((last - first) * 100) / (count - 100))} a hundred)` : ""),
  );
  console.log(
    `  at each hundred (in brackets as above): ${[...byHundred].map(([n, pss]) => `${n} ${mb(pss.total)} (${mb(web(pss))}, ${mb(pss.anonymous)}, ${mb(pss.heap)})`).join(", ")}`,
  );
}

/**
 * A reader of the whole lines a file has gained since its last call (none while it is missing): a
 * note of every sale is read once, however long the day.
 */
function tailLines(path) {
  let offset = 0;
  return () => {
    if (!path || !existsSync(path)) return [];
    const fd = openSync(path, "r");
    try {
      const size = fstatSync(fd).size;
      if (size <= offset) return [];
      const buffer = Buffer.alloc(size - offset);
      readSync(fd, buffer, 0, buffer.length, offset);
      const whole = buffer.lastIndexOf(10) + 1;
      offset += whole;
      return buffer.toString("utf8", 0, whole).split("\n").filter(Boolean);
    } finally {
      closeSync(fd);
    }
  };
}

// The screen's file and the notes the figures are made from stay off the disk where a folder in
// memory is at hand: a till's screen is no file, and their writing back would hold up the commits'
// flushes. The till's own files are on the disk (see Till).
const scratch = mkdtempSync(join(existsSync("/dev/shm") ? "/dev/shm" : tmpdir(), "qpos-sale-road-"));
const fbdir = join(scratch, "fb");
mkdirSync(fbdir);
const x = await startX({ width: 1280, height: 800, fbdir });
const reportFile = join(scratch, "report.json");
const store = await startBundled("sale-road-store.ts", [reportFile]);
// What the store and its printer received, from the lines its report has gained since the last look.
const report = (() => {
  const lines = tailLines(reportFile);
  const received = { jobs: [], sizes: [], lastByteAt: [], pushed: [] };
  return () => {
    for (const line of lines()) {
      const noted = JSON.parse(line);
      if (noted.pushed) received.pushed.push(noted.pushed);
      else {
        received.sizes.push(noted.size);
        received.lastByteAt.push(noted.lastByteAt);
        if (noted.bytes) received.jobs.push(noted.bytes);
      }
    }
    return received;
  };
})();
// The till notes (test builds) when each sale's transaction, status query and print reached the host
// and when each was done.
const hostTimesFile = join(scratch, "host-times.txt");
// And (test builds, in the bench) each draw of the window, so a scanned line's figure can end where
// the host puts it on the screen rather than where the page has painted it.
const drawLog = process.env.QPOS_TEST_DRAW_LOG || (benchRuns > 0 ? join(scratch, "draws.txt") : "");
// And (test builds, in the bench) each page call with its arguments, which the floor makes again.
const callLog = benchRuns > 0 ? join(scratch, "calls.txt") : "";
const till = new Till(exe, x.display, {
  QPOS_TEST_HOST_TIMES: hostTimesFile,
  QPOS_TEST_DRAW_LOG: drawLog,
  ...(benchRuns > 0 ? { QPOS_TEST_CALL_LOG: callLog, JSC_logGC: "1" } : {}),
});
// In the bench the script engine logs each collection on standard error: a full one ends with what
// its heap still holds, which is the page's script heap (the host's own engine heaps are far smaller).
const scriptHeaps = new Map();
{
  const kinds = new Map();
  let rest = "";
  till.child.stderr.on("data", (d) => {
    const lines = (rest + d).split("\n");
    rest = lines.pop();
    for (const line of lines) {
      const heap = /^\[GC<([^>]+)>:/.exec(line)?.[1];
      if (!heap) continue;
      const kind = /: START \S+ \d+kb => (\w+)/.exec(line)?.[1];
      if (kind) kinds.set(heap, kind);
      const kept = /=> (\d+)kb, p=[\d.]+ms \(max [\d.]+\), cycle/.exec(line)?.[1];
      if (kept && kinds.get(heap) === "FullCollection") scriptHeaps.set(heap, Number(kept));
    }
  });
}
/** The page's script heap after the engine's latest full collection, in kB (0 when none was logged). */
const scriptHeapKb = () => Math.max(0, ...scriptHeaps.values());
/**
 * The web process's anonymous memory in kB: what it allocated itself, which is what its engine
 * weighs against its memory limit, and which other programs' use of the same libraries leaves alone
 * (a shared page's share in the PSS moves with them).
 */
const webAnonymousKb = (parts) =>
  parts
    .filter((p) => p.comm.startsWith("WebKitWeb"))
    .reduce((sum, p) => {
      try {
        return sum + Number(/^Anonymous:\s+(\d+) kB/m.exec(readFileSync(`/proc/${p.pid}/smaps_rollup`, "utf8"))?.[1] ?? 0);
      } catch {
        return sum;
      }
    }, 0);
/** A memory reading: the PSS of the till's processes, the web process's own memory and the script heap. */
const memoryReading = () => {
  const parts = till.processTree().flatMap((pid) =>
    safely(() => {
      const split = pssSplit(pid);
      const comm = readFileSync(`/proc/${pid}/comm`, "utf8").trim();
      return [{ pid, comm, kb: split.pss, anon: split.anon, shmem: split.shmem, file: split.file }];
    }, []),
  );
  const total = parts.reduce((sum, p) => sum + p.kb, 0);
  return { total, parts, anonymous: webAnonymousKb(parts), heap: scriptHeapKb() };
};
/** The window's draws logged since the last call: {end, x, y, w, h}, end in ms since the epoch. */
const newDraws = (() => {
  const lines = tailLines(drawLog);
  return () =>
    lines()
      .map((l) => /^([\d.]+) draw main ([\d.]+)ms box (\d+)x(\d+) at (-?\d+),(-?\d+)/.exec(l))
      .filter(Boolean)
      .map(([, began, ms, w, h, x, y]) => ({ end: Number(began) + Number(ms), w: +w, h: +h, x: +x, y: +y }));
})();
/**
 * The noted commands that reached the host at `since` or later: {command, reached, done, size,
 * arrived}, times in ms since the epoch. Each call's `since` is no earlier than the last one's, so
 * what reached the host before it is let go: only the notes of the sale at hand are kept.
 */
const hostTimes = (() => {
  const lines = tailLines(hostTimesFile);
  let kept = [];
  return (since) => {
    const noted = lines()
      .map((l) => l.split(" "))
      .map(([command, reached, done, size, arrived]) => ({ command, reached: Number(reached), done: Number(done), size: Number(size), arrived: Number(arrived) }));
    kept = [...kept, ...noted].filter((t) => t.reached >= since);
    return kept;
  };
})();
try {
  await till.waitEvent((e) => e.event === "shown" && e.window === "main", 60_000);
  await till.pageLoaded();
  await waitFor(till, "document.querySelector('input[name=code]')", "the pairing page");

  // Paired with the demo store as the pairing page leaves a till, printing to the capturing printer;
  // selling needs an open shift.
  await pairTill(till, store, {
    require_open_shift: "1",
    printer_config: JSON.stringify({ target: store.printer, paper: "80", mode: "text" }),
  });

  // The first screen: the login screen, once the first download is done. A PIN by real keys.
  await click(till, x.display, store.cashier.name);
  screenshotX(fbdir, join(outDir, "1-login.png"));
  xdotool(x.display, "type", "--delay", "120", store.cashier.pin);
  xdotool(x.display, "key", "Return");
  await waitFor(till, "document.querySelector('.main-layout nav')", "the layout after signing in");

  // A shift opened on the cash page with the opening cash typed in.
  await click(till, x.display, "Ca thu ngân");
  await waitFor(till, "document.activeElement?.closest('.cash-open-form')", "the opening cash focused");
  xdotool(x.display, "type", "--delay", "120", "500000");
  xdotool(x.display, "key", "Return");
  await waitFor(till, "document.querySelector('.cash-open')", "the shift open");
  await click(till, x.display, "Đi tới bán hàng");

  await waitFor(till, "document.activeElement?.id === 'sale-search'", "the sale screen's search box focused");
  check(
    !(await till.eval("return !!document.querySelector('.sale-page')?.innerText.includes('Chưa mở ca thu ngân')")),
    "no missing-shift banner",
  );

  // Two products with a barcode for one unit, and that unit's price as the store set it (its base
  // price by the unit's size where it has none of its own).
  const found = await till.eval(
    post("db_query", {
      sql: `SELECT b.barcode, p.id AS product, b.product_unit_id AS unit,
                   COALESCE(NULLIF(u.price, 0), (p.selling_price * u.conversion_to_base_milli + 500) / 1000) AS price
            FROM product_barcodes b JOIN store_products p ON p.product_id = b.product_id AND b.product_unit_id LIKE '%-u1'
            JOIN store_product_units u ON u.store_product_id = p.id AND u.id = b.product_unit_id
            WHERE p.is_active = 1 AND p.sold_by_weight = 0 ORDER BY b.barcode LIMIT 2`,
      params: [],
    }),
  );
  check(found.ok?.length === 2 && found.ok.every((row) => row.price > 0), `the first download brought two priced products with barcodes: ${JSON.stringify(found)}`);
  const codes = found.ok.map((row) => row.barcode);

  // The digits at a person's speed stay in the search box: nothing is added.
  xdotool(x.display, "type", "--delay", "150", codes[0]);
  await waitFor(till, `document.querySelector('#sale-search').value === ${JSON.stringify(codes[0])}`, "typed digits");
  await sleep(300);
  same(await till.eval("return document.querySelectorAll('.cart-line').length"), 0, "typing adds nothing");
  xdotool(x.display, "key", "Escape");
  await waitFor(till, "document.querySelector('#sale-search').value === ''", "the search box emptied");

  // Three scanner bursts, the first product again last: each must make its line or add one to it,
  // no more and no less; the search box is left as it was.
  const scanned = await scanEach(till, x.display, [found.ok[0], found.ok[1], found.ok[0]]);
  same(await till.eval("return document.querySelector('#sale-search').value"), "", "the search box is left empty");
  // The amount due is what the scans sold at the store's prices: two of the first, one of the second.
  const total = 2 * found.ok[0].price + found.ok[1].price;
  await waitFor(
    till,
    `Number(document.querySelector(".cart-due-amount")?.innerText.replace(/\\D/g, "")) === ${total}`,
    `the amount due of two of the first product and one of the second: ${total}`,
  );
  const given = Math.ceil((total + 1) / 100_000) * 100_000;

  // Cash with change: F5, the note handed over clicked among the quick amounts, Enter records it,
  // Enter finishes.
  xdotool(x.display, "key", "F5");
  await waitFor(till, "document.activeElement?.classList.contains('pay-amount')", "the amount field focused");
  await click(till, x.display, String(given).replace(/\B(?=(\d{3})+(?!\d))/g, "."));
  await waitFor(
    till,
    `document.querySelector('.pay-amount').value.replace(/\\D/g, '') === '${given}' && document.activeElement?.classList.contains('pay-amount')`,
    "the quick amount in the focused field",
  );
  screenshotX(fbdir, join(outDir, "2-payment.png"));
  xdotool(x.display, "key", "Return");
  await waitFor(till, "document.activeElement?.classList.contains('pay-finish')", "the finish button focused");
  xdotool(x.display, "key", "Return");
  const fed = await waitFor(
    till,
    "document.querySelector('.sale-feedback')?.innerText.includes('Đã bán') && document.querySelector('.sale-feedback').innerText",
    "the sale's feedback",
  );
  check(
    fed.includes(String(given - total).replace(/\B(?=(\d{3})+(?!\d))/g, ".")),
    `the feedback gives the change: ${fed}`,
  );

  // The receipt at the printer, with the drawer pulse; the events at the store in the till's order.
  const job = await waitUntil(() => report().jobs[0], "a print job at the printer");
  const bytes = Buffer.from(job, "base64");
  check(bytes.indexOf(Buffer.from([0x1b, 0x70])) >= 0, "the receipt carries the drawer pulse");
  check(bytes.indexOf(Buffer.from([0x1d, 0x56])) >= 0, "the receipt ends with a cut");
  const pushed = await waitUntil(
    () => report().pushed.find((e) => e.event_type === "SALE_CREATED"),
    "SALE_CREATED at the store",
    60_000,
  );
  const opened = report().pushed.find((e) => e.event_type === "CASH_SESSION_OPENED");
  same([opened?.device_seq, pushed.device_seq], [1, 2], "the shift's event has device_seq 1, the sale's 2");
  same(
    pushed.items.map(([product, unit, quantity]) => [product, unit, Number(quantity)]),
    [
      [found.ok[0].product, found.ok[0].unit, 2],
      [found.ok[1].product, found.ok[1].unit, 1],
    ],
    "the sale at the store holds the scanned lines and quantities",
  );
  await waitFor(
    till,
    "document.querySelectorAll('.cart-line').length === 0 && document.activeElement?.id === 'sale-search'",
    "the screen ready for the next sale",
  );
  await waitFor(till, "document.querySelector('.print-note')?.innerText.includes('két')", "the printed note");
  screenshotX(fbdir, join(outDir, "3-sold.png"));
  // The same screen in English (F8), where the shortcut strip must still show every key.
  xdotool(x.display, "key", "F8");
  await waitFor(
    till,
    "document.querySelector('.shortcut-bar')?.innerText.includes('Cash shift')",
    "the screen in English",
  );
  // The sale's line, while it stands, follows the language too.
  check(
    !(await till.eval("return document.querySelector('.sale-feedback')?.innerText ?? ''")).includes("Đã bán"),
    "the sold line is worded in English after F8",
  );
  screenshotX(fbdir, join(outDir, "4-sold-en.png"));
  console.log(
    `ok - a sale on the main road: login, shift, three scans counted into two lines${scanned.again > 0 ? ` (${scanned.again} burst${scanned.again > 1 ? "s" : ""} the loaded machine split, visibly, and scanned again)` : ""}, cash with change, receipt and drawer, event at the store`,
  );
  if (benchRuns > 0) await bench(codes[0]);
} catch (error) {
  console.log(
    `not ok - the sale's main road\n${error.stack ?? error}\n--- till stderr ---\n${till.stderr.slice(-3000)}`,
  );
  process.exitCode = 1;
} finally {
  await endRun(till, store, x, scratch);
}
