// The real till with two screens (weston's X11 back end with two outputs on a
// private Xvfb), paired with the demo store: signing in opens the customer
// display full screen on the second output; a scan shows the cart there, also
// with a 300 KB store logo; the payment and thank-you screens render in the
// real window. Screenshots of the customer window go to the output folder.
// With --bench N it then times N cart changes on the sale screen to the
// customer window's repaint.
//   node display-run.mjs <quillmere-pos> <output folder> [--bench N]
import { spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { check, encodePng, endChild, pairTill, post, removeScratch, same, sleep, startBundled, Till, waitFor } from "./lib.mjs";

const [exe, outDir, flag, countText] = process.argv.slice(2);
if (!exe || !outDir) {
  console.error("usage: node display-run.mjs <quillmere-pos> <output folder> [--bench N]");
  process.exit(2);
}
const benchRuns = flag === "--bench" ? Number(countText ?? 100) : 0;
mkdirSync(outDir, { recursive: true });

/** A child whose first standard-output line is awaited; ended with SIGTERM. */
function child(argv, env, firstLine) {
  const proc = spawn(argv[0], argv.slice(1), { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  proc.stderr.on("data", (d) => (stderr += d));
  const line = firstLine
    ? new Promise((resolve, reject) => {
        createInterface({ input: proc.stdout }).once("line", resolve);
        proc.on("exit", (code) => reject(new Error(`${argv[0]} ended (${code}): ${stderr}`)));
        setTimeout(() => reject(new Error(`${argv[0]} said nothing: ${stderr}`)), 30_000);
      })
    : null;
  return { proc, line, stop: () => endChild(proc) };
}

/** weston with two outputs, its X11 back end on a private Xvfb. */
async function startCompositor(outputs) {
  const dir = mkdtempSync(join(tmpdir(), "qpos-weston-"));
  chmodSync(dir, 0o700);
  let ini =
    "[core]\nidle-time=0\n[shell]\npanel-position=none\nanimation=none\nstartup-animation=none\nclose-animation=none\n";
  for (const o of outputs) ini += `[output]\nname=${o.name}\nmode=${o.width}x${o.height}\n`;
  writeFileSync(join(dir, "weston.ini"), ini);
  const x = child(["Xvfb", "-displayfd", "1", "-screen", "0", "3000x1200x24", "-nolisten", "tcp"], {}, true);
  const number = await x.line;
  const socket = "wayland-qpos";
  const weston = child(
    [
      "weston",
      `--socket=${socket}`,
      `--config=${join(dir, "weston.ini")}`,
      `--log=${join(dir, "weston.log")}`,
      "--shell=desktop-shell.so",
      "--backend=x11-backend.so",
      "--use-pixman",
      "--no-input",
      `--output-count=${outputs.length}`,
    ],
    { XDG_RUNTIME_DIR: dir, DISPLAY: `:${number.trim()}` },
    false,
  );
  for (const until = Date.now() + 15_000; !existsSync(join(dir, socket)); await sleep(20)) {
    check(Date.now() < until && weston.proc.exitCode === null, "weston starts");
  }
  return {
    env: { XDG_RUNTIME_DIR: dir, WAYLAND_DISPLAY: socket, GDK_BACKEND: "wayland", DISPLAY: "" },
    async stop() {
      await weston.stop();
      await x.stop();
      removeScratch(dir);
    },
  };
}

/** A PNG of noise: about `bytes` long, as a data address. */
function noisePng(bytes) {
  const side = Math.ceil(Math.sqrt(bytes / 3));
  const rows = Buffer.alloc((side * 3 + 1) * side);
  let seed = 7;
  for (let i = 0; i < rows.length; i++)
    rows[i] = i % (side * 3 + 1) === 0 ? 0 : (seed = (seed * 1103515245 + 12345) >>> 0) >>> 24;
  const png = encodePng(side, side, rows, { level: 0 });
  return { size: png.length, url: `data:image/png;base64,${png.toString("base64")}` };
}

const waitOn = (window, expression, what, timeoutMs) => waitFor(till, expression, what, { window, timeoutMs });

/** Types a code into the sale screen's search box and presses Enter, as a scanner's burst ends. */
async function scan(code) {
  await till.eval(
    `const box = document.querySelector("#sale-search");
     box.focus();
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(box, ${JSON.stringify(code)});
     box.dispatchEvent(new Event("input", { bubbles: true }));
     await new Promise((r) => setTimeout(r, 200));
     box.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
     return true;`,
  );
}

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
const ms = (v) => `${v.toFixed(1)} ms`;

const compositor = await startCompositor([
  { name: "screen0", width: 1280, height: 800 },
  { name: "screen1", width: 1024, height: 768 },
]);
const store = await startBundled("display-store.ts");
const till = new Till(exe, "", compositor.env);
let failed = false;
try {
  await till.waitEvent((e) => e.event === "shown" && e.window === "main", 30_000);
  await till.pageLoaded();
  await waitOn("main", "document.querySelector('.pairing-page') !== null", "the pairing page");

  // Paired as the pairing page leaves a till, with the customer screen switched on.
  await pairTill(till, store, { customer_display_config: JSON.stringify({ enabled: true, monitor: "" }) });
  await waitOn(
    "main",
    `[...document.querySelectorAll("button")].some((b) => b.innerText.includes(${JSON.stringify(store.cashier.name)}))`,
    "the login screen after the first download",
    180_000,
  );

  // The store's logo is a 300 KB picture.
  const logo = noisePng(300_000);
  check(logo.size >= 300_000, "a logo of 300 KB");
  check(
    !(
      await till.eval(
        post("db_transaction", { statements: [{ sql: "UPDATE store_profile SET logo_url = ?1", params: [logo.url] }] }),
      )
    ).err,
    "the logo is stored",
  );

  check(!(await till.state("customer-display")).exists, "no customer window before signing in");
  await till.eval(
    `[...document.querySelectorAll("button")].find((b) => b.innerText.includes(${JSON.stringify(store.cashier.name)})).click();
     await new Promise((r) => setTimeout(r, 300));
     for (const key of ${JSON.stringify([...store.cashier.pin, "Enter"])}) {
       window.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
       await new Promise((r) => setTimeout(r, 30));
     }
     return true;`,
  );
  await waitOn("main", "document.querySelector('.main-layout nav') !== null", "the layout after signing in");

  // Signing in opens the display full screen on the second output.
  let display;
  for (const until = Date.now() + 20_000; ; await sleep(100)) {
    display = await till.state("customer-display");
    if (display.exists && display.fullscreen && display.width === 1024 && display.height === 768) break;
    check(Date.now() < until, `the customer window fills the second output: ${JSON.stringify(display)}`);
  }
  await till.pageLoaded("customer-display");
  await waitOn(
    "customer-display",
    `document.querySelector("main.customer-display[data-listening='true']")`,
    "the display listens",
  );
  await waitOn(
    "customer-display",
    `document.querySelector("main[data-mode='idle']") && document.body.innerText.includes("Xin chào quý khách")`,
    "the welcome screen",
  );
  await till.request({ snapshot: join(outDir, "customer-1-idle.png"), window: "customer-display" });

  // A scan on the sale screen shows the cart there, without the logo that cannot travel.
  await till.eval(`history.pushState({}, "", "/sale"); dispatchEvent(new PopStateEvent("popstate")); return true;`);
  await waitOn("main", "document.querySelector('#sale-search') !== null", "the sale screen");
  const found = await till.eval(
    post("db_query", {
      sql: "SELECT b.barcode, p.display_name AS name FROM product_barcodes b JOIN store_products p ON p.product_id = b.product_id AND b.product_unit_id LIKE '%-u1' WHERE p.is_active = 1 ORDER BY b.barcode LIMIT 1",
      params: [],
    }),
  );
  const product = found.ok?.[0];
  check(product, "the first download brought products with barcodes");
  await scan(product.barcode);
  await waitOn("main", "document.querySelectorAll('.cart-line').length === 1", "the scanned product in the cart");
  await waitOn(
    "customer-display",
    `document.querySelector("main[data-mode='cart']") && document.querySelectorAll(".cd-line").length === 1`,
    "the cart on the customer screen",
  );
  const shown = await till.eval(
    `return [document.querySelector(".cd-line-name")?.innerText, document.querySelectorAll(".cd-logo").length]`,
    "customer-display",
  );
  same(shown, [product.name, 0], "the customer sees the scanned product; the 300 KB logo is left out");
  check(!till.logText().includes("customer display: could not show"), "no failed push in the log");
  await till.request({ snapshot: join(outDir, "customer-2-cart.png"), window: "customer-display" });

  // Paying: a transfer shows its QR to the customer; cash with change finishes the sale.
  const total = await till.eval(`return document.querySelector(".cd-total .cd-amount")?.innerText`, "customer-display");
  const key = (k) =>
    `window.dispatchEvent(new KeyboardEvent("keydown", { key: ${JSON.stringify(k)}, bubbles: true })); return true;`;
  await till.eval(key("F5"));
  await waitOn("main", `document.querySelector("dialog.payment-dialog[open]")`, "the payment dialog");
  await till.eval(`document.querySelectorAll(".pay-methods button")[1].click(); return true;`);
  await waitOn(
    "customer-display",
    `document.querySelector("main[data-mode='payment'] svg.cd-qr")`,
    "the transfer QR on the customer screen",
  );
  await till.request({ snapshot: join(outDir, "customer-3-payment.png"), window: "customer-display" });
  // The customer window notes when its mode changes, so how long the thanks stays is read from
  // the page itself rather than from asking it again and again on a loaded machine.
  await till.eval(
    `window.__modes = [];
     const root = document.querySelector("main.customer-display");
     new MutationObserver(() => window.__modes.push([root.dataset.mode, performance.now()]))
       .observe(root, { attributes: true, attributeFilter: ["data-mode"] });
     return true;`,
    "customer-display",
  );
  await till.eval(`document.querySelectorAll(".pay-methods button")[0].click(); return true;`);
  await waitOn("main", `document.querySelector(".pay-quick button.note")`, "the cash notes");
  await till.eval(
    `[...document.querySelectorAll(".pay-quick button.note")].find((b) => b.innerText.replace(/\\D/g, "") === "10000").click();
     await new Promise((r) => setTimeout(r, 100));
     document.querySelector(".pay-add").click();
     await new Promise((r) => setTimeout(r, 200));
     document.querySelector(".pay-finish").click();
     return true;`,
  );
  const change = 10_000 - Number(total.replace(/\D/g, ""));
  const changeText = `${change.toLocaleString("vi-VN")} ₫`;
  await waitOn(
    "customer-display",
    `document.querySelector("main[data-mode='thanks'] .cd-change") && document.body.innerText.includes(${JSON.stringify(changeText)})`,
    "the thank-you with the change",
  ).catch(async (e) => {
    console.log(
      JSON.stringify(await till.eval(`return document.body.innerText`)),
      till.logText().slice(-1500),
      JSON.stringify(await till.eval("return document.body.innerText", "customer-display")),
    );
    throw e;
  });
  await till.request({ snapshot: join(outDir, "customer-4-thanks.png"), window: "customer-display" });
  await waitOn(
    "customer-display",
    `document.querySelector("main[data-mode='idle']")`,
    "the welcome after the thanks",
    20_000,
  );
  const modes = await till.eval("return window.__modes", "customer-display");
  const at = (mode) => modes.find(([m]) => m === mode)?.[1];
  const thanked = at("idle") - at("thanks");
  check(thanked > 7_000 && thanked < 12_000, `the thanks stays 8 s (${thanked} ms: ${JSON.stringify(modes)})`);
  await till.request({ snapshot: join(outDir, "customer-5-welcome.png"), window: "customer-display" });
  console.log(
    `ok - two screens: the display opens on the second at sign-in, shows the cart (${total}) with a 300 KB logo, ` +
      `the transfer QR, the thanks with ${changeText} change for ${(thanked / 1000).toFixed(1)} s, then the welcome`,
  );

  if (benchRuns > 0) {
    await scan(product.barcode);
    await waitOn("customer-display", `document.querySelector("main[data-mode='cart']")`, "the cart again");
    const state = (mode, extra) => ({
      mode,
      storeName: "Tạp hóa Minh An",
      language: "vi",
      lines: [],
      total: 0,
      ...extra,
    });
    // The display window notes when a state arrives, when React has changed the page for it, when the
    // next frame starts and when that frame's rendering update is over (a timer set in the frame
    // runs right after it). It waits on those notes instead of asking again and again, which would
    // load the host's main thread. A message port would not do for the last step: in this web view
    // its messages pass through the host process and add their own delay.
    await till.eval(
      `const ipc = window.__QUILLMERE_IPC__;
       const receive = ipc.receive;
       const now = () => performance.timeOrigin + performance.now();
       window.__times = null;
       ipc.receive = (m) => { if ("event" in m && window.__times) window.__times.arrived = now(); return receive(m); };
       new MutationObserver(() => {
         const times = window.__times;
         if (!times || times.committed) return;
         times.committed = now();
         requestAnimationFrame(() => {
           times.frame = now();
           setTimeout(() => { times.painted = now(); window.__painted?.(times); }, 0);
         });
       }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
       return true;`,
      "customer-display",
    );
    await till.eval(
      `new MutationObserver(() => { if (window.__changed === 0) window.__changed = performance.timeOrigin + performance.now(); })
         .observe(document.body, { subtree: true, childList: true, characterData: true });
       return true;`,
    );
    const more = `document.querySelector(".cart-qty-cell button:last-of-type")`;
    const measure = async (change) => {
      const painted = till.eval(
        `return await new Promise((resolve) => {
           window.__times = {};
           window.__painted = (times) => { window.__painted = null; window.__times = null; resolve(times); };
         })`,
        "customer-display",
      );
      await sleep(20);
      const t0 = await till.eval(`window.__changed = 0; ${change}`);
      const times = await painted;
      const changed = await till.eval("return window.__changed");
      return { ...times, t0, changed: changed || t0 };
    };
    // CPU time of the customer window's web process (the newest one), which the other work on the
    // machine does not stretch as it stretches the wall clock.
    const displayProcess = till
      .processTree()
      .filter((pid) => readFileSync(`/proc/${pid}/comm`, "utf8").startsWith("WebKitWebProces"))
      .at(-1);
    const cpuMs = () => {
      const fields = readFileSync(`/proc/${displayProcess}/stat`, "utf8").split(") ")[1].split(" ");
      return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;
    };
    const load = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
    const loadBefore = load();
    const cpuBefore = cpuMs();
    const sale = [];
    for (let i = 0; i < benchRuns; i++)
      sale.push(await measure(`const t = performance.timeOrigin + performance.now(); ${more}.click(); return t;`));
    const cpuPerChange = (cpuMs() - cpuBefore) / benchRuns;
    // Scans of other products: each adds a line, and once the list is full it scrolls, which
    // repaints the whole list.
    const others = await till.eval(
      post("db_query", {
        sql: "SELECT MIN(b.barcode) AS barcode FROM product_barcodes b JOIN store_products p ON p.product_id = b.product_id AND b.product_unit_id LIKE '%-u1' WHERE p.is_active = 1 AND b.barcode <> ?1 GROUP BY p.product_id ORDER BY 1 LIMIT ?2",
        params: [product.barcode, benchRuns],
      }),
    );
    const scans = [];
    const cpuBeforeScans = cpuMs();
    for (const { barcode } of others.ok ?? [])
      scans.push(
        await measure(
          `const box = document.querySelector("#sale-search");
           box.focus();
           Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(box, ${JSON.stringify(barcode)});
           box.dispatchEvent(new Event("input", { bubbles: true }));
           await new Promise((r) => setTimeout(r, 200));
           // The search list's own change above is not the scan's.
           window.__changed = 0;
           const t = performance.timeOrigin + performance.now();
           box.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
           return t;`,
        ),
      );
    const cpuPerScan = scans.length ? (cpuMs() - cpuBeforeScans) / scans.length : 0;
    const direct = [];
    // Back to one line, as the changes above.
    const payLines = [{ name: product.name, quantity: "1", total: 54_000, unitPrice: 54_000 }];
    for (let i = 0; i < benchRuns; i++) {
      const payload = JSON.stringify(state("cart", { lines: payLines, total: 1000 + i }));
      direct.push(
        await measure(
          `const t = performance.timeOrigin + performance.now(); await window.__QUILLMERE_IPC__.post("display_push", { payload: ${JSON.stringify(payload)} }); return t;`,
        ),
      );
    }
    const figures = (runs, pick) => runs.map(pick).sort((a, b) => a - b);
    const spread = (values) => `median ${ms(quantile(values, 0.5))}, p95 ${ms(quantile(values, 0.95))}`;
    const total = (r) => r.painted - r.t0;
    const saleTotals = figures(sale, total);
    const directTotals = figures(direct, total);
    console.log(
      `cart change on the sale screen to the customer window's repaint (${benchRuns} changes): ${spread(saleTotals)}, ` +
        `worst ${ms(saleTotals.at(-1))} (goal <= 30 ms p95)`,
    );
    const steps = (runs) =>
      [
        ["the main window changes", (r) => r.changed - r.t0],
        ["the state reaches the window", (r) => r.arrived - r.changed],
        ["the page changes", (r) => r.committed - r.arrived],
        ["its frame starts", (r) => r.frame - r.committed],
        ["the frame is drawn", (r) => r.painted - r.frame],
      ]
        .map(([name, pick]) => `${name} ${ms(quantile(figures(runs, pick), 0.5))}`)
        .join(", ");
    console.log(`  its steps (medians): ${steps(sale)}; the customer window's CPU time ${ms(cpuPerChange)} a change`);
    if (scans.length) {
      const scanTotals = figures(scans, total);
      console.log(
        `a scan adding a line, the cart growing to ${scans.length + 1} lines and its list scrolling once full: ` +
          `${spread(scanTotals)}, worst ${ms(scanTotals.at(-1))}`,
      );
      console.log(`  its steps (medians): ${steps(scans)}; the customer window's CPU time ${ms(cpuPerScan)} a scan`);
    }
    console.log(
      `a bare display_push from the main window to the repaint, the floor under it: ${spread(directTotals)}, worst ${ms(directTotals.at(-1))}`,
    );
    console.log(`  its steps (medians): ${steps(direct).replace(/^the main window changes [^,]*, /, "")}`);
    console.log(
      `load average ${loadBefore} before the runs, ${load()} after them (a loaded machine stretches every figure)`,
    );
  }
} catch (error) {
  failed = true;
  console.log(
    `not ok - ${error.stack ?? error}\n--- till stderr ---\n${till.stderr.slice(-3000)}\n--- log ---\n${till.logText().slice(-3000)}`,
  );
} finally {
  await till.stop();
  await store.stop();
  await compositor.stop();
}
process.exit(failed ? 1 : 0);
