// Drives the real till (a test build) under a private X server, through the
// probe the test build reads on standard input (QPOS_TEST_PROBE=1).
import { spawn, execFile, execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { setPriority, tmpdir } from "node:os";
import { join } from "node:path";
import { deflateSync, inflateSync } from "node:zlib";
import { createInterface } from "node:readline";
import { createServer } from "node:http";
import { connect, createServer as createTcpServer } from "node:net";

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
    .filter((id) =>
      /Map State: IsViewable/.test(execFileSync("xwininfo", ["-display", display, "-id", id], { encoding: "utf8" })),
    );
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

/**
 * A loopback relay in front of the store at `origin`, for a till that reaches the store only through
 * it: `cut` takes the network away (the relay stops listening and drops every connection it carries,
 * so the till's requests are refused), `restore` gives it back on the same port, the store's state
 * kept all along.
 */
export async function startRelay(origin) {
  const store = new URL(origin);
  const carried = new Set();
  const relay = () =>
    createTcpServer((till) => {
      const upstream = connect(Number(store.port), store.hostname);
      const drop = () => {
        for (const socket of [till, upstream]) {
          socket.destroy();
          carried.delete(socket);
        }
      };
      for (const socket of [till, upstream]) {
        carried.add(socket);
        socket.on("error", drop).on("close", drop);
      }
      till.pipe(upstream).pipe(till);
    });
  const listen = (server, port) =>
    new Promise((resolve, reject) => server.once("error", reject).listen(port, "127.0.0.1", () => resolve(server)));
  let server = await listen(relay(), 0);
  const { port } = server.address();
  const cut = () => {
    const closed = new Promise((resolve) => server.close(() => resolve()));
    for (const socket of carried) socket.destroy();
    return closed;
  };
  return {
    origin: `http://127.0.0.1:${port}`,
    cut,
    async restore() {
      server = await listen(relay(), port);
    },
    close: () => (server.listening ? cut() : undefined),
  };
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
  let width = 0,
    height = 0,
    type = 0;
  const idat = [];
  for (let at = 8; at < buf.length;) {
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
        const p = a + b - c,
          pa = Math.abs(p - a),
          pb = Math.abs(p - b),
          pc = Math.abs(p - c);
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
    if (Date.now() > until) throw new Error(`never: ${what}\n${await till.eval(pageState, window).catch(() => "")}`);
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
  // The mark goes with the page it was set in: the page seen without it is the new one.
  await till.eval("window.__beforeReload = true; location.reload(); return true;");
  await waitFor(till, "!window.__beforeReload && document.readyState === 'complete'", "the page loaded again");
  await till.pageLoaded();
}

/** The demo store's owner, who may use every page and needs no manager's PIN. */
export const demoOwner = { name: "Nguyễn Minh An", pin: "888888" };

/** A member picked on the sign-in screen by a real click, the PIN typed and Return pressed. */
export async function signIn(till, display, member) {
  await clickOn(
    till,
    display,
    `[...document.querySelectorAll(".member-button")].find((b) => b.innerText.includes(${JSON.stringify(member.name)}))`,
    `the name ${member.name}`,
  );
  await waitFor(till, "document.querySelector('.pin-pad')", "the PIN pad");
  xdotool(display, "type", "--delay", "120", member.pin);
  await pressKeys(till, display, "the PIN", "Return");
  await waitFor(till, "document.querySelector('.main-layout nav')", "the layout after signing in");
}

/**
 * The start every real-window walk shares: a private X server (its screen kept for `shot`), the
 * store fixture and the till started side by side, the till paired with the store and, unless
 * `member` is null, signed in by `member` ("cashier" for the store's cashier) at `size`. With
 * `network`, the till reaches the store through a relay (`startRelay`), kept as `run.network`.
 * `end` ends them in turn and removes the scratch folder.
 */
export async function startRun(
  exe,
  outDir,
  { fixture = "sale-road-store.ts", size = [1280, 800], member = demoOwner, keys, env, network = false } = {},
) {
  mkdirSync(outDir, { recursive: true });
  const scratch = mkdtempSync(join(existsSync("/dev/shm") ? "/dev/shm" : tmpdir(), "qpos-run-"));
  const fbdir = join(scratch, "fb");
  mkdirSync(fbdir);
  const [x, store] = await Promise.all([
    startX({ width: 1280, height: 800, fbdir }),
    startBundled(fixture, [join(scratch, "report.json")]),
  ]);
  const till = new Till(exe, x.display, env);
  const relay = network ? await startRelay(store.origin) : null;
  const run = {
    x,
    display: x.display,
    store,
    till,
    network: relay,
    fbdir,
    key: (...keys) => xdotool(x.display, "key", ...keys),
    type: (text) => xdotool(x.display, "type", "--delay", "120", text),
    /** The screen as the cashier sees it, kept as `name`.png in the output folder. */
    shot: (name) => screenshotX(fbdir, join(outDir, `${name}.png`)),
    click: (finder, what, options) => clickOn(till, x.display, finder, what, options),
    end: async () => {
      await relay?.close();
      await endRun(till, store, x, scratch);
    },
  };
  try {
    await till.waitEvent((e) => e.event === "shown" && e.window === "main", 60_000);
    await till.pageLoaded();
    await waitFor(till, "document.querySelector('input[name=code]')", "the pairing page");
    await pairTill(till, relay ? { ...store, origin: relay.origin } : store, keys);
    await resizeWindow(till, x.display, ...size);
    if (member) await signIn(till, x.display, member === "cashier" ? store.cashier : member);
  } catch (error) {
    await run.end();
    throw new Error(`the run did not start: ${error.message}\n--- till stderr ---\n${till.stderr.slice(-3000)}`, {
      cause: error,
    });
  }
  return run;
}

/**
 * Resizes the till's main window at the screen's corner (no window manager runs under Xvfb) and
 * waits for its page to have the new size.
 */
export async function resizeWindow(till, display, width, height) {
  await endWatches(till);
  xdotool(
    display,
    "search",
    "--onlyvisible",
    "--name",
    "^Quillmere POS$",
    "windowmove",
    "%1",
    0,
    0,
    "windowsize",
    "%1",
    width,
    height,
  );
  await waitFor(till, `innerWidth === ${width} && innerHeight === ${height}`, `the window at ${width} × ${height}`);
}

/** F8 on a page of the layout, and the screen in `language` ("vi" or "en"), which is returned. */
export async function switchLanguage(till, display, language) {
  await endWatches(till);
  xdotool(display, "key", "F8");
  await waitFor(till, `document.documentElement.lang === "${language}"`, `the screen in ${language}`);
  return language;
}

/** The language that is not `language`. */
export const otherLanguage = (language) => (language === "vi" ? "en" : "vi");

// Page code: a watch over a press. For `ms` after it, every frame, the control under the point
// pressed must be the one pressed (or one that holds it or that it holds), something inert, or the
// surface of what the press opened; a control of the page that was not there, enabled, is a fault,
// until the press closes the dialog it was in or goes to another page. Meanwhile every notice,
// error and feedback line shown must show its whole text. A new press ends the watches before it.
const pressWatcher = `window.__press ??= (() => {
  const CONTROLS = "button, input, select, textarea, a[href], summary, label, [role=button], [role=tab], [role=option], [role=menuitem], [role=link], [role=checkbox], [role=radio]";
  const NOTICES = "[role=alert], [role=status], [aria-live], .sale-scan-refused";
  const box = (el) => { const r = el.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom].map(Math.round); };
  const nameOf = (el) => (el.getAttribute("aria-label") || el.labels?.[0]?.innerText || el.innerText || el.value || el.placeholder || el.className || el.tagName)
    .trim().replace(/\\s+/g, " ").slice(0, 48);
  const controlOf = (el) => { const c = el?.closest?.(CONTROLS); return c && c.tagName === "LABEL" ? (c.control ? c : null) : c ?? null; };
  const enabled = (c) => !(c.disabled || c.control?.disabled || c.closest("fieldset:disabled, [inert]") || c.getAttribute("aria-disabled") === "true");
  const related = (a, b) => a === b || a.contains(b) || b.contains(a) || (a.control && a.control === b) || (b.control && b.control === a);
  const clipping = (v) => v === "hidden" || v === "clip";
  /** What keeps a shown notice's text from being whole, or null. */
  const cut = (el) => {
    const s = getComputedStyle(el);
    const clamp = s.webkitLineClamp;
    const tall = el.scrollHeight - el.clientHeight, wide = el.scrollWidth - el.clientWidth;
    if (clamp && clamp !== "none" && tall > 1) return "a " + clamp + "-line clamp hides " + tall + " px of its " + el.scrollHeight;
    if (clipping(s.overflowY) && tall > 1) return "its " + el.clientHeight + " px box hides " + tall + " px of its " + el.scrollHeight;
    if (clipping(s.overflowX) && wide > 1)
      return "its " + el.clientWidth + " px width hides " + wide + " px" + (s.textOverflow === "ellipsis" ? " behind an ellipsis" : "");
    const r = el.getBoundingClientRect();
    for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
      const as = getComputedStyle(a);
      if (!clipping(as.overflowX) && !clipping(as.overflowY)) continue;
      const b = a.getBoundingClientRect();
      const over = Math.max(b.top + a.clientTop - r.top, r.bottom - (b.top + a.clientTop + a.clientHeight), b.left + a.clientLeft - r.left, r.right - (b.left + a.clientLeft + a.clientWidth));
      if (over > 1) return "." + String(a.className).split(" ")[0] + " around it cuts " + Math.round(over) + " px off";
    }
    return null;
  };
  // The page as far as a press may leave it: its path, and the signed-in layout or the screens before it.
  const page = () => location.pathname + (document.querySelector(".main-layout") ? "" : " (signed out)");
  let watches = [];
  const reports = [];
  /** A point to hold: what is at it now (its control, or the element) stays, or gives way to the inert. */
  const holding = (name, x, y, el) => { const c = el ?? document.elementFromPoint(x, y); const own = controlOf(c) ?? c;
    return { name, x, y, own: own ? [own] : [], held: own ? nameOf(own) : "nothing", from: own ? box(own) : null, intruded: 0, intruder: null }; };
  function watch(x, y, what, ms, also, guards) {
    for (const w of watches) w.stop = true;
    const points = [];
    if (x !== null) { const p = holding("the pointer", x, y); if (also) p.own.push(also); points.push(p); }
    for (const [name, find] of guards) {
      const el = find();
      if (!el) continue;
      const r = el.getBoundingClientRect();
      points.push(holding(name, Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2), el));
    }
    const first = points[0]?.own[0];
    const w = { what, dialog: first?.closest("dialog") ?? null, path: page(), start: performance.now(), frames: 0, left: null, cuts: {}, stop: false };
    const frame = () => {
      const t = Math.round(performance.now() - w.start);
      if (w.stop || t > ms) {
        watches = watches.filter((o) => o !== w);
        reports.push({ what, frames: w.frames, left: w.left, cuts: Object.values(w.cuts),
          points: points.filter((p) => p.intruder).map((p) => ({ name: p.name, x: p.x, y: p.y, held: p.held,
            from: p.from, intruded: p.intruded, intruder: p.intruder })) });
        return;
      }
      w.frames++;
      if (!w.left) {
        if (page() !== w.path) w.left = "went to " + page();
        else if (w.dialog && !(w.dialog.isConnected && w.dialog.open)) w.left = "its dialog closed";
      }
      if (!w.left)
        for (const p of points) {
          const c = controlOf(document.elementFromPoint(p.x, p.y));
          if (c && enabled(c) && !p.own.some((o) => related(o, c))) {
            p.intruded++;
            if (!p.intruder) p.intruder = { t, name: nameOf(c), box: box(c), heldNow: p.own[0]?.isConnected ? box(p.own[0]) : "gone" };
          }
        }
      for (const n of document.querySelectorAll(NOTICES)) {
        const text = n.innerText.trim();
        if (!text || n.getClientRects().length === 0) continue;
        const why = cut(n);
        if (why && !w.cuts[text]) w.cuts[text] = { t, text: text.replace(/\\s+/g, " ").slice(0, 120), why, box: box(n) };
      }
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    watches.push(w);
  }
  return {
    watch,
    /** The watches ended, with those still going ended now when told to stop. */
    take(stop) { if (stop) for (const w of watches) w.stop = true; return JSON.stringify(reports.splice(0)); },
    going: () => watches.length,
  };
})();`;

/** What the watches over presses found wrong: plain lines, each naming its pass, press and control. */
const pressFaults = [];
const toldCuts = new Set();
let pressPass = "";
/** The pass (language and size) the next presses are told under. */
export const pressesIn = (pass) => (pressPass = pass);

function heardPresses(json) {
  for (const r of JSON.parse(json ?? "[]")) {
    for (const p of r.points) {
      const { t, name, box, heldNow } = p.intruder;
      const moved =
        heldNow === "gone"
          ? "was gone from the page"
          : `moved ${JSON.stringify(p.from)} → ${JSON.stringify(heldNow)} (${heldNow[0] - p.from[0]}, ${heldNow[1] - p.from[1]} px)`;
      const at = p.name === "the pointer" ? "under the pointer" : `where ${p.name} stood`;
      pressFaults.push(
        `${r.what}: ${t} ms later "${name}" ${JSON.stringify(box)} was ${at} at (${p.x}, ${p.y}) in ${p.intruded} of ${r.frames} frames; "${p.held}" ${moved}`,
      );
    }
    for (const c of r.cuts) {
      // A notice that stays is told once for its pass, not again under every press that follows.
      const pass = r.what.split(": ")[0];
      if (toldCuts.has(`${pass}|${c.text}`)) continue;
      toldCuts.add(`${pass}|${c.text}`);
      pressFaults.push(
        `${r.what}: the notice "${c.text}" ${JSON.stringify(c.box)} is not whole ${c.t} ms later: ${c.why}`,
      );
    }
  }
}

/**
 * The watches going ended, what they found kept: a resize, F8 or a scroll the walk makes itself is
 * no outcome of the press before it.
 */
export async function endWatches(till) {
  heardPresses(await till.eval("return window.__press?.take(true) ?? '[]'").catch(() => "[]"));
}

/** The watches going left to their end, as a hand that rests after a press lets them. */
export const watchesEnded = (till) =>
  waitFor(till, "!window.__press?.going()", "the watches over the presses ended", { timeoutMs: 10_000 }).catch(
    () => {},
  );

/** The watches' findings so far (ended watches only; with `settle`, the going ones are awaited first). */
export async function pressProblems(till, { settle = true } = {}) {
  if (settle) await watchesEnded(till);
  heardPresses(await till.eval("return window.__press?.take(true) ?? '[]'").catch(() => "[]"));
  return pressFaults.splice(0);
}

/**
 * A watch over what the pointer is on at page point `at` (or, with null, over the notices only)
 * for `ms`: the findings of the watches before it are collected first.
 */
async function startWatch(till, at, what, ms, { focused = false, guard = {} } = {}) {
  const args = at ? `${at[0]}, ${at[1]}` : "null, null";
  const guards = Object.entries(guard).map(([name, finder]) => `[${JSON.stringify(name)}, () => (${finder})]`);
  const told = `${pressPass ? `${pressPass}: ` : ""}${what}`;
  heardPresses(
    await till.eval(
      `${pressWatcher} const taken = window.__press.take(true);
       window.__press.watch(${args}, ${JSON.stringify(told)}, ${ms}, ${focused ? "document.activeElement" : "null"}, [${guards.join(", ")}]);
       return taken;`,
    ),
  );
}

const watchMs = 2000;
const centreOf = (finder) => `(() => { const el = (${finder}); if (!el || !el.isConnected) return null;
    const r = el.getBoundingClientRect(); return r.width > 0 ? [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)] : null; })()`;

/**
 * A real click in the middle of the element a page expression finds, once it stays put, watched
 * for two seconds (see `pressProblems`), with the controls `guard` names (page expressions) held
 * at their places as the pointer is. With `click: false` the pointer only comes to rest there,
 * watched until the next press, as it rests while the cashier types.
 */
export async function clickOn(till, display, finder, what, { click = true, guard } = {}) {
  const where = centreOf(finder);
  let at = await waitFor(till, where, what);
  for (;;) {
    // Two frames between the looks: a box that moves over a frame or two is not taken for still.
    await till.eval("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;");
    await sleep(120);
    const again = await waitFor(till, where, what);
    if (again[0] === at[0] && again[1] === at[1]) break;
    at = again;
  }
  await startWatch(till, at, click ? `pressing ${what}` : `resting on ${what}`, click ? watchMs : 120_000, { guard });
  const move = ["search", "--onlyvisible", "--name", "^Quillmere POS$", "mousemove", "--window", "%1", at[0], at[1]];
  xdotool(display, ...move, ...(click ? ["click", "1"] : []));
}

/**
 * Keys that submit what has the focus (Return on a form), watched as a click is: where the pointer
 * rests, what lay there stays or gives way to the inert; the notices stay whole.
 */
export async function pressKeys(till, display, what, ...keys) {
  return pressKeysHolding(till, display, what, {}, ...keys);
}

/** The same, with the controls `guard` names held at their places too. */
export async function pressKeysHolding(till, display, what, guard, ...keys) {
  const [px, py] = execFileSync("xdotool", ["getmouselocation"], {
    env: { ...process.env, DISPLAY: display },
    encoding: "utf8",
  })
    .match(/x:(\d+) y:(\d+)/)
    .slice(1)
    .map(Number);
  const origin = await till.eval("return [screenX, screenY, innerWidth, innerHeight]");
  const at = [px - origin[0], py - origin[1]];
  const inside = at[0] >= 0 && at[1] >= 0 && at[0] < origin[2] && at[1] < origin[3];
  await startWatch(till, inside ? at : null, `${keys.join(" ")} on ${what}`, watchMs, { focused: true, guard });
  xdotool(display, "key", ...keys);
}

/** The notices watched for `ms` with no press, as after a scan. */
export const watchNotices = (till, what, ms = watchMs) => startWatch(till, null, what, ms);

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
