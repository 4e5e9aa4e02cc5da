// The main road of a sale in the real till window under a private X server, driven by real key presses:
// a till paired with the demo store, the login screen, a PIN, a shift opened on the cash page, two
// products scanned by a keyboard-wedge burst, cash with change; then the receipt's bytes (with the
// drawer pulse) at a capturing network printer, the sale's event at the store with its device_seq (after the shift's),
// and the sale screen ready for the next sale.
//   node sale-road.mjs <quillmere-pos> <output folder>
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  check,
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

const [exe, outDir] = process.argv.slice(2);
if (!exe || !outDir) {
  console.error("usage: node sale-road.mjs <quillmere-pos> <output folder>");
  process.exit(2);
}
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

/**
 * A keyboard-wedge scanner: the code's keys and Enter in one burst of one xdotool process. An Enter
 * from a second process can come too late under load (past the 120 ms a scan allows before its
 * end), and `type` sends a newline as Linefeed, which is no Enter.
 */
const scanKeys = (display, code) => xdotool(display, "key", "--delay", "5", ...code, "Return");

const dir = mkdtempSync(join(tmpdir(), "qpos-sale-road-"));
const fbdir = join(dir, "fb");
mkdirSync(fbdir);
const x = await startX({ width: 1280, height: 800, fbdir });
const reportFile = join(dir, "report.json");
const store = await startBundled("sale-road-store.ts", [reportFile]);
const report = () => JSON.parse(readFileSync(reportFile, "utf8"));
const till = new Till(exe, x.display);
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

  const found = await till.eval(
    post("db_query", {
      sql: `SELECT b.barcode FROM product_barcodes b JOIN store_products p ON p.product_id = b.product_id
            AND b.product_unit_id LIKE '%-u1' WHERE p.is_active = 1 AND p.sold_by_weight = 0 ORDER BY b.barcode LIMIT 2`,
      params: [],
    }),
  );
  check(found.ok?.length === 2, "the first download brought two products with barcodes");
  const codes = found.ok.map((row) => row.barcode);

  // The digits at a person's speed stay in the search box: nothing is added.
  xdotool(x.display, "type", "--delay", "150", codes[0]);
  await waitFor(till, `document.querySelector('#sale-search').value === ${JSON.stringify(codes[0])}`, "typed digits");
  await sleep(300);
  same(await till.eval("return document.querySelectorAll('.cart-line').length"), 0, "typing adds nothing");
  xdotool(x.display, "key", "Escape");
  await waitFor(till, "document.querySelector('#sale-search').value === ''", "the search box emptied");

  // Two products by a scanner's burst; the search box is left as it was.
  for (const [i, code] of codes.entries()) {
    scanKeys(x.display, code);
    await waitFor(till, `document.querySelectorAll('.cart-line').length === ${i + 1}`, `product ${i + 1} in the cart`);
  }
  same(await till.eval("return document.querySelector('#sale-search').value"), "", "the search box is left empty");
  const total = Number(
    (await till.eval("return document.querySelector('.cart-due-amount').innerText")).replace(/\D/g, ""),
  );
  const given = Math.ceil((total + 1) / 100_000) * 100_000;

  // Cash with change: F5, the amount handed over, Enter records it, Enter finishes.
  xdotool(x.display, "key", "F5");
  await waitFor(till, "document.activeElement?.classList.contains('pay-amount')", "the amount field focused");
  xdotool(x.display, "key", "ctrl+a");
  xdotool(x.display, "type", "--delay", "120", String(given));
  await waitFor(
    till,
    `document.querySelector('.pay-amount').value.replace(/\\D/g, '') === '${given}'`,
    "the amount typed",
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
  await waitFor(
    till,
    "document.querySelectorAll('.cart-line').length === 0 && document.activeElement?.id === 'sale-search'",
    "the screen ready for the next sale",
  );
  await waitFor(till, "document.querySelector('.print-note')?.innerText.includes('két')", "the printed note");
  screenshotX(fbdir, join(outDir, "3-sold.png"));
  console.log(
    "ok - a sale on the main road: login, shift, two scans, cash with change, receipt and drawer, event at the store",
  );
} catch (error) {
  console.log(
    `not ok - the sale's main road\n${error.stack ?? error}\n--- till stderr ---\n${till.stderr.slice(-3000)}`,
  );
  process.exitCode = 1;
} finally {
  await till.stop();
  store.stop();
  x.stop();
  rmSync(dir, { recursive: true, force: true });
}
