// Nothing moves under the cashier's pointer, in the real till window at its smallest size
// (1024 × 600) and its usual one (1280 × 800), in Vietnamese and in English, by real key presses and
// clicks. Over the payment dialog's cash and transfer forms a scan is refused: every control of the
// dialog keeps its box while the line that says so shows and after it has gone, and the line covers
// none of them. The return, cancel and close-shift dialogs keep their top edge and every control
// above what they gain when they grow (or shrink). The devices page's "Saved." and the printer's
// state line move none of the page's controls. Every pass is walked; what moved is told at the end.
//   node steady-dialogs.mjs <quillmere-pos> <output folder>
import { createServer } from "node:net";
import {
  check,
  clickOn,
  inViewAnswers,
  otherLanguage,
  post,
  pressesIn,
  pressProblems,
  resizeWindow,
  scanUntil,
  startRun,
  switchLanguage,
  waitFor,
  endWatches,
} from "./lib.mjs";

const [exe, outDir] = process.argv.slice(2);
if (!exe || !outDir) {
  console.error("usage: node steady-dialogs.mjs <quillmere-pos> <output folder>");
  process.exit(2);
}

const small = { width: 1024, height: 600 };
const usual = { width: 1280, height: 800 };
const words = {
  vi: { saved: "Đã lưu.", closeShift: "Đóng ca" },
  en: { saved: "Saved.", closeShift: "Close shift" },
};

// Page code: `boxes(root)` names every control under `root` that is drawn (a mark kept on the
// element, so the same control is found again) with its box rounded to the pixel.
const measuring = `
  window.__steady ??= { next: 0 };
  const controls = (root) => [...root.querySelectorAll("button, input, select, textarea, summary, .close-mode label")]
    .filter((el) => el.getClientRects().length > 0);
  const box = (el) => { const r = el.getBoundingClientRect(); return [Math.round(r.left), Math.round(r.top), Math.round(r.right), Math.round(r.bottom)]; };
  const boxes = (root) => Object.fromEntries(controls(root).map((el) => {
    el.dataset.steady ??= String(window.__steady.next++);
    const name = (el.getAttribute("aria-label") || el.innerText || el.name || el.type || el.tagName).trim().slice(0, 24);
    return [el.dataset.steady + " " + name, box(el)];
  }));
`;
const boxesOf = (root) =>
  `${measuring} const root = (${root}); return root ? { self: box(root), controls: boxes(root) } : null;`;
const twoFrames = "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;";

const failures = [];
/** The controls of `before` that moved or went in `after` (`keep` picks the ones that must stay). */
function compare(what, before, after, keep = () => true) {
  if (!before || !after) {
    failures.push(`${what}: not measured (${!before ? "before" : "after"})`);
    return;
  }
  const moved = Object.entries(before.controls)
    .filter(([name, b]) => keep(b) && JSON.stringify(after.controls[name]) !== JSON.stringify(b))
    .map(([name, b]) => `${name} ${JSON.stringify(b)} → ${JSON.stringify(after.controls[name] ?? "gone")}`);
  if (moved.length > 0) failures.push(`${what}: ${moved.length} controls moved: ${moved.slice(0, 6).join("; ")}`);
}

const run = await startRun(exe, outDir);
const { till, display, key, type, shot } = run;
let language = "vi";

const nextLanguage = async () => (language = await switchLanguage(till, display, otherLanguage(language)));

/** Vietnamese at the usual size and the smallest, then English at the smallest and the usual. */
async function everyPass(body) {
  for (const [i, size] of [usual, small, small, usual].entries()) {
    if (i === 2) await nextLanguage();
    await resizeWindow(till, display, size.width, size.height);
    await till.eval(twoFrames);
    pressesIn(`${language} ${size.width}×${size.height}`);
    await body(`${language}-${size.width}x${size.height}`);
  }
  await nextLanguage();
}

const payment = "document.querySelector('dialog.payment-dialog')";
const refusedLine = "document.querySelector('.sale-scan-refused')";
let refusedCount = 0;
/**
 * A scanner's burst over the payment dialog, until the line says that code was not used; false when
 * a loaded machine let the burst go as typing (the amount it may have recorded is taken off again).
 */
async function refusedScan() {
  const code = `89350${String(++refusedCount).padStart(3, "0")}`;
  key("--delay", "5", ...code, "Return");
  const refused = await waitFor(
    till,
    `${refusedLine}?.innerText.includes(${JSON.stringify(code)})`,
    `code ${code} refused`,
    {
      timeoutMs: 10_000,
    },
  ).catch(() => false);
  if (refused) return true;
  if (await till.eval(`return !!${payment}.querySelector('.pay-line .remove')`))
    await clickOn(till, display, `${payment}.querySelector('.pay-line .remove')`, "the recorded code's ✕");
  await waitFor(till, `!${refusedLine}`, "the line gone", { timeoutMs: 30_000 });
  return false;
}

/** The open form of the payment dialog: its boxes before a refused scan, while the line shows, and after it. */
async function steadyPayment(form, pass) {
  for (let attempt = 1; attempt <= 3; attempt++) {
    await waitFor(till, `!${refusedLine}`, "no line over the dialog", { timeoutMs: 30_000 });
    await till.eval(twoFrames);
    const before = await till.eval(boxesOf(payment));
    if (!(await refusedScan())) continue;
    await till.eval(twoFrames);
    const during = await till.eval(boxesOf(payment));
    const line = await till.eval(`${measuring} return box(${refusedLine});`);
    shot(`${form}-refused-${pass}`);
    const covered = Object.entries(during?.controls ?? {}).filter(
      ([, b]) => line[0] < b[2] && b[0] < line[2] && line[1] < b[3] && b[1] < line[3],
    );
    if (covered.length > 0)
      failures.push(`${form} ${pass}: the line ${JSON.stringify(line)} covers ${covered.map(([n]) => n).join(", ")}`);
    if (JSON.stringify(before?.self) !== JSON.stringify(during?.self))
      failures.push(
        `${form} ${pass}: the dialog moved while the line showed: ${JSON.stringify(before?.self)} → ${JSON.stringify(during?.self)}`,
      );
    compare(`${form} ${pass}, while the line shows`, before, during);
    await waitFor(till, `!${refusedLine}`, "the line gone by itself", { timeoutMs: 30_000 });
    await till.eval(twoFrames);
    const after = await till.eval(boxesOf(payment));
    compare(`${form} ${pass}, after the line went`, before, after);
    return;
  }
  failures.push(`${form} ${pass}: three scans were let go as typing`);
}

/**
 * The dialog `selector` opened by `open`, measured, `grow` done, measured again: its top edge and
 * every control above the top of what `grow` brought (page code `grown`) stand where they stood;
 * with `kept`, what `grow` brought had its room from the start, and every control stands.
 */
async function steadyGrowth(name, pass, { open, selector, grow, grown, close, kept = false }) {
  const dialog = `document.querySelector(${JSON.stringify(selector)})`;
  await open();
  await waitFor(till, dialog, `the ${name} dialog`);
  await till.eval(twoFrames);
  const before = await till.eval(boxesOf(dialog));
  await grow();
  await waitFor(till, grown, `the ${name} dialog grown`);
  await till.eval(twoFrames);
  const after = await till.eval(boxesOf(dialog));
  const from = await till.eval(
    `${measuring} const el = (${grown}); return el instanceof Element ? box(el)[1] : ${dialog} ? box(${dialog})[3] : 0;`,
  );
  shot(`${name}-${pass}`);
  if (before?.self[1] !== after?.self[1])
    failures.push(`${name} ${pass}: the dialog's top edge moved from ${before?.self[1]} to ${after?.self[1]}`);
  compare(`${name} ${pass}`, before, after, (b) => kept || b[3] <= from);
  await close();
  await waitFor(till, `!${dialog}`, `the ${name} dialog closed`);
}

/** A port on loopback that nothing listens on. */
async function closedPort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

const nav = (index, what) => clickOn(till, display, `document.querySelectorAll('.main-nav .nav-item')[${index}]`, what);

try {
  // A shift, so that it can be closed.
  key("F6");
  await waitFor(till, "document.activeElement?.closest('.cash-open-form')", "the opening cash focused");
  type("500000");
  key("Return");
  await waitFor(till, "document.querySelector('.cash-open .cash-figure')", "the shift open");

  // Two products in the cart, the payment dialog's cash form and then its transfer form.
  await nav(1, "the sale screen's button");
  await waitFor(till, "document.activeElement?.id === 'sale-search'", "the search box focused");
  const found = await till.eval(
    post("db_query", {
      sql: `SELECT min(b.barcode) AS barcode FROM product_barcodes b JOIN store_products p ON p.product_id = b.product_id
            AND b.product_unit_id LIKE '%-u1' WHERE p.is_active = 1 AND p.sold_by_weight = 0
            GROUP BY p.product_id ORDER BY barcode LIMIT 2`,
      params: [],
    }),
  );
  check(found.ok?.length === 2, "the first download brought two products with barcodes");
  for (const [i, { barcode }] of found.ok.entries())
    await scanUntil(
      till,
      display,
      barcode,
      `document.querySelectorAll('.cart-line').length === ${i + 1}`,
      `line ${i + 1} in the cart`,
    );
  key("F5");
  await waitFor(
    till,
    "document.querySelector('.pay-quick') && document.activeElement?.classList.contains('pay-amount')",
    "the cash form",
  );
  await everyPass((pass) => steadyPayment("cash", pass));
  await clickOn(till, display, `${payment}.querySelectorAll('.pay-methods button')[1]`, "the transfer method");
  await waitFor(till, `${payment}.querySelector('svg.qr-code')`, "the transfer's QR code");
  await everyPass((pass) => steadyPayment("transfer", pass));

  // Sold for cash: a sale to return and to cancel.
  await clickOn(till, display, `${payment}.querySelectorAll('.pay-methods button')[0]`, "the cash method");
  await waitFor(till, "document.activeElement?.classList.contains('pay-amount')", "the cash amount field focused");
  key("Return");
  await waitFor(till, "document.activeElement?.classList.contains('pay-finish')", "the finish button focused");
  key("Return");
  await waitFor(till, `!${payment}`, "the sale finished");

  // The sale in the orders page: the cancel dialog's refusal without a reason, the return dialog's
  // refund block once a line's quantity is taken.
  await nav(5, "the orders page's button");
  await clickOn(till, display, "document.querySelector('.orders-list .orders-row')", "the sale in the list");
  await waitFor(till, "document.querySelectorAll('.order-actions button').length === 3", "the sale's actions");
  await everyPass((pass) =>
    steadyGrowth("cancel", pass, {
      open: () => clickOn(till, display, "document.querySelectorAll('.order-actions button')[2]", "Cancel sale"),
      selector: "dialog.cancel-dialog",
      grow: () =>
        clickOn(
          till,
          display,
          "document.querySelector('dialog.cancel-dialog button[type=submit]')",
          "the confirm button",
        ),
      grown: "document.querySelector('dialog.cancel-dialog .error-line, dialog.cancel-dialog [role=alert]')",
      close: async () => key("Escape"),
      // The confirm button was just pressed: the refusal must not move it from under the pointer.
      kept: true,
    }),
  );
  await everyPass((pass) =>
    steadyGrowth("return", pass, {
      open: () => clickOn(till, display, "document.querySelectorAll('.order-actions button')[1]", "Return goods"),
      selector: "dialog.return-dialog",
      grow: () =>
        clickOn(
          till,
          display,
          "document.querySelector('dialog.return-dialog .return-quantity button')",
          "the first line's all",
        ),
      grown: "document.querySelector('dialog.return-dialog .return-money')",
      close: async () => key("Escape"),
    }),
  );

  // The return dialog as the cashier fills it: a quantity too large, then all of the first line
  // (the refund plan comes), then the reason: what they press next stays where it stood.
  await everyPass(async (pass) => {
    const d = "document.querySelector('dialog.return-dialog')";
    await clickOn(till, display, "document.querySelectorAll('.order-actions button')[1]", "Return goods");
    await waitFor(till, `${d}?.querySelector('.return-quantity input')`, "the return dialog");
    const guard = {
      "the reason field": `${d}.querySelector('.orders-field :is(input, textarea)')`,
      "the confirm button": `${d}.querySelector('.dialog-actions button[type=submit]')`,
      "the close button": `${d}.querySelector('.dialog-actions button')`,
    };
    await clickOn(till, display, `${d}.querySelector('.return-quantity input')`, "the first line's quantity", {
      guard,
    });
    type("99");
    const refused = await waitFor(till, `${d}.querySelector('.error-line')`, "the quantity's error", {
      timeoutMs: 5000,
    }).catch(() => failures.push(`return ${pass}: 99 of a line sold twice brought no error`));
    if (refused === true) shot(`return-quantity-error-${pass}`);
    key("ctrl+a", "BackSpace");
    await clickOn(till, display, `${d}.querySelector('.return-quantity button')`, "the first line's all", { guard });
    await waitFor(till, `${d}.querySelector('.return-money')`, "the refund plan");
    // The reason field where the cashier can click it, with the refund plan shown.
    const { reason } = await inViewAnswers(till, { reason: guard["the reason field"] });
    if (reason !== "ok") failures.push(`return ${pass}: with the refund plan shown, the reason field is ${reason}`);
    else {
      await clickOn(till, display, guard["the reason field"], "the reason field");
      type("Khach doi y");
    }
    shot(`return-reason-${pass}`);
    key("Escape");
    await waitFor(till, `!${d}`, "the return dialog closed");
  });

  // The close-shift dialog: counting by notes, then entering the total.
  await nav(2, "the cash page's button");
  await waitFor(
    till,
    "document.querySelector('.cash-page button.is-primary:not([disabled])')",
    "the close-shift button",
  );
  await everyPass((pass) =>
    steadyGrowth("close-shift", pass, {
      open: () =>
        clickOn(
          till,
          display,
          `[...document.querySelectorAll('.cash-page button')].find((b) => b.innerText.trim() === ${JSON.stringify(words[language].closeShift)})`,
          "Close shift",
        ),
      selector: "dialog.close-shift-dialog",
      grow: () =>
        clickOn(
          till,
          display,
          "document.querySelectorAll('dialog.close-shift-dialog .close-mode label')[1]",
          "Enter the total",
        ),
      grown: "document.querySelector('dialog.close-shift-dialog .close-mode + label')",
      close: async () => key("Escape"),
    }),
  );

  // The close-shift dialog's total typed with the pointer resting on its submit: a count that
  // differs, then the expected one; then one that is no number. Back never comes under the pointer.
  await everyPass(async (pass) => {
    const d = "document.querySelector('dialog.close-shift-dialog')";
    await clickOn(
      till,
      display,
      `[...document.querySelectorAll('.cash-page button')].find((b) => b.innerText.trim() === ${JSON.stringify(words[language].closeShift)})`,
      "Close shift",
    );
    await waitFor(till, d, "the close-shift dialog");
    const guard = {
      Back: `${d}.querySelector('.dialog-actions button[type=button]')`,
      "the submit": `${d}.querySelector('.dialog-actions button[type=submit]')`,
    };
    await clickOn(till, display, `${d}.querySelectorAll('.close-mode label')[1]`, "Enter the total", { guard });
    const total = `${d}.querySelector('.close-mode + label input')`;
    await waitFor(till, `document.activeElement === ${total}`, "the total field focused");
    const expected = await till.eval(
      `return ${d}.querySelector('.close-difference').previousElementSibling.querySelector('dd').innerText.replace(/\\D/g, '')`,
    );
    type("1");
    await waitFor(till, `!${guard["the submit"]}.disabled`, "the submit enabled");
    await clickOn(till, display, guard["the submit"], "the close-shift submit while the total is typed", {
      click: false,
      guard,
    });
    key("ctrl+a");
    type(expected);
    await waitFor(
      till,
      `${guard["the submit"]}.innerText.trim() === ${JSON.stringify(words[language].closeShift)}`,
      "the count as expected",
    );
    shot(`close-shift-as-expected-${pass}`);
    key("ctrl+a");
    type("1x");
    await till.eval(twoFrames);
    shot(`close-shift-not-a-number-${pass}`);
    key("Escape");
    await waitFor(till, `!${d}`, "the close-shift dialog closed");
  });

  // The devices page: the receipt printer on the network, saved; "Saved." and then the state the
  // poll reads move nothing on the page.
  await nav(6, "the devices page's button");
  const section = "document.querySelector('.devices-page .device-section')";
  await clickOn(till, display, `${section}.querySelectorAll('.toggle-group button')[1]`, "the network printer kind");
  const port = await closedPort();
  await clickOn(
    till,
    display,
    `${section}.querySelector('input[placeholder="192.168.1.50"]')`,
    "the printer's address",
  );
  type("127.0.0.1");
  let portText = String(port);
  await everyPass(async (pass) => {
    // A change to save: the port, typed afresh.
    portText = portText === String(port) ? String(port + 1) : String(port);
    await clickOn(till, display, `${section}.querySelector('input[inputmode=numeric]')`, "the printer's port");
    key("ctrl+a");
    type(portText);
    await waitFor(
      till,
      `${section}.querySelector('input[inputmode=numeric]').value === ${JSON.stringify(portText)}`,
      "the port typed",
    );
    await endWatches(till);
    await till.eval(`${section}.querySelector('.device-actions').scrollIntoView({ block: "center" }); ${twoFrames}`);
    const page = "document.querySelector('.devices-page')";
    const before = await till.eval(boxesOf(page));
    await clickOn(till, display, `[...${section}.querySelectorAll('.device-actions button')].at(-1)`, "Save");
    await waitFor(till, `${section}.innerText.includes(${JSON.stringify(words[language].saved)})`, "Saved.");
    await till.eval(twoFrames);
    compare(`the devices page ${pass}, with "Saved."`, before, await till.eval(boxesOf(page)));
    shot(`devices-saved-${pass}`);
    await waitFor(till, `${section}.querySelector('.device-status')?.innerText.trim()`, "the printer's state read", {
      timeoutMs: 30_000,
    });
    await till.eval(twoFrames);
    compare(`the devices page ${pass}, with the printer's state`, before, await till.eval(boxesOf(page)));
    // A test page to the printer that does not answer: its outcome in view by the button.
    await clickOn(till, display, `${section}.querySelector('.device-actions button')`, "Print a test page");
    const outcome = `[...${section}.querySelectorAll('[role=alert], [role=status]')].filter((e) => e.innerText.trim()).at(-1)`;
    await waitFor(till, outcome, "the test page's outcome", { timeoutMs: 30_000 });
    const seen = await till.eval(`await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const e = ${outcome}; const r = e.getBoundingClientRect(); const top = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
      return JSON.stringify({ text: e.innerText.trim().slice(0, 60), box: [r.left, r.top, r.right, r.bottom].map(Math.round), inside: r.bottom <= innerHeight && r.top >= 0, onTop: !!top && e.contains(top) });`);
    const { text, box, inside, onTop } = JSON.parse(seen);
    if (!inside || !onTop)
      failures.push(
        `the devices page ${pass}: the test page's outcome "${text}" ${JSON.stringify(box)} is ${inside ? "covered" : "outside the window"}`,
      );
    shot(`devices-test-print-${pass}`);
  });

  failures.push(...(await pressProblems(till)));
  if (failures.length > 0) throw new Error(`controls moved under the pointer:\n  ${failures.join("\n  ")}`);
  console.log(
    "ok - nothing moves under the pointer: the payment forms under a refused scan, the growing dialogs, the devices page's notices",
  );
} catch (error) {
  const moved =
    failures.length > 0 && !String(error.message).startsWith("controls moved")
      ? `\nand before that, controls moved:\n  ${failures.join("\n  ")}`
      : "";
  console.log(
    `not ok - controls stand still\n${error.stack ?? error}${moved}\n--- till stderr ---\n${till.stderr.slice(-3000)}`,
  );
  process.exitCode = 1;
} finally {
  await run.end();
}
