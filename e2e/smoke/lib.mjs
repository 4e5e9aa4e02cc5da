// Drives the real till (a test build) under a private X server, through the
// probe the test build reads on standard input (QPOS_TEST_PROBE=1).
import { spawn, execFile, execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { setPriority, tmpdir } from "node:os";
import { join } from "node:path";
import { deflateSync, inflateSync } from "node:zlib";
import { createInterface } from "node:readline";
import { createServer } from "node:http";

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** A child's exit, as a promise; made before the child is checked, so no exit falls between. */
const exitOf = (child) => new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));

/**
 * Ends a child by SIGTERM and waits for it (SIGKILL after `ms`): what it writes into a folder
 * must be over before the folder is removed.
 */
export async function endChild(child, exited = exitOf(child), ms = 5000) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  child.kill("SIGTERM");
  if ((await Promise.race([exited, sleep(ms)])) !== undefined) return;
  child.kill("SIGKILL");
  await exited;
}

/** A scratch folder removed once what wrote into it has ended, retried while late writes land. */
export const removeScratch = (dir) => rmSync(dir, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });

/**
 * A local server answering every request with `total` lines of `lineBytes` (newline included),
 * written 64 at a time as fast as the reader takes them; `onChunk` hears each write's size.
 */
export async function serveLines(total, lineBytes, onChunk = () => {}) {
  const chunk = ("x".repeat(lineBytes - 1) + "\n").repeat(64);
  const server = createServer(async (_req, res) => {
    res.writeHead(200, { "content-type": "application/x-ndjson" });
    for (let i = 0; i < total / 64; i++) {
      onChunk(chunk.length);
      if (!res.write(chunk)) await new Promise((r) => res.once("drain", r));
    }
    res.end();
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { server, url: `http://127.0.0.1:${server.address().port}/lines` };
}

export function check(ok, what) {
  if (!ok) throw new Error(`check failed: ${what}`);
}

export function same(actual, expected, what) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new Error(`check failed: ${what}\n  expected ${e}\n  actual   ${a}`);
}

/** A private Xvfb; -displayfd picks a free display number without races. With `fbdir`, the
 * screen is also kept as an XWD file there (see `screenshotX`). */
export async function startX({ width = 1920, height = 1080, fbdir } = {}) {
  const args = ["-displayfd", "3", "-screen", "0", `${width}x${height}x24`, "-nolisten", "tcp"];
  if (fbdir) args.push("-fbdir", fbdir);
  const x = spawn("Xvfb", args, {
    stdio: ["ignore", "ignore", "pipe", "pipe"],
  });
  hardwarePriority(x.pid);
  let stderr = "";
  x.stderr.on("data", (d) => (stderr += d));
  const display = await new Promise((resolve, reject) => {
    let text = "";
    x.stdio[3].on("data", (d) => {
      text += d;
      if (text.includes("\n")) resolve(`:${text.trim()}`);
    });
    x.on("exit", (code) => reject(new Error(`Xvfb ended (${code}): ${stderr}`)));
    setTimeout(() => reject(new Error(`Xvfb did not start: ${stderr}`)), 10000);
  });
  return {
    display,
    stop: () => endChild(x),
  };
}

/** "IsViewable" when a top-level X window of this title is mapped (GTK's unmapped leader window shares the title). */
export function xWindowState(display, title) {
  const tree = execFileSync("xwininfo", ["-display", display, "-root", "-tree"], { encoding: "utf8" });
  const ids = [...tree.matchAll(/^\s+(0x[0-9a-f]+) "(.*)":/gm)].filter((m) => m[2] === title).map((m) => m[1]);
  if (ids.length === 0) return "missing";
  const states = ids.map((id) => {
    const out = execFileSync("xwininfo", ["-display", display, "-id", id], { encoding: "utf8" });
    return /Map State: (\w+)/.exec(out)?.[1] ?? "unknown";
  });
  return states.includes("IsViewable") ? "IsViewable" : states[0];
}

/** Ids of the mapped top-level X windows (a popup menu is one). */
export function mappedWindows(display) {
  const tree = execFileSync("xwininfo", ["-display", display, "-root", "-children"], { encoding: "utf8" });
  return [...tree.matchAll(/^\s+(0x[0-9a-f]+) /gm)]
    .map((m) => m[1])
    .filter((id) => /Map State: IsViewable/.test(execFileSync("xwininfo", ["-display", display, "-id", id], { encoding: "utf8" })));
}

// The X server and the key presses stand in for the keyboard and the scanner, whose key times a
// loaded machine does not stretch; where we may, they run ahead of the test run's other work, so
// a scanner's burst keeps its 5 ms gaps at the X server while every suite runs at once.
const raisedNice = -10;
function hardwarePriority(pid) {
  try {
    setPriority(pid, raisedNice);
  } catch {
    // not allowed here: the default priority
  }
}
const mayRaise = process.getuid?.() === 0;

const xdotoolCommand = (display, args) => {
  const [exe, argv] = mayRaise ? ["nice", ["-n", String(raisedNice), "xdotool", ...args]] : ["xdotool", args];
  return [exe, argv.map(String), { env: { ...process.env, DISPLAY: display } }];
};

/** Real input through the X server's test extension. */
export function xdotool(display, ...args) {
  execFileSync(...xdotoolCommand(display, args));
}

/**
 * The same, leaving this process free meanwhile: a long run of keys must not hold up the reading
 * of the till's output, or the till's threads wait on their full output pipes.
 */
export function xdotoolAsync(display, ...args) {
  return new Promise((resolve, reject) =>
    execFile(...xdotoolCommand(display, args), (error) => (error ? reject(error) : resolve())),
  );
}

export class Till {
  /** Starts the executable with a private data and cache folder. */
  constructor(exe, display, env = {}, args = []) {
    this.home = mkdtempSync(join(tmpdir(), "qpos-smoke-"));
    this.dataHome = join(this.home, "data");
    this.spawnedAt = performance.now();
    this.child = spawn(exe, args, {
      env: {
        ...process.env,
        DISPLAY: display,
        XDG_DATA_HOME: this.dataHome,
        XDG_CACHE_HOME: join(this.home, "cache"),
        QPOS_TEST_PROBE: "1",
        ...env,
      },
      stdio: ["pipe", "pipe", "pipe"],
    });
    this.nextId = 1;
    this.pending = new Map();
    this.events = [];
    this.waiters = [];
    this.stderr = "";
    this.child.stderr.on("data", (d) => (this.stderr += d));
    this.exited = exitOf(this.child);
    createInterface({ input: this.child.stdout }).on("line", (text) => this.#line(text));
  }

  #line(text) {
    let msg;
    try {
      msg = JSON.parse(text);
    } catch {
      return;
    }
    if (msg.event) {
      msg.at = performance.now() - this.spawnedAt;
      this.events.push(msg);
      this.waiters = this.waiters.filter((w) => !w(msg));
      return;
    }
    const p = this.pending.get(msg.id);
    if (!p) return;
    this.pending.delete(msg.id);
    if ("err" in msg) p.reject(new Error(`probe: ${JSON.stringify(msg.err)}`));
    else p.resolve(msg.ok);
  }

  request(req, timeoutMs = 30000) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`probe request timed out: ${JSON.stringify(req).slice(0, 200)}`));
      }, timeoutMs);
      this.pending.set(id, {
        resolve: (v) => (clearTimeout(timer), resolve(v)),
        reject: (e) => (clearTimeout(timer), reject(e)),
      });
      this.child.stdin.write(JSON.stringify({ id, ...req }) + "\n");
    });
  }

  /** Runs an async function body in the page of a window; its return value comes back as JSON
   * (with object keys in no particular order: stringify in the page where order matters). */
  eval(body, window = "main", timeoutMs) {
    return this.request({ eval: body, window }, timeoutMs);
  }

  state(window = "main") {
    return this.request({ state: true, window });
  }

  /** The first event matching `pred`, seen already or still to come. */
  waitEvent(pred, timeoutMs = 20000) {
    const seen = this.events.find(pred);
    if (seen) return Promise.resolve(seen);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("no such event in time")), timeoutMs);
      this.waiters.push((msg) => {
        if (!pred(msg)) return false;
        clearTimeout(timer);
        resolve(msg);
        return true;
      });
    });
  }

  /** Waits until the window's page has loaded from the app scheme. */
  async pageLoaded(window = "main", timeoutMs = 60000) {
    const until = performance.now() + timeoutMs;
    for (;;) {
      const s = await this.eval(
        "return [location.href, document.readyState, typeof window.__QUILLMERE_IPC__]",
        window,
      ).catch(() => null);
      if (s && s[0].startsWith("qpos://app/") && s[1] === "complete") return s;
      if (performance.now() > until) throw new Error(`page of ${window} did not load: ${JSON.stringify(s)}`);
      await sleep(50);
    }
  }

  logText() {
    try {
      return readFileSync(join(this.dataHome, "com.quillmere.pos", "logs", "pos.log"), "utf8");
    } catch {
      return "";
    }
  }

  /** Every process the till started (web view processes), itself first. */
  processTree() {
    const children = new Map();
    for (const name of readdirSync("/proc")) {
      if (!/^\d+$/.test(name)) continue;
      try {
        const stat = readFileSync(`/proc/${name}/stat`, "utf8");
        const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
        if (!children.has(ppid)) children.set(ppid, []);
        children.get(ppid).push(Number(name));
      } catch {
        // gone meanwhile
      }
    }
    const all = [];
    const walk = (pid) => {
      all.push(pid);
      for (const c of children.get(pid) ?? []) walk(c);
    };
    walk(this.child.pid);
    return all;
  }

  /** Proportional set size of the till and its web view processes, in kB. */
  pssKb() {
    let total = 0;
    const parts = [];
    for (const pid of this.processTree()) {
      try {
        const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
        const kb = Number(/^Pss:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0);
        const comm = readFileSync(`/proc/${pid}/comm`, "utf8").trim();
        total += kb;
        parts.push({ pid, comm, kb });
      } catch {
        // gone meanwhile
      }
    }
    return { total, parts };
  }

  async stop() {
    await endChild(this.child, this.exited);
    // Its web processes may still write their last files for a moment after it ended.
    removeScratch(this.home);
  }
}

/** Ends a run's till, store and X server in turn, each awaited, then removes its scratch folder. */
export async function endRun(till, store, x, scratch) {
  await till.stop();
  await store.stop();
  await x.stop();
  removeScratch(scratch);
}

/** Runs `body(till, x)` against a fresh till on a fresh X server and reports the outcome. */
export async function withTill(exe, name, body, { env, screen } = {}) {
  const x = await startX(screen);
  const till = new Till(exe, x.display, env);
  try {
    await body(till, x);
    console.log(`ok - ${name}`);
  } catch (e) {
    console.log(`not ok - ${name}\n${e.stack ?? e}\n--- till stderr ---\n${till.stderr.slice(-4000)}`);
    process.exitCode = 1;
  } finally {
    await till.stop();
    await x.stop();
  }
}

/** Decodes an 8-bit RGB or RGBA PNG (what the web view's snapshot writes) into pixels. */
export function readPng(path) {
  const buf = readFileSync(path);
  check(buf.subarray(0, 8).equals(Buffer.from([137, 80, 78, 71, 13, 10, 26, 10])), `${path} is a PNG`);
  let width = 0, height = 0, type = 0;
  const idat = [];
  for (let at = 8; at < buf.length; ) {
    const len = buf.readUInt32BE(at);
    const kind = buf.toString("latin1", at + 4, at + 8);
    const data = buf.subarray(at + 8, at + 8 + len);
    if (kind === "IHDR") {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      check(data[8] === 8, "8-bit PNG");
      type = data[9];
    } else if (kind === "IDAT") idat.push(data);
    at += 12 + len;
  }
  const bpp = type === 6 ? 4 : 3;
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * bpp;
  const px = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const f = raw[y * (stride + 1)];
    const src = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; i++) {
      const a = i >= bpp ? px[y * stride + i - bpp] : 0;
      const b = y > 0 ? px[(y - 1) * stride + i] : 0;
      const c = i >= bpp && y > 0 ? px[(y - 1) * stride + i - bpp] : 0;
      let v = src[i];
      if (f === 1) v += a;
      else if (f === 2) v += b;
      else if (f === 3) v += (a + b) >> 1;
      else if (f === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      px[y * stride + i] = v & 255;
    }
  }
  return { width, height, bpp, px };
}

/** Writes the whole screen of an Xvfb started with `fbdir` as a PNG: the real window as a person sees it. */
export function screenshotX(fbdir, out) {
  const xwd = readFileSync(join(fbdir, "Xvfb_screen0"));
  const field = (i) => xwd.readUInt32BE(i * 4);
  const headerSize = field(0);
  const [width, height, byteOrder, bitsPerPixel, bytesPerLine, ncolors] = [
    field(4),
    field(5),
    field(7),
    field(11),
    field(12),
    field(19),
  ];
  check(bitsPerPixel === 32, "a 32-bit screen");
  const pixels = headerSize + ncolors * 12;
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const at = pixels + y * bytesPerLine + x * 4;
      const v = byteOrder === 0 ? xwd.readUInt32LE(at) : xwd.readUInt32BE(at);
      const o = y * (width * 3 + 1) + 1 + x * 3;
      raw[o] = (v >> 16) & 255;
      raw[o + 1] = (v >> 8) & 255;
      raw[o + 2] = v & 255;
    }
  }
  writeFileSync(out, encodePng(width, height, raw));
}

/** A PNG of 8-bit rows already carrying their filter byte; colour type 2 is RGB. */
export function encodePng(width, height, filteredRows, { colourType = 2, level } = {}) {
  const table = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const b of bytes) c = table[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, "ascii");
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, sum]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = colourType;
  return Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(filteredRows, level === undefined ? {} : { level })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

/** The page code that sends one command and answers `{ ok }` or `{ err }` with the failure's code. */
export const post = (cmd, args = {}) =>
  `try { return { ok: await window.__QUILLMERE_IPC__.post(${JSON.stringify(cmd)}, ${JSON.stringify(args)}) }; }
   catch (e) { return { err: String(e?.code ?? e) }; }`;

// What a failed wait shows: the page's text, the focused element and what the fields hold.
const pageState = `return [
  "focus: " + (document.activeElement?.outerHTML.slice(0, 160) ?? "none"),
  "fields: " + JSON.stringify([...document.querySelectorAll("input:not([type=password]), textarea")].map((f) => [f.id || f.name || f.className, f.value])),
  document.body.innerText,
].join("\\n")`;

/** Polls a page expression of a window until it is truthy (an element counts as true) and returns it. */
export async function waitFor(till, expression, what, { window = "main", timeoutMs = 60_000 } = {}) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const value = await till
      .eval(`const v = (${expression}); return v instanceof Element ? true : v || null;`, window)
      .catch(() => null);
    if (value) return value;
    if (Date.now() > until)
      throw new Error(`never: ${what}\n${await till.eval(pageState, window).catch(() => "")}`);
    await sleep(100);
  }
}

/**
 * A store fixture written in TypeScript (under e2e/smoke/), bundled and run with Node; the first
 * line it prints is JSON describing it. Ended with SIGTERM.
 */
export async function startBundled(name, args = []) {
  const repo = fileURLToPath(new URL("../..", import.meta.url));
  const dir = mkdtempSync(join(tmpdir(), "qpos-fixture-"));
  const out = join(dir, name.replace(/\.ts$/, ".mjs"));
  const bundler = spawn(
    "npx",
    ["--no-install", "rolldown", join(repo, "e2e/smoke", name), "--platform", "node", "-f", "esm", "-o", out],
    { cwd: repo, stdio: "ignore" },
  );
  same(await new Promise((r) => bundler.on("exit", r)), 0, `${name} bundles`);
  const proc = spawn("node", [out, ...args], { stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  proc.stderr.on("data", (d) => (stderr += d));
  const line = await new Promise((resolve, reject) => {
    createInterface({ input: proc.stdout }).once("line", resolve);
    proc.on("exit", (code) => reject(new Error(`${name} ended (${code}): ${stderr}`)));
    setTimeout(() => reject(new Error(`${name} said nothing: ${stderr}`)), 60_000);
  });
  return {
    ...JSON.parse(line),
    async stop() {
      await endChild(proc);
      removeScratch(dir);
    },
  };
}

/**
 * Leaves the till as the pairing page does: the pairing in the keyring, the register keys in
 * `sync_state` (with `keys` added), then the page loaded again.
 */
export async function pairTill(till, store, keys = {}) {
  const paired = await till.eval(
    post("secret_store_pairing", {
      pairing: {
        origin: store.origin,
        deviceId: store.device.id,
        deviceKey: store.device.key,
        deviceToken: store.device.token,
      },
    }),
  );
  same(paired, { ok: null }, "the pairing is kept");
  const all = {
    device_id: store.device.id,
    device_code: store.device.code,
    device_name: store.device.name,
    branch_id: store.branch.id,
    branch_code: store.branch.code,
    branch_name: store.branch.name,
    store_slug: store.slug,
    paired_at: new Date().toISOString(),
    next_device_seq: "1",
    require_open_shift: "0",
    ...keys,
  };
  const statements = Object.entries(all).map(([key, value]) => ({
    sql: "INSERT OR REPLACE INTO sync_state (key, value) VALUES (?1, ?2)",
    params: [key, value],
  }));
  const written = await till.eval(post("db_transaction", { statements }));
  check(!written.err, `the register keys are written: ${written.err}`);
  await till.eval("location.reload(); return true;");
  await sleep(500);
  await till.pageLoaded();
}

/**
 * Resizes the till's main window at the screen's corner (no window manager runs under Xvfb) and
 * waits for its page to have the new size.
 */
export async function resizeWindow(till, display, width, height) {
  xdotool(display, "search", "--onlyvisible", "--name", "^Quillmere POS$", "windowmove", "%1", 0, 0, "windowsize", "%1", width, height);
  await waitFor(till, `innerWidth === ${width} && innerHeight === ${height}`, `the window at ${width} × ${height}`);
}

/** F8 on a page of the layout, once the page is in the other language: that language. */
export async function switchLanguage(till, display, from) {
  const next = from === "vi" ? "en" : "vi";
  xdotool(display, "key", "F8");
  await waitFor(till, `document.documentElement.lang === "${next}"`, `the screen in ${next}`);
  return next;
}

/** A real click in the middle of the element a page expression finds, once it stays put. */
export async function clickOn(till, display, finder, what) {
  const where = `(() => { const el = (${finder}); if (!el || !el.isConnected) return null;
    const r = el.getBoundingClientRect(); return r.width > 0 ? [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)] : null; })()`;
  let at = await waitFor(till, where, what);
  for (;;) {
    await sleep(250);
    const again = await waitFor(till, where, what);
    if (again[0] === at[0] && again[1] === at[1]) break;
    at = again;
  }
  xdotool(display, "search", "--onlyvisible", "--name", "^Quillmere POS$", "mousemove", "--window", "%1", at[0], at[1], "click", "1");
}

/** A page harness (a path from the repository's root) bundled into one script to run in a till's page. */
export function bundleForPage(entry) {
  const repo = fileURLToPath(new URL("../..", import.meta.url));
  const dir = mkdtempSync(join(tmpdir(), "qpos-page-bundle-"));
  const out = join(dir, "bundle.js");
  try {
    execFileSync(
      "npx",
      [
        ...["--no-install", "rolldown", join(repo, entry), "--platform", "browser", "-f", "iife", "-o", out],
        // Style sheets stay out (the page has its own); images come inline.
        ...["--module-types", ".css:empty", "--module-types", ".png:dataurl"],
      ],
      { cwd: repo, stdio: "ignore" },
    );
    return readFileSync(out, "utf8");
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/**
 * What the cashier sees of each named element (page expressions, evaluated after two frames): "ok"
 * when it lies inside the window and is the element drawn at its centre and a little in from two
 * opposite corners, else what is wrong; and its box, rounded, as [left, top, right, bottom].
 */
export async function seenInWindow(till, elements) {
  const answers = await till.eval(
    `await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
     const found = { ${Object.entries(elements)
       .map(([name, expr]) => `${JSON.stringify(name)}: () => (${expr})`)
       .join(", ")} };
     const answers = {};
     for (const [name, find] of Object.entries(found)) {
       const el = find();
       if (!el) { answers[name] = { seen: "not on the screen", box: null }; continue; }
       const r = el.getBoundingClientRect();
       const box = [r.left, r.top, r.right, r.bottom].map(Math.round);
       let seen = "ok";
       if (r.width < 1 || r.height < 1) seen = "not drawn";
       else if (r.left < 0 || r.top < 0 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5)
         seen = "outside the window (" + box + " in " + innerWidth + "×" + innerHeight + ")";
       else {
         // In from the corners past a rounded border, which takes no clicks.
         const d = Math.max(3, Math.min(r.width, r.height) / 4);
         const points = [[r.left + r.width / 2, r.top + r.height / 2], [r.left + d, r.top + d], [r.right - d, r.bottom - d]];
         const over = points.map(([px, py]) => document.elementFromPoint(px, py)).find((top) => !top || !(top === el || el.contains(top)));
         if (over !== undefined) seen = "covered (" + box + ") by " + (over ? over.outerHTML.slice(0, 90) : "nothing");
       }
       answers[name] = { seen, box };
     }
     return JSON.stringify(answers);`,
  );
  return JSON.parse(answers);
}

/** For each named page expression, what `seenInWindow` says of it: "ok" or what is wrong. */
export async function inViewAnswers(till, elements) {
  const answers = await seenInWindow(till, elements);
  return Object.fromEntries(Object.entries(answers).map(([name, { seen }]) => [name, seen]));
}

/**
 * A scanner's burst into the sale screen until `done` (page code) holds: the keys and Enter from one
 * xdotool (an Enter from a second process can come past a scan's end under load, and `type` sends
 * a newline as Linefeed, which is no Enter). On a machine loaded enough to stretch the burst past a scan's pace the scanner lets
 * it go, as it lets slow typing go: what of it reached the search box goes, and the code is scanned
 * again, at most twice, each time with room for a loaded machine.
 */
export async function scanUntil(till, display, code, done, what) {
  for (let attempt = 1; ; attempt++) {
    xdotool(display, "key", "--delay", "5", ...code, "Return");
    const reached = await waitFor(till, done, what, { timeoutMs: attempt < 3 ? 10_000 : 60_000 }).catch((error) =>
      attempt < 3 ? false : Promise.reject(error),
    );
    if (reached) return reached;
    if (await till.eval("return document.activeElement?.id === 'sale-search'")) {
      xdotool(display, "key", "Escape");
      await waitFor(till, "document.querySelector('#sale-search').value === ''", "the search box emptied");
    }
  }
}

/** The box of every control under the elements a selector finds, in document order, once drawn. */
export async function controlBoxes(till, scope) {
  return JSON.parse(
    await till.eval(
      `await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
       return JSON.stringify([...document.querySelectorAll(${JSON.stringify(scope)})].flatMap((root) =>
         [...root.querySelectorAll("input, select, button, textarea, a[href]")].map((e) => {
           const r = e.getBoundingClientRect();
           return (e.getAttribute("aria-label") || e.innerText || e.className || e.tagName).trim().slice(0, 30) + " " +
             [r.left, r.top, r.width, r.height].map(Math.round).join(",");
         })));`,
    ),
  );
}
