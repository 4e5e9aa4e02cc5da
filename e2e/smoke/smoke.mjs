// The real till in a real window: node smoke.mjs <scenario> <quillmere-pos> <output folder>
import { existsSync, mkdirSync, readFileSync, readdirSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { check, mappedWindows, readPng, same, serveLines, sleep, waitFor, withTill, xdotool, xWindowState } from "./lib.mjs";

const [scenario, exe, outDir] = process.argv.slice(2);
if (!scenario || !exe || !outDir) {
  console.error("usage: node smoke.mjs <start|fallback|guard|windows|channels|close> <quillmere-pos> <output folder>");
  process.exit(2);
}
mkdirSync(outDir, { recursive: true });

const post = (cmd, args = {}) => `
  try { return { ok: await window.__QUILLMERE_IPC__.post(${JSON.stringify(cmd)}, ${JSON.stringify(args)}) }; }
  catch (e) { return { err: e instanceof Error ? "Error: " + e.message : e }; }`;

// A loopback listener that counts the requests it gets; none may reach it. (A
// link click may still open a bare speculative connection: the engine
// preconnects before asking the policy, but no request follows.)
async function listener() {
  let requests = 0;
  const server = createServer((_req, res) => {
    requests++;
    res.end("outside");
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    requests: () => requests,
    close: () => server.close(),
  };
}

/** Polls a window's state until `done` holds, for 30 s at most; whether it came to hold. */
async function stateBecomes(till, window, done) {
  for (const until = Date.now() + 30_000; ; await sleep(50)) {
    if (done(await till.state(window))) return true;
    if (Date.now() > until) return false;
  }
}

const scenarios = {
  // With no wait the fallback shows the window before the page has even loaded; the page's own
  // window_ready then finds it visible and shows nothing again.
  async fallback(till) {
    const shown = await till.waitEvent((e) => e.event === "shown" && e.window === "main");
    await till.pageLoaded();
    const loaded = performance.now() - till.spawnedAt;
    check(shown.at < loaded, `shown (${Math.round(shown.at)} ms) before the page loaded (${Math.round(loaded)} ms)`);
    same(await till.eval(post("window_ready")), { ok: null }, "window_ready after the fallback");
    await sleep(300);
    same(till.events.filter((e) => e.event === "shown").length, 1, "shown exactly once");
    same((await till.state()).visible, true, "the window stays visible");
  },

  async start(till, x) {
    // The fallback is moved to a minute (see `env` below), so whatever showed the window was window_ready.
    const shown = await till.waitEvent((e) => e.event === "shown" && e.window === "main", 60000);
    console.log(`# shown ${Math.round(shown.ms)} ms after main(), ${Math.round(shown.at)} ms after exec`);
    let mapped = "";
    for (let i = 0; i < 40 && mapped !== "IsViewable"; i++, await sleep(50))
      mapped = xWindowState(x.display, "Quillmere POS");
    same(mapped, "IsViewable", "the X window is mapped");

    const state = await till.state();
    same(
      [state.visible, state.maximized, state.title, state.uri],
      [true, true, "Quillmere POS", "qpos://app/index.html"],
      "main window state",
    );

    await till.pageLoaded();
    // Stringified in the page: the probe's own hop does not keep key order.
    const info = JSON.parse(await till.eval(`return JSON.stringify(await (async () => { ${post("app_info")} })())`));
    same(Object.keys(info.ok ?? {}), ["name", "version", "os", "arch"], "app_info keys in order");
    same([info.ok.name, info.ok.version], ["Quillmere POS", "1.0.5"], "app_info identity");
    same(
      await till.eval("return [window.__QUILLMERE_IPC__.label, isSecureContext, !!crypto.subtle]"),
      ["main", true, true],
      "label and secure context",
    );

    // A second window_ready finds the window visible and shows nothing again.
    same(await till.eval(post("window_ready")), { ok: null }, "window_ready again");
    await sleep(300);
    same(till.events.filter((e) => e.event === "shown").length, 1, "shown exactly once");

    check(till.logText().includes("Quillmere POS 1.0.5 starting"), "the log file holds the start line");

    // The page served is the one bundled in this build folder.
    const bundle = process.env.QPOS_WEB_BUNDLE;
    check(!!bundle, "the build names its page bundle (QPOS_WEB_BUNDLE)");
    same(
      await till.eval(`return await (await fetch("/index.html")).text()`),
      readFileSync(join(bundle, "index.html"), "utf8"),
      "served page is this build's own bundle",
    );

    // The data folder and the database are the owner's only; the web view keeps to a folder of its own.
    const data = join(till.dataHome, "com.quillmere.pos");
    // The page opens the database after it loaded: on a loaded machine that can take a while.
    for (const until = Date.now() + 60_000; !existsSync(join(data, "pos.db-shm")) && Date.now() < until; ) await sleep(50);
    const mode = (path) => (statSync(path).mode & 0o777).toString(8);
    same(
      ["", "pos.db", "pos.db-wal", "pos.db-shm", "webkit"].map((f) => [f, mode(join(data, f))]),
      [
        ["", "700"],
        ["pos.db", "600"],
        ["pos.db-wal", "600"],
        ["pos.db-shm", "600"],
        ["webkit", "700"],
      ],
      "modes of the data folder, the database files and the web view's folder",
    );
    const allowed = new Set(["pos.db", "pos.db-wal", "pos.db-shm", "logs", "backups", "webkit"]);
    same(
      readdirSync(data).filter((f) => !allowed.has(f)),
      [],
      "nothing of the web view's lies loose in the data folder",
    );

    // The first screen paints when it paints: snapshots are taken until one shows it, for a minute at most.
    const file = join(outDir, "main.png");
    let painted = 0;
    for (const until = Date.now() + 60_000; painted <= 500 && Date.now() < until; ) {
      const size = await till.request({ snapshot: file });
      same(size, { width: state.width, height: state.height }, "snapshot covers the view");
      const png = readPng(file);
      painted = 0;
      for (let i = 0; i < png.px.length; i += png.bpp) {
        const [r, g, b] = [png.px[i], png.px[i + 1], png.px[i + 2]];
        if (Math.abs(r - 249) + Math.abs(g - 250) + Math.abs(b - 251) > 30) painted++;
      }
      if (painted <= 500) await sleep(100);
    }
    check(painted > 500, `the screenshot shows more than the background (${painted} pixels)`);
    console.log(`# screenshot ${file}`);
  },

  async guard(till, x) {
    await till.waitEvent((e) => e.event === "shown" && e.window === "main");
    await till.pageLoaded();

    // A right click reaches the page but opens no menu of the web view.
    await till.eval(`window.__menus = 0; addEventListener("contextmenu", () => window.__menus++); return null;`);
    const before = mappedWindows(x.display);
    const at = await till.state();
    xdotool(x.display, "mousemove", at.x + 200, at.y + 200, "click", 3);
    await sleep(800);
    same(mappedWindows(x.display), before, "no context menu window");
    same(await till.eval("return window.__menus"), 1, "the page saw the right click");
    const ipc = "window.__QUILLMERE_IPC__";
    const raw = (msg) => `return await window.webkit.messageHandlers.qpos.postMessage(${msg});`;

    // The carrier refuses messages without the run's key, whatever they ask.
    same(
      await till.eval(raw(`JSON.stringify({ cmd: "app_info", args: {} })`)),
      '{"err":"invalid message: wrong invoke key"}',
      "no key",
    );
    same(
      await till.eval(raw(`JSON.stringify({ key: "0".repeat(32), cmd: "app_info", args: {} })`)),
      '{"err":"invalid message: wrong invoke key"}',
      "wrong key",
    );
    same(await till.eval(raw(`{ cmd: "app_info" }`)), '{"err":"invalid message: not a JSON text"}', "not a text");
    same(await till.eval(raw(`"{"`)), '{"err":"invalid message: not a JSON object"}', "not JSON");

    // Bridge failures are plain texts, command failures objects.
    const unknown = await till.eval(post("no_such_command"));
    check(
      typeof unknown.err === "string" && unknown.err.includes("no_such_command"),
      `unknown command: ${JSON.stringify(unknown)}`,
    );
    same(
      await till.eval(post("log_write", { level: "INFO", message: "x" })),
      { err: { code: "LOG_LEVEL" } },
      "log level",
    );
    const missing = await till.eval(post("log_write", { level: "info" }));
    same(missing, { err: "command log_write missing required key message" }, "missing argument");

    // A toJSON the page puts on every object sees what is stringified, never the invoke key.
    same(
      await till.eval(`
        const seen = [];
        Object.prototype.toJSON = function () { seen.push(Object.keys(this)); return this; };
        try {
          const info = await ${ipc}.post("app_info", { nested: { a: 1 } });
          return [info.name, seen.length > 0, seen.some((keys) => keys.includes("key")), JSON.stringify(seen).includes("cmd")];
        } finally { delete Object.prototype.toJSON; }`),
      ["Quillmere POS", true, false, false],
      "the invoke key stays out of page script's reach",
    );

    // The bridge object cannot be replaced or rewired by the page.
    same(
      await till.eval(`
        try { window.__QUILLMERE_IPC__ = null; } catch {}
        try { ${ipc}.post = () => 1; } catch {}
        try { ${ipc}.label = "other"; } catch {}
        return [typeof ${ipc}.post, ${ipc}.label, Object.keys(${ipc})];`),
      ["function", "main", ["label", "post", "deliver", "receive"]],
      "bridge object is fixed",
    );

    // Served with types and the policy header; unknown files are 404; routes get the page.
    const served = await till.eval(`
      const head = async (p) => { const r = await fetch(p); return [r.status, r.headers.get("content-type"), r.headers.get("content-security-policy")]; };
      const script = document.querySelector("script[src]").getAttribute("src");
      const sheet = document.querySelector("link[rel=stylesheet]").getAttribute("href");
      return { page: await head("/index.html"), root: await head("/"), route: await head("/sale/checkout"),
               script: await head(script), sheet: await head(sheet), missing: await head("/assets/no-such-file.js") };`);
    const csp =
      "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; connect-src 'self'; " +
      "base-uri 'none'; form-action 'none'; object-src 'none'; frame-ancestors 'none'";
    same(served.page, [200, "text/html; charset=utf-8", csp], "document");
    same(served.root, served.page, "root is the document");
    same(served.route, served.page, "a route of the page is the document");
    same(served.script.slice(0, 2), [200, "text/javascript; charset=utf-8"], "script");
    same(served.sheet.slice(0, 2), [200, "text/css; charset=utf-8"], "style sheet");
    same(served.missing[0], 404, "missing file");

    // The policy holds: no inline script, no eval, no connection out.
    const outside = await listener();
    try {
      const policy = await till.eval(`
        const s = document.createElement("script"); s.textContent = "window.__inlineRan = true"; document.head.append(s);
        let evalText; try { evalText = String(eval("1 + 1")); } catch (e) { evalText = e.name; }
        let fetched; try { await fetch(${JSON.stringify(outside.url)}); fetched = "reached"; } catch (e) { fetched = e.name; }
        return [window.__inlineRan === true, evalText, fetched];`);
      same(policy, [false, "EvalError", "TypeError"], "inline script, eval and fetch out are blocked");

      // Nothing navigates away from the app scheme: links, new windows, files.
      await till.eval(`
        window.__opened = window.open(${JSON.stringify(outside.url)});
        const a = document.createElement("a"); a.href = ${JSON.stringify(outside.url)}; a.target = "_blank"; document.body.append(a); a.click();
        const f = document.createElement("iframe"); f.src = ${JSON.stringify(outside.url)}; document.body.append(f);
        return null;`);
      await till.eval(`location.href = ${JSON.stringify(outside.url)}; return null;`);
      await sleep(800);
      await till.eval(`location.href = "file:///etc/hostname"; return null;`);
      await sleep(800);
      same(
        await till.eval(`return [location.href, window.__opened === null, typeof window.__QUILLMERE_IPC__]`),
        ["qpos://app/index.html", true, "object"],
        "still on the page",
      );
      same(outside.requests(), 0, "no request left the till");
    } finally {
      outside.close();
    }
    const state = await till.state();
    same(state.uri, "qpos://app/index.html", "view URI unchanged");
  },

  async windows(till) {
    await till.pageLoaded();
    const title = "Quillmere POS — Màn hình khách";
    await till.request({ create_window: { label: "customer-display", title, width: 520, height: 720 } });
    await till.pageLoaded("customer-display");
    const display = await till.state("customer-display");
    same([display.visible, display.title, display.width, display.height], [true, title, 520, 720], "display window");
    same(await till.eval("return window.__QUILLMERE_IPC__.label", "customer-display"), "customer-display", "its label");

    // The display may only listen; the label comes from the web view, not from the page.
    const refused = await till.eval(post("app_info"), "customer-display");
    check(
      typeof refused.err === "string" && refused.err.includes("customer-display"),
      `display refused: ${JSON.stringify(refused)}`,
    );
    same(
      await till.eval(post("plugin:event|listen", { event: "display:update" }), "customer-display"),
      { ok: null },
      "listen",
    );
    const mainListen = await till.eval(post("plugin:event|listen", { event: "display:update" }));
    check(typeof mainListen.err === "string", "the main window is not granted listening");

    // Events and channel messages arrive in order, to the right window only. The page's own
    // bridge takes `receive` back at each of its calls, so the collectors go in once both pages
    // have started (the display page listening, the main one at the pairing page), and a round
    // in which a page took its bridge back all the same is sent again.
    await waitFor(till, "document.querySelector('main.customer-display')", "the display page", {
      window: "customer-display",
    });
    await waitFor(till, "document.querySelector('.pairing-page')", "the pairing page on main");
    const collect =
      "window.__got = []; window.__collect = (m) => window.__got.push(m); window.__QUILLMERE_IPC__.receive = window.__collect; return null;";
    const kept = "window.__QUILLMERE_IPC__.receive === window.__collect";
    const n = 300;
    for (let round = 1; ; round++) {
      await till.eval(collect, "customer-display");
      await till.eval(collect);
      for (let i = 0; i < n; i++)
        till.request({ emit: "display:update", window: "customer-display", payload: `{"n":${i}}` });
      await till.request({ emit: "display:update", window: "main", payload: "not for main" });
      await till.request({
        channel: 9,
        window: "main",
        messages: Array.from({ length: n }, (_, i) => ({ kind: "line", text: String(i) })),
      });
      // Every message is under way; on a busy machine the last may land a good while later.
      const done = `window.__got.length >= ${n} || !(${kept})`;
      await waitFor(till, done, "every event on the display", { window: "customer-display" });
      await waitFor(till, done, "every channel message on main");
      const intact = (window) => till.eval(`return ${kept}`, window);
      if ((await intact("customer-display")) && (await intact("main"))) break;
      check(round < 5, "the pages kept taking their bridge back while the messages came");
    }
    const got = JSON.parse(await till.eval("return JSON.stringify(window.__got)", "customer-display"));
    same(got.length, n, "every event delivered");
    same(
      got.map((m) => JSON.parse(m.payload).n),
      Array.from({ length: n }, (_, i) => i),
      "events in order",
    );
    same(got[0], { event: "display:update", payload: '{"n":0}' }, "event shape");
    const onMain = JSON.parse(await till.eval("return JSON.stringify(window.__got)"));
    same(onMain.length, n, "channel messages only, on main");
    same(onMain[0], { channel: 9, message: { kind: "line", text: "0" } }, "channel message shape");
    same(
      onMain.map((m) => m.message.text),
      Array.from({ length: n }, (_, i) => String(i)),
      "channel in order",
    );

    // Messages queue in the page until its bridge sets `receive`.
    same(
      await till.eval(`
        const before = [];
        window.__QUILLMERE_IPC__.receive = null;
        window.__QUILLMERE_IPC__.deliver({ event: "a", payload: 1 });
        window.__QUILLMERE_IPC__.deliver({ event: "b", payload: 2 });
        window.__QUILLMERE_IPC__.receive = (m) => before.push(m.event);
        return before;`),
      ["a", "b"],
      "queued until receive is set",
    );

    // The monitors of the X screen, in physical pixels.
    const monitors = await till.request({ monitors: true });
    check(monitors.length >= 1, "at least one monitor");
    same([monitors[0].width, monitors[0].height], [1920, 1080], "the screen's size");

    // Full screen on a monitor, then closed by the host; the main window stays.
    await till.request({ close: true, window: "customer-display" });
    same((await till.state("customer-display")).exists, false, "display closed");
    await till.request({
      create_window: {
        label: "customer-display",
        title,
        width: 520,
        height: 720,
        fullscreen: true,
        monitor: monitors[0],
      },
    });
    await till.pageLoaded("customer-display");
    same(await stateBecomes(till, "customer-display", (st) => st.fullscreen), true, "full screen on the monitor");
    // A window the customer closes goes as well.
    await till.request({ close: true, user: true, window: "customer-display" });
    same(await stateBecomes(till, "customer-display", (st) => !st.exists), true, "display closed by its user");
    same((await till.state()).visible, true, "main window still there");
    same(await till.eval(post("app_info")).then((r) => r.ok.name), "Quillmere POS", "main still answers");
  },

  // A page that falls behind holds the host back: a stream of 128 MiB of lines
  // stops at a few batches while the page has not taken them, then runs on.
  async channels(till) {
    await till.pageLoaded();
    const total = 128 * 1024;
    let written = 0;
    const { server, url } = await serveLines(total, 1000, (bytes) => (written += bytes));
    try {
      // The page's own start-up puts its bridge's receiver back on each call:
      // quiet its loops, then wait until the test's receiver stays.
      let quiet = false;
      for (let i = 0; i < 30 && !quiet; i++) {
        await till.eval(`
          for (let id = 0; id < 100000; id++) { clearTimeout(id); clearInterval(id); }
          const gate = new Promise((r) => (window.__gate = r));
          window.__stream = { taken: 0, lines: 0, reply: null };
          window.__QUILLMERE_IPC__.receive = window.__stream.receiver = (m) => {
            if (m.channel !== 77) return;
            window.__stream.taken++;
            window.__stream.lines += m.message.length;
            return window.__stream.held ? undefined : gate;
          };
          return null;`);
        await sleep(1000);
        quiet = await till.eval("return window.__QUILLMERE_IPC__.receive === window.__stream.receiver");
      }
      check(quiet, "the page went quiet");
      await till.eval(`
        window.__QUILLMERE_IPC__.post("http_stream_lines", { request: { method: "GET", url: ${JSON.stringify(url)} }, onLines: { __channel: 77 } })
          .then((r) => (window.__stream.reply = r), (e) => (window.__stream.reply = { failed: e }));
        return null;`);
      await sleep(3000);
      const [held, early] = await till.eval("return [window.__stream.taken, window.__stream.reply]");
      check(
        held >= 1 && held <= 4,
        `the page holds the stream at a few batches (${held} taken, ${JSON.stringify(early)})`,
      );
      check(written < 32 * 1024 * 1024, `the host stopped reading while the page held it (${written >> 20} MiB sent)`);
      await till.eval("window.__stream.held = true; window.__gate(); return null;");
      let reply = null;
      for (let i = 0; i < 600 && !reply; i++, await sleep(100)) reply = await till.eval("return window.__stream.reply");
      same([reply?.status, reply?.lines], [200, total], "the whole stream arrived once the page took it");
      same(await till.eval("return window.__stream.lines"), total, "every line reached the page");
      same(
        await till.eval("return window.__QUILLMERE_IPC__.receive === window.__stream.receiver"),
        true,
        "the test's receiver stayed",
      );
    } finally {
      server.close();
    }
  },

  async close(till) {
    await till.waitEvent((e) => e.event === "shown" && e.window === "main");
    await till.pageLoaded();
    await till.request({ create_window: { label: "customer-display", title: "display", width: 520, height: 720 } });
    await till.pageLoaded("customer-display");
    // Closing the main window the way a user does ends the till, display and all.
    till.child.stdin.write(JSON.stringify({ id: 0, close: true, user: true, window: "main" }) + "\n");
    const exit = await Promise.race([till.exited, sleep(10000).then(() => null)]);
    same(exit, { code: 0, signal: null }, "the till ended cleanly");
  },
};

if (!scenarios[scenario]) {
  console.error(`unknown scenario ${scenario}`);
  process.exit(2);
}
// When the 3 s fallback fires, so a loaded machine cannot make the start look like the fallback's.
const fallbackMs = { start: "60000", fallback: "0" };
await withTill(exe, `shell ${scenario}`, scenarios[scenario], {
  env: scenario in fallbackMs ? { QPOS_TEST_SHOW_FALLBACK_MS: fallbackMs[scenario] } : {},
});
