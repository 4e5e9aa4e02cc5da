// The sale screen's search in the real till window under a private X server at 100,000 products:
// real key presses at a person's speed into the search box, each timed from its key event to the
// result list for the new text painted (the list's commit, then the next frame made). Cases: the
// first, second and third character (the first also alone, its list waited for before the next
// key), the last key of a word and of two words, and the first key
// after a catalogue change (a pulled page of 500 products, one product's price). Beside them, the
// plain ranked query (no kept ranking) through the same bridge, without drawing anything.
//   node search-paint.mjs <quillmere-pos> <output folder> [products] [rounds]
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { check, endRun, pairTill, screenshotX, sleep, startBundled, startX, Till, waitFor, xdotool, xdotoolAsync } from "./lib.mjs";

const [exe, outDir, countText, roundsText] = process.argv.slice(2);
if (!exe || !outDir) {
  console.error("usage: node search-paint.mjs <quillmere-pos> <output folder> [products] [rounds]");
  process.exit(2);
}
const COUNT = Number(countText ?? 100_000);
const ROUNDS = Number(roundsText ?? 6);
/**
 * The quiet time after the last key before the search runs: the delay of the timer the sale screen
 * sets as its search box takes a key, read from the page (see PROBE).
 */
let QUIET_MS = null;
/** A person's typing: the time between two key presses. */
const KEY_GAP_MS = 220;
mkdirSync(outDir, { recursive: true });

// Words a cashier types, folded as they are typed; each gives its first three keys too.
const WORDS = ["banh", "nuoc", "vinamilk", "keo", "tra", "dau", "gao", "mi", "xuc", "bia", "sua", "ca"];
const TWO_WORDS = ["sua tuoi", "banh quy", "nuoc mam", "keo deo", "tra xanh", "dau an", "mi goi", "ca phe"];
const FIRST = ["s", "b", "n", "c", "t", "d", "k", "m", "g", "x"];

function bundleForPage(name) {
  const repo = fileURLToPath(new URL("../..", import.meta.url));
  const dir = mkdtempSync(join(tmpdir(), "qpos-page-bundle-"));
  const out = join(dir, "bundle.js");
  execFileSync(
    "npx",
    ["--no-install", "rolldown", join(repo, "e2e/smoke", name), "--platform", "browser", "-f", "iife", "-o", out],
    {
      cwd: repo,
      stdio: "ignore",
    },
  );
  const code = readFileSync(out, "utf8");
  rmSync(dir, { recursive: true, force: true });
  return code;
}

// The page's side of the timing: each key event's time, by the box's text it led to, and each
// text's result list painted. A list names the text it answers (data-query); the paint is taken
// after the next frame is made, past the list's commit.
const PROBE = `
  if (!window.__searchPaint) {
    const state = { keyAt: 0, keyReached: 0, typed: new Map(), painted: new Map(), shown: "", timers: new Map(), last: "", inKey: false, quietMs: null };
    // The screen's quiet-time timer for each text: the one its search box's change sets while the
    // box's input event is handled (from this window's capture to its bubble, around the page's own
    // handler); when it was set, when it fired and when its run (which posts the search's first
    // query) ended, so a late search can be told from a slow post.
    const plainSetTimeout = window.setTimeout;
    window.setTimeout = function (fn, ms, ...rest) {
      if (!state.inKey || typeof fn !== "function" || state.timers.has(state.last))
        return plainSetTimeout.call(this, fn, ms, ...rest);
      state.quietMs = ms;
      const timer = [performance.now(), 0, 0];
      state.timers.set(state.last, timer);
      return plainSetTimeout.call(this, () => {
        timer[1] = performance.now();
        try {
          fn(...rest);
        } finally {
          timer[2] = performance.now();
        }
      }, ms);
    };
    addEventListener("keydown", (e) => {
      const now = performance.now();
      // The event's own time when it is on the page's clock, else the moment it reached the page.
      state.keyAt = e.timeStamp > 0 && e.timeStamp <= now && now - e.timeStamp < 1000 ? e.timeStamp : now;
      state.keyReached = now;
    }, true);
    addEventListener("input", (e) => {
      if (e.target?.id !== "sale-search") return;
      const text = e.target.value.trim();
      if (!state.typed.has(text)) state.typed.set(text, [state.keyAt, state.keyReached]);
      state.last = text;
      state.inKey = true;
    }, true);
    addEventListener("input", () => (state.inKey = false));
    const look = () => {
      const list = document.querySelector(".sale-left [data-query]");
      const shown = list?.getAttribute("data-query") ?? "";
      if (shown === state.shown) return;
      state.shown = shown;
      const committed = performance.now();
      // The new list's style and layout, taken here rather than in the frame: the frame then has its
      // paint left. Moved, not added: the frame would lay it out anyway.
      list?.getBoundingClientRect();
      const laidOut = performance.now();
      // A timer set in the frame runs right after its rendering update; a message port's message
      // would pass through the host process in this web view and come later.
      requestAnimationFrame(() => setTimeout(() => {
        if (!state.painted.has(shown)) state.painted.set(shown, [committed, performance.now(), laidOut]);
      }, 0));
    };
    new MutationObserver(look).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["data-query"] });
    window.__searchPaint = state;
  }
  const s = window.__searchPaint;
  s.typed.clear(); s.painted.clear(); s.timers.clear(); s.last = "";
  return true;`;

const typedAndPainted = `const s = window.__searchPaint;
  return JSON.stringify([...s.typed].map(([text, [at, reached]]) => [text, at, s.painted.get(text) ?? null, s.timers.get(text) ?? null, reached]));`;

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
const figures = (values) => {
  if (values.length === 0) return "no samples";
  const sorted = [...values].sort((a, b) => a - b);
  const f = (q) => `${quantile(sorted, q).toFixed(1)} ms`;
  return `median ${f(0.5)}, p95 ${f(0.95)}, worst ${f(1)} (${values.length})`;
};

const dir = mkdtempSync(join(tmpdir(), "qpos-search-paint-"));
const fbdir = join(dir, "fb");
mkdirSync(fbdir);
const x = await startX({ width: 1280, height: 800, fbdir });
const store = await startBundled("display-store.ts");
// The host notes each query's arrival and reply (test builds), and the script engine logs each of
// its collections on standard error, with each pause of the page's script in it.
const hostTimesFile = join(dir, "host-times.txt");
// The window's thread notes each span away from its wait for events, and each wake-up it waited
// for a CPU after (test builds).
const busyFile = join(dir, "window-thread.txt");
const till = new Till(exe, x.display, {
  QPOS_TEST_HOST_TIMES: hostTimesFile,
  QPOS_TEST_BUSY_LOG: busyFile,
  JSC_logGC: "1",
});
/** The engine's pauses for its collections so far: {end, ms}, `end` when its line reached us, on the wall clock. */
const collections = [];
till.child.stderr.on("data", (d) => {
  const at = Date.now();
  for (const line of String(d).split("\n"))
    if (line.startsWith("[GC<"))
      for (const m of line.matchAll(/ p=([\d.]+)ms/g))
        collections.push({ heap: line.slice(4, line.indexOf(">")), end: at, ms: Number(m[1]) });
});
/** The page's own: the busiest of the engine heaps (the host's are far quieter). */
const pagePauses = () => {
  const counts = new Map();
  for (const c of collections) counts.set(c.heap, (counts.get(c.heap) ?? 0) + 1);
  const page = [...counts].sort((a, b) => b[1] - a[1])[0]?.[0];
  return collections.filter((c) => c.heap === page);
};
/** The noted queries so far, on the host's clock: {arrived, done}. */
const hostQueries = () => {
  try {
    return readFileSync(hostTimesFile, "utf8")
      .split("\n")
      .filter((l) => l.startsWith("db_query "))
      .map((l) => l.split(" "))
      .map(([, , done, , arrived]) => ({ arrived: Number(arrived), done: Number(done) }));
  } catch {
    return [];
  }
};
/** The window thread's noted spans so far, on the host's clock: busy {from, to, cpu, queued}, woke {from, to}. */
const windowThread = () => {
  const out = { busy: [], woke: [] };
  try {
    for (const line of readFileSync(busyFile, "utf8").split("\n")) {
      const [kind, ...n] = line.split(" ");
      const v = n.map(Number);
      if (kind === "busy") out.busy.push({ from: v[0], to: v[1], cpu: v[2], queued: v[3] });
      else if (kind === "woke") out.woke.push({ from: v[0] - v[1], to: v[0] });
    }
  } catch {
    // not a test build, or nothing noted yet
  }
  return out;
};
const overlap = (spans, from, to) =>
  spans.reduce((sum, s) => sum + Math.max(0, Math.min(s.to, to) - Math.max(s.from, from)), 0);

// The page's clock against the host's: the middle of a bare query's round trip on the page beside
// the middle of the host's note of it, the median of many.
let pageOrigin = 0;
let hostAhead = 0;
async function clockOffset() {
  const trips = JSON.parse(
    await till.eval(
      `const trips = [];
       for (let i = 0; i < 100; i++) {
         await new Promise((r) => setTimeout(r, 5));
         const sent = performance.now();
         await window.__QUILLMERE_IPC__.post("db_query", { sql: "SELECT 1", params: [] });
         trips.push([sent, performance.now()]);
       }
       return JSON.stringify([performance.timeOrigin, trips]);`,
    ),
  );
  pageOrigin = trips[0];
  const notes = hostQueries();
  const offsets = trips[1].flatMap(([sent, back]) => {
    const [a, b] = [pageOrigin + sent, pageOrigin + back];
    const inside = notes.filter((n) => n.arrived >= a - 3 && n.done <= b + 3);
    return inside.length === 1 ? [(inside[0].arrived + inside[0].done) / 2 - (a + b) / 2] : [];
  });
  offsets.sort((p, q) => p - q);
  hostAhead = offsets.length > 0 ? offsets[Math.floor(offsets.length / 2)] : 0;
}

/**
 * Where one key's time went, on the page's clock from its key event: to its search's first query
 * reaching the host (the quiet time and the page's work before it), the queries on the host and the
 * page's work between them, the last reply to the list's commit (the reply's way back, reading the
 * rows and drawing the list), the list's style and layout, the rest of the frame (its paint), and the
 * engine's collections inside the key's time.
 */
function stepsOf(at, painted, timer) {
  const [committed, frame, laidOut] = painted;
  const onPage = (t) => t - hostAhead - pageOrigin;
  const queries = hostQueries()
    .map((q) => ({ arrived: onPage(q.arrived), done: onPage(q.done) }))
    .filter((q) => q.arrived >= at + QUIET_MS - 5 && q.done <= committed + 1);
  const gc = pagePauses()
    .map((c) => ({ from: c.end - pageOrigin - c.ms, to: c.end - pageOrigin }))
    .reduce((sum, c) => sum + Math.max(0, Math.min(c.to, frame) - Math.max(c.from, at)), 0);
  if (queries.length === 0) return { gc, layout: laidOut - committed, paint: frame - laidOut };
  const host = queries.reduce((sum, q) => sum + (q.done - q.arrived), 0);
  const first = queries[0];
  const last = queries.at(-1);
  return {
    sent: first.arrived - at - QUIET_MS,
    ...(timer ? sentSteps(at, timer, first.arrived, onPage) : {}),
    host,
    between: last.done - first.arrived - host,
    queries: queries.length,
    commit: committed - last.done,
    layout: laidOut - committed,
    paint: frame - laidOut,
    gc,
  };
}
/**
 * The first step split: the key event's way to the page's listener (key to the page), the page's
 * key handling up to the quiet timer set and the timer's run up to the query posted (page busy),
 * the timer firing after its time (timer late), and from the post to the window's thread taking
 * the call: that thread away at other work (window thread busy), woken but waiting for a CPU
 * (window thread waiting for a CPU), and the rest (in transit).
 */
function sentSteps(at, [reached, set, fired, ran], arrived, onPage) {
  const thread = windowThread();
  const busy = overlap(
    thread.busy.map((b) => ({ from: onPage(b.from), to: onPage(b.to) })),
    ran,
    arrived,
  );
  const waking = overlap(
    thread.woke.map((w) => ({ from: onPage(w.from), to: onPage(w.to) })),
    ran,
    arrived,
  );
  const keyWayBusy = overlap(
    [...thread.busy, ...thread.woke].map((b) => ({ from: onPage(b.from), to: onPage(b.to) })),
    at,
    reached,
  );
  return {
    keyWay: reached - at,
    keyWayThreadBusy: keyWayBusy,
    pageBusy: set - reached + (ran - fired),
    timerLate: fired - set - QUIET_MS,
    threadBusy: busy,
    threadWaiting: waking,
    transit: arrived - ran - busy - waking,
  };
}

const key = (...keys) => xdotool(x.display, "key", ...keys);
// One key at a time with the gap between them: `type --delay` spaces this xdotool's key presses at
// half the delay it is given. Not waited for in a blocking call: the till's output (the engine's
// collection lines among it) is read meanwhile, else its pipe fills and the till waits on it.
const type = (text) =>
  xdotoolAsync(
    x.display,
    ...[...text].flatMap((c, i) => [
      ...(i > 0 ? ["sleep", String(KEY_GAP_MS / 1000)] : []),
      "key",
      c === " " ? "space" : c,
    ]),
  );

/** Empties the box and waits for the empty hint. */
async function emptyBox() {
  key("Escape");
  await waitFor(
    till,
    "document.querySelector('#sale-search').value === '' && document.querySelector('.sale-left [data-query=\"\"]')",
    "the search box emptied",
  );
}

/**
 * Types `text` by real key presses and answers, per text the box held, the key's time to its list
 * painted less the quiet time, and the list's commit to its paint; a text whose list never came
 * (a newer key overtook its search) is null.
 */
async function typeTimed(text) {
  await emptyBox();
  await till.eval(PROBE);
  await type(text);
  const final = text.trim();
  await waitFor(till, `window.__searchPaint.painted.has(${JSON.stringify(final)})`, `the list for "${final}" painted`);
  const rows = JSON.parse(await till.eval(typedAndPainted));
  QUIET_MS ??= await till.eval("return window.__searchPaint.quietMs");
  check(typeof QUIET_MS === "number", `the sale screen's quiet-time timer found as "${final}" was typed`);
  // How long after this key's event the previous text's list still had its frame to finish.
  const behind = new Map(rows.map((r, i) => [r[0], i > 0 && rows[i - 1][2] ? rows[i - 1][2][1] - r[1] : 0]));
  for (let i = 1; i < rows.length; i++)
    if (rows[i][0].length === rows[i - 1][0].length + 1) keyGaps.push(rows[i][1] - rows[i - 1][1]);
  return new Map(
    rows.map(([typed, at, painted, timer, reached]) => [
      typed,
      painted
        ? {
            total: painted[1] - at,
            beyond: painted[1] - at - QUIET_MS,
            paint: painted[1] - painted[0],
            steps: { ...stepsOf(at, painted, timer && [reached, ...timer]), behind: Math.max(0, behind.get(typed)) },
          }
        : null,
    ]),
  );
}

/** CPU time of the till's processes (the till with its host, and each web view process), in ms. */
function cpuMs() {
  const out = {};
  for (const pid of till.processTree()) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      const comm = readFileSync(`/proc/${pid}/comm`, "utf8").trim();
      out[comm] = (out[comm] ?? 0) + ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

/** The time between two key presses as they reached the page. */
const keyGaps = [];
const cases = new Map();
const note = (name, sample) => {
  if (!cases.has(name)) cases.set(name, { beyond: [], total: [], paint: [], steps: [], missed: 0 });
  const c = cases.get(name);
  if (!sample) c.missed += 1;
  else {
    c.beyond.push(sample.beyond);
    c.total.push(sample.total);
    c.paint.push(sample.paint);
    c.steps.push({ ...sample.steps, beyond: sample.beyond });
  }
};
/** The steps a key's time is split into, by name, as the figures below print them. */
const STEPS = [
  ["sent", "to its search reaching the host, beyond the quiet time"],
  ["host", "the queries on the host"],
  ["between", "the page between its queries"],
  ["commit", "the reply to the list's commit"],
  ["layout", "the list's style and layout"],
  ["paint", "the rest of its frame"],
  ["gc", "the engine's pauses to collect meanwhile"],
];
/** Where the first step went, by name, as the slow samples print it. */
const SENT_STEPS = [
  ["keyWay", "key to the page"],
  ["keyWayThreadBusy", "of which the window thread busy or waiting for a CPU"],
  ["timerLate", "timer late"],
  ["pageBusy", "page busy"],
  ["transit", "in transit"],
  ["threadBusy", "window thread busy"],
  ["threadWaiting", "window thread waiting for a CPU"],
];
const sentText = (s) =>
  s.timerLate === undefined
    ? ""
    : ` [first step: ${SENT_STEPS.map(([k, label]) => `${label} ${s[k].toFixed(0)}`).join(", ")}; the previous key's list was still being made for ${s.behind.toFixed(0)} of it]`;
const p95 = (values) => {
  if (values.length === 0) return "-";
  const sorted = [...values].sort((a, b) => a - b);
  return `${quantile(sorted, 0.95).toFixed(1)}`;
};
/** Each step's p95 over a case's samples, and what the slow ones (past the goal) spent most on. */
function stepFigures(c) {
  const parts = STEPS.map(
    ([key, label]) => `${label} ${p95(c.steps.map((s) => s[key]).filter((v) => v !== undefined))}`,
  );
  const slow = c.steps.filter((s) => s.beyond > 50);
  const named = new Map();
  for (const s of slow) {
    const [key] = STEPS.map(([k]) => [k, s[k] ?? 0]).sort((a, b) => b[1] - a[1])[0];
    named.set(key, (named.get(key) ?? 0) + 1);
  }
  const worst = slow.length
    ? `; ${slow.length} past 50 ms, by their largest step: ${[...named].map(([k, n]) => `${k} ${n}`).join(", ")}`
    : "";
  const slowest = [...slow]
    .sort((a, b) => b.beyond - a.beyond)
    .slice(0, 3)
    .map(
      (s) =>
        `${s.beyond.toFixed(0)} (${STEPS.filter(([k]) => s[k] !== undefined)
          .map(([k]) => `${k} ${s[k].toFixed(0)}`)
          .join(" ")})${sentText(s)}`,
    );
  const split = slow.filter((s) => s.timerLate !== undefined);
  const sentOfSlow = split.length
    ? `\n  the first step of those past 50 ms, summed (ms): ${SENT_STEPS.map(
        ([k, label]) => `${label} ${split.reduce((n, s) => n + s[k], 0).toFixed(0)}`,
      ).join(", ")}`
    : "";
  return `  steps (p95, ms): ${parts.join(", ")}${worst}${sentOfSlow}${slowest.length ? `\n  the slowest: ${slowest.join("; ")}` : ""}`;
}

try {
  await till.waitEvent((e) => e.event === "shown" && e.window === "main", 60_000);
  await till.pageLoaded();
  await waitFor(till, "document.querySelector('input[name=code]')", "the pairing page");
  await pairTill(till, store, { require_open_shift: "0" });

  // Signed in by a PIN of real keys, then the sale screen.
  const tile = `(() => { const el = [...document.querySelectorAll("button")].find((e) => e.offsetParent && e.innerText.includes(${JSON.stringify(store.cashier.name)}));
    if (!el) return null; const r = el.getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]; })()`;
  await waitFor(till, tile, "the cashier on the login screen");
  await sleep(500);
  const at = await waitFor(till, tile, "the cashier on the login screen");
  xdotool(
    x.display,
    "search",
    "--onlyvisible",
    "--name",
    "^Quillmere POS$",
    "mousemove",
    "--window",
    "%1",
    at[0],
    at[1],
    "click",
    "1",
  );
  xdotool(x.display, "type", "--delay", "120", store.cashier.pin);
  key("Return");
  await waitFor(till, "document.querySelector('.main-layout nav')", "the layout after signing in");

  const started = performance.now();
  await till.eval(bundleForPage("search-catalog.ts"));
  const rate = await till.eval(
    `return await window.__searchCatalog.load(${COUNT}, ${JSON.stringify(store.branch.id)})`,
    "main",
    1_800_000,
  );
  console.log(
    `# ${COUNT} products written into the till's database in ${((performance.now() - started) / 1000).toFixed(0)} s (${rate} a second)`,
  );

  await till.eval(
    "[...document.querySelectorAll('.main-nav .nav-item')].find((b) => b.innerText.trim() === 'Bán hàng').click(); return true;",
  );
  await waitFor(till, "document.activeElement?.id === 'sale-search'", "the sale screen's search box focused");

  // The screen rests a while before the first customer, as a till's does, and ranks ahead meanwhile
  // what it can (each character alone).
  await sleep(10_000);
  // A first pass that ranks what is later asked again, as a day's first searches do.
  for (const word of [...WORDS, ...TWO_WORDS]) await typeTimed(word);
  await typeTimed("sua tuoi");
  screenshotX(fbdir, join(outDir, "search-paint.png"));

  await clockOffset();
  const cpuBefore = cpuMs();
  const roundsFrom = Date.now();
  let keys = 0;
  for (let round = 0; round < ROUNDS; round++) {
    keys += [...WORDS, ...TWO_WORDS, ...FIRST].reduce((n, w) => n + w.length + 1, 0);
    for (const word of WORDS) {
      const seen = await typeTimed(word);
      for (let n = 1; n <= Math.min(3, word.length); n++)
        note(`${n} character${n > 1 ? "s" : ""}`, seen.get(word.slice(0, n)));
      if (word.length >= 4) note("a word (its last key)", seen.get(word));
    }
    for (const words of TWO_WORDS) note("two words (the last key)", (await typeTimed(words)).get(words));
    // A first key alone, its list waited for: within a word the next key overtakes it.
    for (const first of FIRST) note("1 character alone", (await typeTimed(first)).get(first));
  }
  const cpuAfter = cpuMs();
  const roundsTo = Date.now();
  let changes = 0;
  for (let round = 0; round < ROUNDS; round++) {
    for (const first of FIRST) {
      await till.eval(`await window.__searchCatalog.pullPage(${(changes++ * 500) % COUNT}, 500); return true;`);
      note("first key after a pulled page of 500", (await typeTimed(first)).get(first));
      await till.eval(`await window.__searchCatalog.priceChange(${(changes++ * 7919) % COUNT}); return true;`);
      note("first key after one price change", (await typeTimed(first)).get(first));
    }
  }

  // The plain approach: the ranked query alone, asked afresh each time, through the same bridge.
  const plain = await till.eval(
    `const ask = (match) => window.__QUILLMERE_IPC__.post("db_query", {
       sql: "SELECT sp.n FROM (SELECT rowid AS n, rank AS r FROM store_products_fts WHERE store_products_fts MATCH ? " +
            "ORDER BY rank, rowid LIMIT 40) f JOIN store_products sp ON sp.n = f.n WHERE sp.is_active = 1 ORDER BY f.r, f.n LIMIT 20",
       params: [match] });
     const match = (text) => text.split(" ").map((t) => '"' + t + '"*').join(" AND ");
     const out = {};
     const time = async (name, texts) => {
       out[name] = [];
       for (let i = 0; i < ${ROUNDS * 10}; i++) {
         const t = performance.now();
         await ask(match(texts[i % texts.length]));
         out[name].push(performance.now() - t);
       }
     };
     await time("1 character", ${JSON.stringify(FIRST)});
     await time("2 characters", ${JSON.stringify(WORDS.map((w) => w.slice(0, 2)))});
     await time("3 characters", ${JSON.stringify(WORDS.filter((w) => w.length >= 3).map((w) => w.slice(0, 3)))});
     await time("a word", ${JSON.stringify(WORDS.filter((w) => w.length >= 4))});
     await time("two words", ${JSON.stringify(TWO_WORDS)});
     return out;`,
    "main",
    600_000,
  );

  const load = readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
  console.log(`# key press to the result list painted in the real till, ${COUNT} products, load ${load}`);
  console.log(`# each figure is beyond the ${QUIET_MS} ms quiet time the screen waits after a key (goal p95 <= 50 ms)`);
  console.log(`# keys pressed ${figures(keyGaps)} apart as they reached the page`);
  // Each case beside the plain ranked query of its kind, asked in the same run.
  const plainOf = (name) =>
    plain[
      name.startsWith("1 character") || name.startsWith("first key")
        ? "1 character"
        : name.startsWith("two words")
          ? "two words"
          : name.startsWith("a word")
            ? "a word"
            : name
    ];
  for (const [name, c] of cases) {
    console.log(`${name}: ${figures(c.beyond)}${c.missed ? `, ${c.missed} overtaken by the next key` : ""}`);
    console.log(
      `  of which the list's commit to its frame: ${figures(c.paint)}; the whole key to paint: ${figures(c.total)}`,
    );
    console.log(stepFigures(c));
    const beside = plainOf(name);
    if (beside) console.log(`  beside it, the plain ranked query through the bridge: p95 ${p95(beside)} ms`);
  }
  console.log(
    collections.length > 0
      ? `the engine's pauses to collect the page's heap over the run: ${figures(pagePauses().map((c) => c.ms))}`
      : "the engine's pauses to collect: not logged by this web engine",
  );
  const thread = windowThread();
  const spans = thread.busy.filter((b) => b.from >= roundsFrom && b.to <= roundsTo);
  const wakes = thread.woke.filter((w) => w.from >= roundsFrom && w.to <= roundsTo);
  if (spans.length > 0) {
    const sum = (f) => spans.reduce((n, b) => n + f(b), 0);
    const whole = sum((b) => b.to - b.from);
    const share = (ms) => `${((100 * ms) / whole).toFixed(0)}%`;
    const onCpu = sum((b) => b.cpu);
    const queued = sum((b) => b.queued);
    console.log(
      `the window's thread while keys were typed: ${spans.length} spans of 3 ms or more away from its wait, ${figures(spans.map((b) => b.to - b.from))}; ` +
        `of their time on a CPU ${share(onCpu)}, waiting for a CPU ${share(queued)}, held otherwise ${share(whole - onCpu - queued)}; ` +
        `woken but waiting 3 ms or more for a CPU: ${wakes.length}${wakes.length ? `, ${figures(wakes.map((w) => w.to - w.from))}` : ""}`,
    );
  }
  const perKey = Object.entries(cpuAfter)
    .map(([comm, ms]) => `${comm} ${((ms - (cpuBefore[comm] ?? 0)) / keys).toFixed(1)} ms`)
    .join(", ");
  console.log(`CPU time of the till's processes per key typed (Escape included), over ${keys} keys: ${perKey}`);
  for (const [name, times] of Object.entries(plain))
    console.log(`plain ranked query through the bridge, ${name}: ${figures(times)}`);
  check(cases.size === 8, "every case was timed");
} catch (error) {
  console.log(
    `not ok - the search's paint bench\n${error.stack ?? error}\n--- till stderr ---\n${till.stderr.slice(-3000)}`,
  );
  process.exitCode = 1;
}
await endRun(till, store, x, dir);
