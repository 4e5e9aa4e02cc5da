// The sale screen in the real till window at its smallest (1024 × 600) and at its usual size
// (1280 × 800), in Vietnamese and in English (F8), driven by real key presses and clicks: what the
// cashier needs is inside the window and what the window shows there is that element itself, not
// something over it or a scroll box's edge. Eight lines in the cart: at least four with their name,
// quantity field, amount and ✕ at the smallest size, more at the usual one, with the total and the
// pay button (and the red note of a discount the cashier may not give); the shortcut strip on one
// row at the smallest size, every key shown at the usual; the transfer's whole QR code with the
// amount, the record and the finish buttons; the cash form's field, quick amounts and notes, record
// and finish buttons, also under the line that says a scan over the dialog was not used; three
// search results under the print outcome bar, amber (no printer) and red (could not print); and
// the held-carts dialog keeping the focus, so Escape closes it, once its last cart is thrown away.
//   node fit-sale.mjs <quillmere-pos> <output folder>
import { createServer } from "node:net";
import {
  check,
  clickOn,
  post,
  pressesIn,
  pressProblems,
  resizeWindow,
  scanUntil,
  startRun,
  switchLanguage,
  waitFor,
  watchesEnded,
  watchNotices,
  xdotool,
} from "./lib.mjs";

const [exe, outDir] = process.argv.slice(2);
if (!exe || !outDir) {
  console.error("usage: node fit-sale.mjs <quillmere-pos> <output folder>");
  process.exit(2);
}

const sizes = [
  { width: 1024, height: 600, lines: 4 },
  { width: 1280, height: 800, lines: 6 },
];

// Page code: `seen(el)` is true when the element's box is inside the window and the window shows
// the element (or a part of it) at its middle; `whole(el)` also at points just inside its corners
// (inside a rounded corner too, whose edge the hit test follows).
const seeing = `
  const inWindow = (r) => r.width > 0 && r.height > 0 && r.top >= -0.5 && r.left >= -0.5 && r.bottom <= innerHeight + 0.5 && r.right <= innerWidth + 0.5;
  const shows = (el, x, y) => { const hit = document.elementFromPoint(x, y); return hit !== null && el.contains(hit); };
  const seen = (el) => { if (!el) return false; const r = el.getBoundingClientRect(); return inWindow(r) && shows(el, r.left + r.width / 2, r.top + r.height / 2); };
  const whole = (el) => { if (!seen(el)) return false; const r = el.getBoundingClientRect(); const d = 4;
    return [[r.left + d, r.top + d], [r.right - d, r.top + d], [r.left + d, r.bottom - d], [r.right - d, r.bottom - d]].every(([x, y]) => shows(el, x, y)); };
  // Seen, top to bottom inside the scroll box \`within\`, and at its left corners (the list's own
  // scroll bar may lie over a hit's right edge).
  const clear = (el, within) => { if (!seen(el)) return false; const r = el.getBoundingClientRect(); const w = within.getBoundingClientRect();
    return r.top >= w.top - 0.5 && r.bottom <= w.bottom + 0.5 && shows(el, r.left + 4, r.top + 4) && shows(el, r.left + 4, r.bottom - 4); };
  const box = (el) => { if (!el) return null; const r = el.getBoundingClientRect(); return [Math.round(r.left), Math.round(r.top), Math.round(r.right), Math.round(r.bottom)]; };
`;

/** The cart lines whose name, quantity field, amount and ✕ are all seen; the total, the pay button, the blockers' notes and the shortcut strip's rows. */
const cartInView = `${seeing}
  const lines = [...document.querySelectorAll(".cart-line")];
  const full = lines.filter((l) => [".cart-name", ".cart-qty", ".cart-total", ".remove"].every((s) => seen(l.querySelector(s))));
  const items = [...document.querySelectorAll(".shortcut-bar-item")];
  const rows = new Set(items.map((i) => Math.round(i.getBoundingClientRect().top))).size;
  const allKeys = items.length > 0 && items.every(seen);
  const bar = document.querySelector(".shortcut-bar");
  return {
    lines: lines.length,
    seenLines: full.length,
    total: seen(document.querySelector(".cart-due-amount")),
    pay: seen(document.querySelector(".cart-foot .pay")),
    blockers: [...document.querySelectorAll(".cart-blockers li")].every(seen),
    oneRow: rows === 1,
    allKeys,
    barHeight: Math.round(bar.getBoundingClientRect().height),
    boxes: { table: box(document.querySelector(".cart-table")), foot: box(document.querySelector(".cart-foot")), bar: box(bar) },
  };`;

/** The payment dialog's QR code whole, the amount and still-to-pay figure, the record and finish buttons. */
const transferInView = `${seeing}
  const dialog = document.querySelector("dialog.payment-dialog");
  const qr = dialog?.querySelector("svg.qr-code");
  return {
    qr: whole(qr),
    amount: seen(dialog?.querySelector(".pay-amount")),
    remaining: seen(dialog?.querySelector("[data-pay-remaining]")),
    record: seen(dialog?.querySelector(".pay-add")),
    finish: seen(dialog?.querySelector(".pay-finish")),
    boxes: { dialog: box(dialog), qr: box(qr), record: box(dialog?.querySelector(".pay-add")), finish: box(dialog?.querySelector(".pay-finish")) },
  };`;

/**
 * The cash form: the amount field, every quick amount and note, the still-to-pay figure, the record
 * and finish buttons; and the line that says a scan was not used, when it shows, seen and clear of
 * the dialog.
 */
const cashInView = `${seeing}
  const dialog = document.querySelector("dialog.payment-dialog");
  const quick = [...(dialog?.querySelectorAll(".pay-quick button") ?? [])];
  const notice = document.querySelector(".sale-scan-refused");
  return {
    amount: seen(dialog?.querySelector(".pay-amount")),
    quick: quick.length > 0 && quick.every(seen),
    remaining: seen(dialog?.querySelector("[data-pay-remaining]")),
    record: seen(dialog?.querySelector(".pay-add")),
    finish: seen(dialog?.querySelector(".pay-finish")),
    notice: notice ? seen(notice) && notice.getBoundingClientRect().bottom <= dialog.getBoundingClientRect().top : null,
    boxes: { notice: box(notice), dialog: box(dialog), record: box(dialog?.querySelector(".pay-add")), foot: box(dialog?.querySelector(".pay-foot")) },
  };`;

/**
 * The search results seen whole under the print outcome bar, and the sale's outcome line keeping
 * its two lines' room above them (the sold order's number shows there, and the buttons under it
 * must not move as it comes and goes).
 */
const resultsInView = `${seeing}
  const bar = document.querySelector(".print-bar");
  const list = document.querySelector(".sale-results");
  const hits = [...(list?.children ?? [])];
  const feedback = document.querySelector(".sale-feedback");
  return {
    feedbackRoom: feedback.getBoundingClientRect().height >= 2 * parseFloat(getComputedStyle(feedback).lineHeight) - 0.5,
    bar: bar ? [...bar.classList].join(" ") : null,
    barSeen: seen(bar?.querySelector(".print-bar-text")),
    hits: hits.length,
    seenHits: hits.filter((li) => clear(li.querySelector(".sale-hit"), list)).length,
    boxes: { feedback: box(feedback), bar: box(bar), results: box(document.querySelector(".sale-results")), actions: box(document.querySelector(".sale-action-row")) },
  };`;

const failures = [];
/** Records what falls short (a number is the least wanted) rather than stopping, so one run tells every size and language. */
function expectAll(what, got, wanted) {
  const short = Object.entries(wanted).filter(([key, value]) =>
    typeof value === "number" ? !(got[key] >= value) : got[key] !== value,
  );
  if (short.length > 0) failures.push(`${what}: wanted ${JSON.stringify(wanted)}, got ${JSON.stringify(got)}`);
}

/** A port on loopback that nothing listens on. */
async function closedPort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// Signed in as the store's cashier, who may not give every discount; no printer set up, no shift asked for.
const run = await startRun(exe, outDir, { member: "cashier" });
const { till, display, shot } = run;

/** Each size in the order given: the window resized to it, `then` done, measured, and the screen kept. */
async function atSizes(order, lang, name, measure, wanted, then = async () => {}) {
  for (const size of order) {
    await resizeWindow(till, display, size.width, size.height);
    pressesIn(`${lang} ${size.width}×${size.height}`);
    await then();
    // Laid out at the new size before it is measured: two frames.
    await till.eval("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;");
    const got = await till.eval(measure);
    expectAll(`${name} at ${size.width} × ${size.height} in ${lang}`, got, wanted(size));
    shot(`${name}-${lang}-${size.width}x${size.height}`);
  }
}
/** A scanner's burst until the cart has `lines` lines (scanned again when a loaded machine lost it). */
const scan = (code, lines) =>
  scanUntil(
    till,
    display,
    code,
    `document.querySelectorAll('.cart-line').length === ${lines}`,
    `line ${lines} in the cart`,
  );
/**
 * A scanner's burst over the open payment dialog, until the line says that code was not used. A
 * burst the scanner let go as typing may have recorded the code as cash: that goes, and the field
 * is filled afresh with what is still to pay.
 */
let refusedCount = 0;
async function refusedScan() {
  for (let attempt = 1; ; attempt++) {
    const code = `89350${String(++refusedCount).padStart(3, "0")}`;
    xdotool(display, "key", "--delay", "5", ...code, "Return");
    const refused = await waitFor(
      till,
      `document.querySelector('.sale-scan-refused')?.innerText.includes(${JSON.stringify(code)})`,
      `code ${code} refused over the dialog`,
      { timeoutMs: attempt < 3 ? 5_000 : 30_000 },
    ).catch((error) => (attempt < 3 ? false : Promise.reject(error)));
    if (refused) {
      // Laid out and painted in its strip over the veil: two frames.
      await till.eval("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;");
      return;
    }
    if (await till.eval("return !!document.querySelector('dialog.payment-dialog .pay-line .remove')"))
      await clickOn(
        till,
        display,
        "document.querySelector('dialog.payment-dialog .pay-line .remove')",
        "the recorded code's ✕",
      );
    await clickOn(
      till,
      display,
      "document.querySelector('dialog.payment-dialog .pay-quick button')",
      "the exact amount",
    );
    await waitFor(till, "document.activeElement?.classList.contains('pay-amount')", "the cash amount field focused");
  }
}
const small = sizes[0];
const usual = sizes[1];
const twoFrames = "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;";

/**
 * The cash form as the cashier uses it: the largest quick amount pressed (the change line comes;
 * the record and finish buttons stay where they stood), then a click into the amount field and
 * 20000 typed: the whole amount is replaced. The exact amount is pressed again after.
 */
async function cashByPointer(pass) {
  pressesIn(pass);
  const dialog = "document.querySelector('dialog.payment-dialog')";
  await clickOn(
    till,
    display,
    `[...${dialog}.querySelectorAll('.pay-quick button')].at(-1)`,
    "the largest quick amount",
    {
      guard: {
        "the record button": `${dialog}.querySelector('.pay-add')`,
        "the finish button": `${dialog}.querySelector('.pay-finish')`,
      },
    },
  );
  await clickOn(till, display, `${dialog}.querySelector('.pay-amount')`, "the amount field");
  await waitFor(till, "document.activeElement?.classList.contains('pay-amount')", "the amount field focused");
  xdotool(display, "type", "--delay", "120", "20000");
  const typed = await waitFor(
    till,
    `${dialog}.querySelector('.pay-amount').value.replace(/\\D/g, '').endsWith('20000')`,
    "20000 typed",
  );
  const value = await till.eval(`return ${dialog}.querySelector('.pay-amount').value`);
  if (typed && value.replace(/\D/g, "") !== "20000")
    failures.push(`${pass}: 20000 typed after a click into the amount field made ${JSON.stringify(value)}`);
  shot(`cash-by-pointer-${pass.replace(/[ ×]/g, "-")}`);
  await clickOn(till, display, `${dialog}.querySelector('.pay-quick button')`, "the exact amount");
  await waitFor(till, "document.activeElement?.classList.contains('pay-amount')", "the cash amount field focused");
}

try {
  await clickOn(till, display, "document.querySelectorAll('.main-nav .nav-item')[1]", "the sale screen's button");
  await waitFor(till, "document.activeElement?.id === 'sale-search'", "the sale screen's search box focused");

  // Eight products, each by a scanner's burst (its keys and Enter from one xdotool).
  const found = await till.eval(
    post("db_query", {
      sql: `SELECT min(b.barcode) AS barcode FROM product_barcodes b JOIN store_products p ON p.product_id = b.product_id
            AND b.product_unit_id LIKE '%-u1' WHERE p.is_active = 1 AND p.sold_by_weight = 0
            GROUP BY p.product_id ORDER BY barcode LIMIT 8`,
      params: [],
    }),
  );
  check(found.ok?.length === 8, "the first download brought eight products with barcodes");
  for (const [i, { barcode }] of found.ok.entries()) await scan(barcode, i + 1);

  // The cart: vi at both sizes, then en from the smallest back up.
  const cartWanted = (size) => ({
    lines: 8,
    seenLines: size.lines,
    total: true,
    pay: true,
    ...(size === small ? { oneRow: true } : { allKeys: true }),
  });
  await atSizes([usual, small], "vi", "cart", cartInView, cartWanted);
  await switchLanguage(till, display, "en");
  await atSizes([small, usual], "en", "cart", cartInView, cartWanted);

  // A transfer: the QR code the customer scans, whole, and the buttons to record it and finish.
  xdotool(display, "key", "F5");
  await waitFor(till, "document.activeElement?.classList.contains('pay-amount')", "the amount field focused");
  await clickOn(till, display, "document.querySelectorAll('.pay-methods button')[1]", "the transfer method");
  await waitFor(till, "document.querySelector('dialog.payment-dialog svg.qr-code')", "the QR code");
  const transferWanted = () => ({ qr: true, amount: true, remaining: true, record: true, finish: true });
  await atSizes([usual, small], "en", "transfer", transferInView, transferWanted);
  await switchLanguage(till, display, "vi");
  await atSizes([small, usual], "vi", "transfer", transferInView, transferWanted);

  // Sold for cash with no printer set up: the amber bar, and the results of a search under it.
  await clickOn(till, display, "document.querySelectorAll('.pay-methods button')[0]", "the cash method");
  await waitFor(
    till,
    "document.querySelector('.pay-quick') && document.activeElement?.classList.contains('pay-amount')",
    "the cash amount field focused",
  );
  // Cash: the field, the quick amounts and notes, what is still to pay and both buttons, also with
  // the line over the dialog that says a scan was not used (each scan made at its size, as a new
  // line is placed when it shows).
  const cashWanted = (notice) => () => ({
    amount: true,
    quick: true,
    remaining: true,
    record: true,
    finish: true,
    notice,
  });
  await atSizes([usual, small], "vi", "cash", cashInView, cashWanted(null));
  await cashByPointer("vi 1024×600");
  await atSizes([small, usual], "vi", "cash-refused", cashInView, cashWanted(true), refusedScan);
  await switchLanguage(till, display, "en");
  await atSizes([usual, small], "en", "cash-refused", cashInView, cashWanted(true), refusedScan);
  await waitFor(till, "!document.querySelector('.sale-scan-refused')", "the line gone", { timeoutMs: 15_000 });
  await atSizes([small, usual], "en", "cash", cashInView, cashWanted(null));
  await cashByPointer("en 1280×800");
  await switchLanguage(till, display, "vi");
  await waitFor(till, "document.activeElement?.classList.contains('pay-amount')", "the cash amount field focused");
  xdotool(display, "key", "Return");
  await waitFor(till, "document.activeElement?.classList.contains('pay-finish')", "the finish button focused");
  xdotool(display, "key", "Return");
  await waitFor(till, "document.querySelector('.print-bar.tone-warn')", "the no-printer bar");
  await waitFor(till, "document.activeElement?.id === 'sale-search'", "the search box focused after the sale");
  // The buttons under the sale's outcome stay where they are as the results come.
  const actionsAt = () =>
    till.eval("return JSON.stringify(document.querySelector('.sale-action-row').getBoundingClientRect())");
  const actionsBefore = await actionsAt();
  xdotool(display, "type", "--delay", "120", "mi");
  await waitFor(till, "document.querySelectorAll('.sale-results > li').length >= 5", "the noodles found");
  const actionsAfter = await actionsAt();
  if (actionsAfter !== actionsBefore)
    failures.push(`the action row moved as the results came: ${actionsBefore} → ${actionsAfter}`);
  // Under the sale's outcome and a print bar of four lines, the smallest window has room for two
  // whole results; the list scrolls for the rest.
  const resultsWanted = (tone) => (size) => ({
    feedbackRoom: true,
    bar: `print-bar tone-${tone}`,
    barSeen: true,
    seenHits: size === small ? 2 : 3,
  });
  await atSizes([usual, small], "vi", "no-printer", resultsInView, resultsWanted("warn"));
  await switchLanguage(till, display, "en");
  await atSizes([small, usual], "en", "no-printer", resultsInView, resultsWanted("warn"));

  // A printer that does not answer: printing again gives the red bar.
  const target = { kind: "tcp", host: "127.0.0.1", port: await closedPort() };
  const set = await till.eval(
    post("db_transaction", {
      statements: [
        {
          sql: "INSERT OR REPLACE INTO sync_state (key, value) VALUES ('printer_config', ?1)",
          params: [JSON.stringify({ target, paper: "80", mode: "text" })],
        },
      ],
    }),
  );
  check(!set.err, `the printer set: ${set.err}`);
  await clickOn(till, display, "[...document.querySelectorAll('.sale-action-row .button')].at(-1)", "the print button");
  await waitFor(till, "document.querySelector('.print-bar.tone-error')", "the could-not-print bar", {
    timeoutMs: 30_000,
  });
  await atSizes([usual, small], "en", "print-failed", resultsInView, resultsWanted("error"));
  await switchLanguage(till, display, "vi");
  await atSizes([small, usual], "vi", "print-failed", resultsInView, resultsWanted("error"));

  // A cart held, the held carts listed (F7 on an empty cart), the last one thrown away with a real
  // click: the focus stays in the dialog, so Escape closes it and the search box has the focus back.
  xdotool(display, "key", "F2");
  await waitFor(till, "document.activeElement?.id === 'sale-search'", "the search box focused by F2");
  xdotool(display, "key", "Escape");
  await waitFor(till, "document.querySelector('#sale-search').value === ''", "the search box emptied");
  // Two carts held: the first one's ✕ may not bring the second one's under the pointer.
  for (const barcode of [found.ok[0].barcode, found.ok[1].barcode]) {
    await scan(barcode, 1);
    xdotool(display, "key", "F7");
    await waitFor(till, "document.querySelectorAll('.cart-line').length === 0", "the cart held");
  }
  xdotool(display, "key", "F7");
  await waitFor(
    till,
    "document.querySelectorAll('dialog.held-dialog .held-entry').length === 2",
    "the held carts listed",
  );
  pressesIn(await till.eval("return `${document.documentElement.lang} ${innerWidth}×${innerHeight}`"));
  await clickOn(
    till,
    display,
    "document.querySelector('dialog.held-dialog .held-entry .remove')",
    "the first held cart's ✕",
  );
  await waitFor(
    till,
    "document.querySelectorAll('dialog.held-dialog .held-entry').length === 1",
    "one held cart thrown away",
  );
  await clickOn(till, display, "document.querySelector('dialog.held-dialog .held-entry .remove')", "the held cart's ✕");
  await waitFor(till, "!document.querySelector('dialog.held-dialog .held-entry')", "the held cart thrown away");
  const focus = await till.eval("return !!document.activeElement?.closest('dialog.held-dialog')");
  if (!focus) failures.push("the focus left the held-carts dialog with its last cart");
  xdotool(display, "key", "Escape");
  const closed = await waitFor(
    till,
    "!document.querySelector('dialog.held-dialog')",
    "the held-carts dialog closed by Escape",
    {
      timeoutMs: 5_000,
    },
  ).catch(() => false);
  if (!closed) failures.push("Escape did not close the held-carts dialog after its last cart was thrown away");
  else await waitFor(till, "document.activeElement?.id === 'sale-search'", "the search box focused after the dialog");

  // A discount the cashier may not give (F4 on the last line): the red note under the total, and
  // still four lines to look at, at the smallest size.
  for (const [i, { barcode }] of found.ok.slice(0, 5).entries()) await scan(barcode, i + 1);
  xdotool(display, "key", "F4");
  await waitFor(till, "document.activeElement?.classList.contains('discount-value')", "the discount field focused");
  xdotool(display, "type", "--delay", "120", "1000");
  xdotool(display, "key", "Return");
  await waitFor(till, "document.querySelector('.cart-blockers')", "the discount's blocker");
  const blockedWanted = () => ({ lines: 5, seenLines: 4, total: true, blockers: true });
  await atSizes([small], "vi", "discount-blocked", cartInView, blockedWanted);
  await switchLanguage(till, display, "en");
  await atSizes([small], "en", "discount-blocked", cartInView, blockedWanted);

  // Lines that go, the customer picker opened from the cart and a label of a PLU no product has,
  // each pass: what was pressed stays under the pointer, the line that tells of the PLU is whole.
  for (const [i, { barcode }] of found.ok.slice(5, 8).entries()) await scan(barcode, 6 + i);
  // The first line's button of that kind the cart shows (scrolled to the newest line, its first may lie above).
  const seenInCart = (button) => `[...document.querySelectorAll('.cart-line ${button}')].find((b) => {
    const r = b.getBoundingClientRect(); const top = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
    return top && b.contains(top); })`;
  const customerButton =
    "[...document.querySelectorAll('.cart-head button')].find((b) => b.innerText.includes('Ctrl+K'))";
  let withCustomer = false;
  // The hand rests where it pressed while the watch goes (a line that went keeps its place while the
  // pointer is over the list), then leaves the list, as a cashier's does before the next press: the
  // place closes and the lines above come into view.
  const handOffTheList = async () => {
    await watchesEnded(till);
    await clickOn(till, display, "document.querySelector('.cart-head h2')", "the cart's title, off the list", {
      click: false,
    });
    await waitFor(till, "!document.querySelector('.cart-line-gone')", "the place of the line that went closed", {
      timeoutMs: 5_000,
    });
  };
  for (const [size, lang] of [
    [small, "en"],
    [usual, "en"],
    [usual, "vi"],
    [small, "vi"],
  ]) {
    if (lang === "vi" && (await till.eval("return document.documentElement.lang")) !== "vi")
      await switchLanguage(till, display, "vi");
    await resizeWindow(till, display, size.width, size.height);
    await till.eval(twoFrames);
    pressesIn(`${lang} ${size.width}×${size.height}`);
    // The customer's button while the cart has lines (its head then holds Clear all too).
    await clickOn(
      till,
      display,
      customerButton,
      withCustomer ? "the cart's change-customer button" : "the cart's choose-customer button",
    );
    await waitFor(till, "document.querySelector('dialog.customer-picker .picker-search')", "the customer picker");
    await till.eval(twoFrames);
    shot(`customer-picker-${lang}-${size.width}x${size.height}`);
    if (!withCustomer) {
      await waitFor(till, "document.activeElement?.classList.contains('picker-search')", "the picker's search focused");
      xdotool(display, "type", "--delay", "120", "Lan");
      await clickOn(
        till,
        display,
        "document.querySelector('dialog.customer-picker .picker-list button')",
        "the customer found",
      );
      await waitFor(till, "!document.querySelector('dialog.customer-picker')", "the customer on the cart");
      withCustomer = true;
    } else {
      xdotool(display, "key", "Escape");
      await waitFor(till, "!document.querySelector('dialog.customer-picker')", "the customer picker closed");
    }
    shot(`customer-on-cart-${lang}-${size.width}x${size.height}`);
    const lines = await till.eval("return document.querySelectorAll('.cart-line').length");
    await clickOn(till, display, seenInCart(".remove"), "a line's ✕");
    await waitFor(till, `document.querySelectorAll('.cart-line').length === ${lines - 1}`, "the line removed");
    await handOffTheList();
    await clickOn(till, display, seenInCart(".step"), "▼ on a line of quantity 1");
    await waitFor(
      till,
      `document.querySelectorAll('.cart-line').length === ${lines - 2}`,
      "the line of quantity 1 removed",
    );
    await handOffTheList();
    xdotool(display, "key", "F2");
    await waitFor(till, "document.activeElement?.id === 'sale-search'", "the search box focused by F2");
    await watchNotices(till, "the label of an unknown PLU scanned");
    xdotool(display, "key", "--delay", "5", ..."2199999004255", "Return");
    await waitFor(
      till,
      "document.querySelector('.sale-feedback')?.innerText.includes('99999')",
      "the unknown PLU told",
    ).catch(() =>
      failures.push(`${lang} ${size.width}×${size.height}: the label of PLU 99999 brought no word of its PLU`),
    );
    shot(`unknown-plu-${lang}-${size.width}x${size.height}`);
  }

  failures.push(...(await pressProblems(till)));
  if (failures.length > 0) throw new Error(`the cashier cannot see or reach:\n  ${failures.join("\n  ")}`);
  console.log(
    "ok - the sale screen, the transfer, the cash form and the print outcome fit the window at both sizes, in both languages",
  );
} catch (error) {
  console.log(
    `not ok - the sale screen at the window's sizes\n${error.stack ?? error}\n--- till stderr ---\n${till.stderr.slice(-3000)}`,
  );
  process.exitCode = 1;
} finally {
  await run.end();
}
