// The cash, sales and customers pages in the real till window at its smallest size (1024 × 600) and
// its usual one (1280 × 800), in both languages, by real key presses and clicks: nothing the cashier
// may press moves when an outcome shows, the outcome shows in view by the control that caused it,
// and each page's main actions are in view. On the cash page a cash-out leaves the right column's
// buttons where they stood, and choosing to type the total takes the typing into the total field;
// on the sales page the actions of a sale of three lines and of one with a return are in view, and
// "Cancel sale" on the sale with a return shows its refusal beside it without moving a control or
// scrolling the detail; on the customers page the search box's focus ring and the points card are
// whole, the payment method and the take-payment button are in view, and a payment's done notice
// shows whole by them without moving them. One till start; the window is resized between passes;
// every pass is walked and what failed is told together at the end.
//   node steady-pages.mjs <quillmere-pos> <output folder>
import { join } from "node:path";
import {
  demoOwner,
  endWatches,
  otherLanguage,
  post,
  pressesIn,
  pressProblems,
  resizeWindow,
  screenshotX,
  seenInWindow,
  startRun,
  switchLanguage,
  waitFor,
  xdotool,
} from "./lib.mjs";

const [exe, outDir] = process.argv.slice(2);
if (!exe || !outDir) {
  console.error("usage: node steady-pages.mjs <quillmere-pos> <output folder>");
  process.exit(2);
}

const small = [1024, 600];
const usual = [1280, 800];
// The demo store's customer who owes 150,000.
const debtor = "Cô Mai";
const words = {
  vi: {
    putIn: "Nộp tiền vào ngăn kéo",
    takeOut: "Rút tiền khỏi ngăn kéo",
    goSell: "Đi tới bán hàng",
    close: "Đóng ca",
    total: "Nhập tổng số",
    reprint: "In lại hóa đơn",
    return: "Trả hàng",
    cancel: "Hủy đơn",
    all: "Tất cả",
    hasReturns: "Đơn này đã có phiếu trả hàng nên không hủy được.",
    methods: ["Tiền mặt", "Chuyển khoản", "Thẻ / khác"],
    took: "Đã thu",
    payAll: "Trả hết",
  },
  en: {
    putIn: "Put money into the drawer",
    takeOut: "Take money out of the drawer",
    goSell: "Go to sales",
    close: "Close shift",
    total: "Type the total",
    reprint: "Print the receipt again",
    return: "Return goods",
    cancel: "Cancel sale",
    all: "All",
    hasReturns: "Goods were taken back from this sale, so it cannot be cancelled.",
    methods: ["Cash", "Transfer", "Card / other"],
    took: "Took",
    payAll: "Pay all",
  },
};

const run = await startRun(exe, outDir, { size: small });
const { till, x, fbdir, store } = run;
const owner = demoOwner;
const key = (...keys) => xdotool(x.display, "key", ...keys);
const type = (text) => xdotool(x.display, "type", "--delay", "120", text);
const window = () => ["search", "--onlyvisible", "--name", "^Quillmere POS$"];

let size = small;
let language = "vi";
let shots = 0;
const problems = [];
const pass = () => `${language} ${size.join("×")}`;
const problem = (screen, text) => problems.push(`${screen} (${pass()}): ${text}`);

async function resize(to) {
  await resizeWindow(till, x.display, ...to);
  size = to;
  pressesIn(pass());
}

async function nextLanguage() {
  language = await switchLanguage(till, x.display, otherLanguage(language));
  pressesIn(pass());
}

/** `check` in this language at this size, in the other language, then at the other size in both. */
async function everyPass(check) {
  // A pass that cannot go on is told with the others; the next pass starts afresh.
  const walk = () => check().catch((error) => problem(check.name, error.message.split("\n")[0]));
  await walk();
  await nextLanguage();
  await walk();
  await resize(size === small ? usual : small);
  await walk();
  await nextLanguage();
  await walk();
}

const click = run.click;
const shot = (screen) => {
  shots += 1;
  const name = `${String(shots).padStart(2, "0")}-${screen.replaceAll(" ", "-")}-${language}-${size.join("x")}.png`;
  screenshotX(fbdir, join(outDir, name));
};

/** A problem for each named element the cashier cannot see whole and reach; their boxes. */
async function inView(screen, elements) {
  const seen = await seenInWindow(till, elements);
  for (const [name, { seen: answer }] of Object.entries(seen))
    if (answer !== "ok") problem(screen, `${name}: ${answer}`);
  return Object.fromEntries(Object.entries(seen).map(([name, { box }]) => [name, box]));
}

/**
 * A problem for each element whose box is not the one it had before; of those named in `relabelled`,
 * whose label changes by itself, only the right edge may differ.
 */
function unmoved(screen, before, after, when, relabelled = []) {
  const kept = (name, box) => (box && relabelled.includes(name) ? [box[0], box[1], box[3]] : box);
  for (const [name, box] of Object.entries(before))
    if (JSON.stringify(kept(name, box)) !== JSON.stringify(kept(name, after[name])))
      problem(screen, `${name} moved ${when}: ${JSON.stringify(box)} → ${JSON.stringify(after[name])}`);
}

const byText = (scope, text) =>
  `[...document.querySelectorAll(${JSON.stringify(scope)})].find((b) => b.innerText.trim() === ${JSON.stringify(text)})`;
const startingWith = (scope, text) =>
  `[...document.querySelectorAll(${JSON.stringify(scope)})].find((b) => b.innerText.trim().startsWith(${JSON.stringify(text)}))`;
/** How far each box that scrolls around an element has scrolled. */
const scrolls = (finder) => `(() => { const out = []; for (let e = (${finder})?.parentElement; e; e = e.parentElement)
  if (e.scrollHeight > e.clientHeight + 1) out.push(Math.round(e.scrollTop)); return JSON.stringify(out); })()`;
/** The wheel turned over an element's middle until what scrolls around it reaches its end. */
async function wheelToEnd(finder) {
  const at = await till.eval(
    `const r = (${finder}).getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + Math.min(r.height / 2, 40))];`,
  );
  await endWatches(till);
  xdotool(x.display, ...window(), "mousemove", "--window", "%1", at[0], at[1], "click", "--repeat", 15, 5);
  // The box that scrolls around it at its end (the turns go to the innermost first); what the
  // cashier then sees is measured by the caller.
  await waitFor(
    till,
    `(() => { for (let e = (${finder})?.parentElement; e; e = e.parentElement)
       if (e.scrollHeight > e.clientHeight + 1) return e.scrollTop + e.clientHeight >= e.scrollHeight - 1; return true; })()`,
    "the wheel at the end of what scrolls",
    { timeoutMs: 3000 },
  ).catch(() => null);
}

// Two sales of today, written as the till leaves them: three lines each, the second to a customer.
async function seedSales() {
  const products = await till.eval(
    post("db_query", {
      sql: "SELECT id, display_name AS name, selling_price AS price FROM store_products WHERE track_inventory = 1 ORDER BY n LIMIT 3",
      params: [],
    }),
  );
  const rows = products.ok.rows ?? products.ok;
  const statements = [];
  const now = new Date().toISOString();
  for (const [k, id] of ["steady-a", "steady-b"].entries()) {
    const lines = rows.map((p, i) => ({ ...p, quantity: i === 0 ? 3 : 1 }));
    const total = lines.reduce((sum, l) => sum + Number(l.price) * l.quantity, 0);
    statements.push({
      sql: `INSERT INTO sales_orders (id, order_no, branch_id, customer_id, customer_name, cashier_member_id,
              cashier_name, channel, status, subtotal, total, paid_total, created_at)
            VALUES (?1, ?2, ?3, ?4, ?5, 'm-owner', ?6, 'POS', 'COMPLETED', ?7, ?7, ?7, ?8)`,
      params: [
        id,
        `HD-Q01-${id.toUpperCase()}-00000${k + 1}`,
        store.branch.id,
        k === 1 ? "c-001" : null,
        k === 1 ? "Chị Lan bán xôi" : null,
        owner.name,
        total,
        now,
      ],
    });
    lines.forEach((l, i) =>
      statements.push({
        sql: `INSERT INTO sales_order_items (id, order_id, line_no, store_product_id, product_name, unit_name,
                quantity_milli, base_quantity_milli, unit_price, line_total) VALUES (?1, ?2, ?3, ?4, ?5, 'gói', ?6, ?6, ?7, ?8)`,
        params: [
          `${id}-l${i + 1}`,
          id,
          i + 1,
          l.id,
          l.name,
          l.quantity * 1000,
          Number(l.price),
          Number(l.price) * l.quantity,
        ],
      }),
    );
    statements.push({
      sql: "INSERT INTO payments (id, order_id, method, amount, created_at) VALUES (?1, ?2, 'CASH', ?3, ?4)",
      params: [`${id}-p1`, id, total, now],
    });
  }
  const written = await till.eval(post("db_transaction", { statements }));
  if (written.err) throw new Error(`the sales are not written: ${written.err}`);
}

// ---- The cash page -------------------------------------------------------------------------------
const cashButtons = () => ({
  [words[language].putIn]: byText(".cash-page button", words[language].putIn),
  [words[language].takeOut]: byText(".cash-page button", words[language].takeOut),
  [words[language].goSell]: byText(".cash-page button", words[language].goSell),
  [words[language].close]: byText(".cash-page button", words[language].close),
});

async function cashPage() {
  // Scrolled to the end of the figure, as the cashier would to read it at the smallest window.
  await wheelToEnd("document.querySelector('.cash-open .cash-card')");
  const before = await inView("cash page", cashButtons());
  shot("cash before");
  const moves = await till.eval("return document.querySelectorAll('.cash-moves li').length");
  await click(byText(".cash-page button", words[language].takeOut), "take money out");
  await waitFor(till, "document.activeElement?.closest('dialog.cash-move-dialog')", "the cash-out dialog focused");
  type("20000");
  key("Tab");
  type("Bank");
  key("Return");
  await waitFor(
    till,
    `!document.querySelector('dialog.cash-move-dialog') && document.querySelectorAll('.cash-moves li').length === ${moves + 1}`,
    "the cash-out in the list",
  );
  unmoved("cash page", before, await inView("cash page", cashButtons()), "after a cash-out");
  shot("cash after a cash-out");

  // Choosing to type the total takes the next keys into the total field.
  await click(byText(".cash-page button", words[language].close), "close shift");
  await waitFor(till, "document.querySelector('dialog.close-shift-dialog[open]')", "the close-shift dialog");
  await click(byText("dialog.close-shift-dialog .close-mode label", words[language].total), "type the total");
  const total = "document.querySelector('dialog.close-shift-dialog input[inputmode]')";
  const focused = await waitFor(till, `${total} && document.activeElement === ${total}`, "the total field focused", {
    timeoutMs: 5000,
  }).catch(() => null);
  if (!focused) problem("close shift", "choosing to type the total did not take the focus to the total field");
  type("123");
  const typed = await waitFor(
    till,
    "document.querySelector('dialog.close-shift-dialog .close-mode input:checked') && document.querySelector('dialog.close-shift-dialog input[inputmode]')?.value.replace(/\\D/g, '') === '123'",
    "the total typed into its field",
    { timeoutMs: 5000 },
  ).catch(() => null);
  if (!typed) problem("close shift", "the total typed after choosing to type the total did not reach its field");
  key("Escape");
  await waitFor(till, "!document.querySelector('dialog.close-shift-dialog')", "the close-shift dialog closed");
}

// ---- The sales page ------------------------------------------------------------------------------
const detailButton = (text) => byText(".orders-detail-pane button", text);
const detailActions = () => ({
  [words[language].reprint]: detailButton(words[language].reprint),
  [words[language].cancel]: detailButton(words[language].cancel),
});
/** Every control of the page by its text (a second of the same text numbered), or its kind. */
const pageControls = `(() => { const named = {}; for (const b of document.querySelectorAll('.orders-page :is(button, input, select)')) {
  const text = (b.innerText || b.getAttribute('aria-label') || b.placeholder || b.type).trim(); let name = text;
  for (let n = 2; name in named; n++) name = text + " " + n; named[name] = b; } return named; })()`;
let returned = false;

async function choose(orderId) {
  await click(
    `[...document.querySelectorAll('.orders-row')].find((r) => r.innerText.includes(${JSON.stringify(orderId)}))`,
    `the sale ${orderId}`,
  );
  await waitFor(
    till,
    `document.querySelector('.order-detail h2')?.innerText.includes(${JSON.stringify(orderId)}) && document.querySelectorAll('.order-lines tbody tr').length === 3`,
    `the sale ${orderId} shown`,
  );
}

async function ordersPage() {
  await choose("STEADY-A");
  await inView("sale of three lines", {
    ...detailActions(),
    [words[language].return]: detailButton(words[language].return),
  });
  shot("sale of three lines");
  // Printed again (no printer is set up): what the press brought is in view, and nothing came under the pointer.
  await click(detailButton(words[language].reprint), "print the receipt again");
  const reprinted =
    "[...document.querySelectorAll('.orders-page [role=status], .orders-page [role=alert]')].find((e) => e.innerText.trim())";
  const told = await waitFor(till, reprinted, "the reprint's outcome", { timeoutMs: 15_000 }).catch(() => null);
  if (!told) problem("reprint", "printing the receipt again told nothing");
  else await inView("reprint", { "the reprint's outcome": reprinted });
  shot("reprint");

  await choose("STEADY-B");
  if (!returned) {
    // Half of the first line taken back, through the return dialog.
    await click(detailButton(words[language].return), "return goods");
    await waitFor(till, "document.querySelector('dialog.return-dialog[open]')", "the return dialog");
    await click(startingWith("dialog.return-dialog button", words[language].all), "all of the first line");
    await click(
      "document.querySelector('dialog.return-dialog .dialog-actions button:last-child:not(:disabled)')",
      "confirm the return",
    );
    await waitFor(till, "!document.querySelector('dialog.return-dialog')", "the return dialog closed");
    await waitFor(till, "document.querySelector('.order-returns li')", "the return in the sale's list");
    returned = true;
    await inView("sale after its return", {
      ...detailActions(),
      [words[language].return]: detailButton(words[language].return),
      "the return's notice": "document.querySelector('.orders-notice')",
    });
    shot("sale after its return");
  } else {
    await inView("sale with a return", {
      ...detailActions(),
      [words[language].return]: detailButton(words[language].return),
    });
  }

  // Scrolled as far as it goes, as the cashier would to reach the buttons, then "Cancel sale".
  await wheelToEnd("document.querySelector('.order-detail')");
  const cancel = detailButton(words[language].cancel);
  const scrolled = await till.eval(`return ${scrolls(cancel)}`);
  // Every control of the page, as the cashier sees it before and after.
  const controls = Object.fromEntries(
    (await till.eval(`return Object.keys(${pageControls})`)).map((name) => [
      name,
      `${pageControls}[${JSON.stringify(name)}]`,
    ]),
  );
  const before = await seenInWindow(till, controls);
  await click(cancel, "cancel sale");
  const refusal = `[...document.querySelectorAll('.orders-page [role=alert], .orders-page [role=status]')].find((e) => e.innerText.includes(${JSON.stringify(words[language].hasReturns)}))`;
  await waitFor(till, refusal, "the refusal to cancel a sale with a return");
  const after = await seenInWindow(till, controls);
  const boxes = (seen) => Object.fromEntries(Object.entries(seen).map(([name, { box }]) => [name, box]));
  unmoved("cancel refused", boxes(before), boxes(after), "when the refusal showed");
  for (const [name, { seen }] of Object.entries(after))
    if (before[name]?.seen === "ok" && seen !== "ok") problem("cancel refused", `${name} no longer seen: ${seen}`);
  const { "the refusal": refusalBox } = await inView("cancel refused", { "the refusal": refusal });
  const cancelBox = after[words[language].cancel]?.box;
  const again = await till.eval(`return ${scrolls(cancel)}`);
  if (again !== scrolled) problem("cancel refused", `the detail scrolled from ${scrolled} to ${again}`);
  if (
    cancelBox &&
    refusalBox &&
    Math.min(Math.abs(refusalBox[1] - cancelBox[3]), Math.abs(cancelBox[1] - refusalBox[3])) > 48
  )
    problem(
      "cancel refused",
      `the refusal ${JSON.stringify(refusalBox)} stands away from the button ${JSON.stringify(cancelBox)}`,
    );
  shot("cancel refused");
}

// ---- The customers page --------------------------------------------------------------------------
const collectControls = () => ({
  "the amount field": "document.querySelector('.customer-amount input')",
  ...Object.fromEntries(words[language].methods.map((m) => [m, byText(".customers-page button", m)])),
  "the take-payment button": "document.querySelector('.customers-page button[type=submit]')",
});
let payments = 0;

async function customersPage() {
  // The search box's focus ring whole: inside what clips it.
  await click("document.querySelector('.customers-search')", "the search box");
  const ring = await till.eval(
    `const box = document.querySelector('.customers-search'); const s = getComputedStyle(box);
     const out = s.outlineStyle === 'none' ? 0 : parseFloat(s.outlineWidth) + parseFloat(s.outlineOffset);
     const r = box.getBoundingClientRect(); const clips = [];
     for (let e = box.parentElement; e; e = e.parentElement) if (getComputedStyle(e).overflow !== 'visible') clips.push(e);
     const bad = clips.map((c) => { const b = c.getBoundingClientRect(); const l = b.left + c.clientLeft, t = b.top + c.clientTop;
       return r.left - out < l - 0.5 || r.top - out < t - 0.5 || r.right + out > l + c.clientWidth + 0.5 ? c.className : null; }).filter(Boolean);
     return JSON.stringify({ focused: document.activeElement === box, out, bad, box: [r.left, r.top, r.right].map(Math.round),
       clips: clips.map((c) => { const b = c.getBoundingClientRect(); return [b.left, b.top, b.right].map(Math.round); }) });`,
  );
  const { focused, out, bad } = JSON.parse(ring);
  if (!focused || out <= 0) problem("customers page", `the search box shows no focus ring (${ring})`);
  if (bad.length > 0)
    problem("customers page", `the search box's focus ring is clipped by ${bad.join(", ")} (${ring})`);

  await click(byText(".customer-row-name", debtor), debtor);
  await waitFor(
    till,
    `document.querySelector('.customer-head h2')?.innerText === ${JSON.stringify(debtor)}`,
    "the debtor chosen",
  );
  // The points card whole: left of the pane's scroll bar, where the pane shows its content.
  const card = await till.eval(
    `const pane = document.querySelector('.customers-detail-pane'); const tile = [...document.querySelectorAll('.customer-tile')].at(-1);
     const p = pane.getBoundingClientRect(), r = tile.getBoundingClientRect();
     const bar = pane.scrollHeight > pane.clientHeight ? Math.max(pane.offsetWidth - pane.clientWidth, 12) : 0;
     return JSON.stringify({ right: Math.round(r.right), free: Math.round(p.left + pane.clientLeft + pane.clientWidth - (pane.offsetWidth - pane.clientWidth > 0 ? 0 : bar)) });`,
  );
  const { right, free } = JSON.parse(card);
  if (right > free) problem("customers page", `the points card ends at ${right}, under the scroll bar from ${free}`);

  await click("document.querySelector('.customer-amount input')", "the amount field");
  type("10000");
  await waitFor(
    till,
    "document.querySelector('.customers-page button[type=submit]')?.innerText.includes('10')",
    "the amount on the take-payment button",
  );
  const before = await inView("take a payment", collectControls());
  shot("customer chosen");
  // Where they are out of view, the cashier scrolls to them.
  if (Object.values(before).some((box) => !box || box[3] > size[1]))
    await wheelToEnd("document.querySelector('.customer-collect')");
  const typed = await inView("take a payment", collectControls());
  // What the cashier may press next stays where it stood: the amount field and "Pay all".
  await run.click("document.querySelector('.customers-page button[type=submit]')", "take the payment", {
    guard: {
      "the amount field": "document.querySelector('.customer-amount input')",
      [words[language].payAll]: "document.querySelector('.customer-amount button')",
    },
  });
  payments += 1;
  const notice = "document.querySelector('.customer-done')";
  await waitFor(
    till,
    `${notice}?.innerText.includes(${JSON.stringify(words[language].took)}) && ${notice}.querySelector('button')`,
    `payment ${payments} done, its slip's outcome shown`,
  );
  // The way to pay, the button and the notice itself stay in view and do not move; the amount field
  // above them may scroll with its pane, but the notice does not cover it.
  const after = await inView("payment done", {
    ...collectControls(),
    "the done notice": notice,
    "the reprint button": `${notice}.querySelector('button')`,
  });
  const paying = Object.fromEntries(Object.entries(typed).filter(([name]) => name !== "the amount field"));
  unmoved("payment done", paying, after, "when the payment's notice showed", ["the take-payment button"]);
  shot("payment done");
}

try {
  pressesIn(pass());
  await seedSales();

  key("F6");
  await waitFor(till, "document.activeElement?.closest('.cash-open-form')", "the opening cash focused");
  type("500000");
  key("Return");
  await waitFor(till, "document.querySelector('.cash-open .cash-figure')", "the shift open with its figure");
  await everyPass(cashPage);

  // The return is taken at the smallest window, where its notice has the least room.
  await resize(small);
  await click("document.querySelectorAll('.main-nav .nav-item')[5]", "the sales page's button");
  await waitFor(till, "document.querySelectorAll('.orders-row').length >= 2", "the two sales listed");
  await everyPass(ordersPage);

  await click("document.querySelectorAll('.main-nav .nav-item')[3]", "the customers page's button");
  await waitFor(till, `${byText(".customer-row-name", debtor)}`, "the debtor listed");
  await everyPass(customersPage);

  problems.push(...(await pressProblems(till)));
  if (problems.length > 0) throw new Error(`what moved or is out of the cashier's view:\n  ${problems.join("\n  ")}`);
  console.log(
    "ok - the cash, sales and customers pages keep their controls still and their actions and outcomes in view at both sizes in both languages",
  );
} catch (error) {
  console.log(`not ok - the steady pages\n${error.stack ?? error}\n--- till stderr ---\n${till.stderr.slice(-3000)}`);
  process.exitCode = 1;
} finally {
  await run.end();
}
