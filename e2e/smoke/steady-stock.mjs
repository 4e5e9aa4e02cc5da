// The stock pages hold still and keep their main action in view, in the real till window at its
// smallest size (1024 × 600) and its usual one (1280 × 800), in both languages, by real key presses
// and clicks: on the receiving draft of two lines, an expiry date typed without a lot number brings
// the line's error and taking it away sends it off, and no control of the page moves before, while
// and after it shows; the last line and "Finish receiving" are in view and not covered, as are
// "Finish stocktake" with two products counted, and "Print N labels" with the label scanned. One
// till start; the window is resized between passes. What failed is told together at the end.
//   node steady-stock.mjs <quillmere-pos> <output folder>
import { join } from "node:path";
import {
  controlBoxes,
  inViewAnswers,
  otherLanguage,
  pressesIn,
  pressProblems,
  resizeWindow,
  screenshotX,
  startRun,
  switchLanguage,
  waitFor,
  xdotool,
  endWatches,
} from "./lib.mjs";

const [exe, outDir] = process.argv.slice(2);
if (!exe || !outDir) {
  console.error("usage: node steady-stock.mjs <quillmere-pos> <output folder>");
  process.exit(2);
}

const small = [1024, 600];
const usual = [1280, 800];
const words = {
  vi: { startCount: "Bắt đầu kiểm kê" },
  en: { startCount: "Start counting" },
};
// Two of the demo store's goods, by their shelf codes.
const goods = ["8931000000016", "8931000000023"];

const run = await startRun(exe, outDir, { size: small });
const { till, x, fbdir } = run;
const key = (...keys) => xdotool(x.display, "key", ...keys);
const type = (text) => xdotool(x.display, "type", "--delay", "120", text);
const scan = (code) => xdotool(x.display, "key", "--delay", "5", ...code, "Return");
const click = run.click;

let size = small;
let language = "vi";
let shots = 0;
const problems = [];
const pass = () => `${language} ${size.join("×")}`;

async function resize(to) {
  await resizeWindow(till, x.display, ...to);
  size = to;
  pressesIn(pass());
}

async function nextLanguage() {
  language = await switchLanguage(till, x.display, otherLanguage(language));
  pressesIn(pass());
}

/** `check` in this language and size, in the other language, then at the other size in both. */
async function everyPass(check) {
  // A pass that cannot go on is told with the others; the next pass starts afresh.
  const walk = () =>
    check().catch((error) => problems.push(`${check.name} (${pass()}): ${error.message.split("\n")[0]}`));
  await walk();
  await nextLanguage();
  await walk();
  await resize(size === small ? usual : small);
  await walk();
  await nextLanguage();
  await walk();
}

function shot(screen) {
  shots += 1;
  const name = `${String(shots).padStart(2, "0")}-${screen.replaceAll(" ", "-")}-${language}-${size.join("x")}.png`;
  screenshotX(fbdir, join(outDir, name));
}

async function inView(screen, elements) {
  for (const [name, answer] of Object.entries(await inViewAnswers(till, elements)))
    if (answer !== "ok") problems.push(`${screen} (${pass()}): ${name}: ${answer}`);
  shot(screen);
}

/** Each control's box now against `before`: a problem for each that moved or came or went. */
async function unmoved(screen, before, when) {
  const now = await controlBoxes(till, ".stock-page");
  const moved = now.filter((box, i) => box !== before[i]);
  if (moved.length > 0 || now.length !== before.length)
    problems.push(
      `${screen} (${pass()}): ${when}, ${moved.length} of ${now.length} controls moved: ${moved.slice(0, 3).join(" | ")}`,
    );
}

/** Text typed into the focused field at a person's pace, again when keys went missing under load. */
async function typeInto(text) {
  for (let attempt = 1; ; attempt++) {
    type(text);
    const typed = await waitFor(till, `document.activeElement?.value === ${JSON.stringify(text)}`, `"${text}" typed`, {
      timeoutMs: 5000,
    }).catch((error) => (attempt < 3 ? null : Promise.reject(error)));
    if (typed) return;
    key("ctrl+a", "BackSpace");
  }
}

/** A scan, again when the burst was lost under load, until `done` holds. */
async function scanUntil(code, done, what) {
  for (let attempt = 1; ; attempt++) {
    scan(code);
    const ok = await waitFor(till, done, what, { timeoutMs: 8000 }).catch((error) =>
      attempt < 3 ? null : Promise.reject(error),
    );
    if (ok) return;
  }
}

/** A tab of the stock menu, clicked with the page scrolled back to its top, where the menu is. */
async function tab(path, what) {
  await endWatches(till);
  await till.eval("document.querySelector('.page-area').scrollTo(0, 0); return true;");
  await click(`document.querySelector('.stock-tab[href$="${path}"]')`, what);
}

const lastLine = "document.querySelector('.stock-line.last')";
const lineError = `(${lastLine}?.querySelector('.stock-problems')?.innerText ?? "").trim()`;

async function receiving() {
  const screen = "receiving";
  await inView(screen, {
    "the last line's quantity": `${lastLine}?.querySelector('.stock-qty')`,
    "the last line's expiry date": `${lastLine}?.querySelector('.stock-expiry')`,
    Discard: "document.querySelector('.stock-foot .stock-secondary')",
    "Finish receiving": "document.querySelector('.stock-foot .stock-primary')",
  });
  // Where the expiry date is out of sight (noted above), brought into view first: stillness is checked apart.
  await endWatches(till);
  await till.eval(`${lastLine}.querySelector('.stock-expiry').scrollIntoView({ block: "nearest" }); return true;`);
  const before = await controlBoxes(till, ".stock-page");
  await click(`${lastLine}?.querySelector('.stock-expiry')`, "the last line's expiry date");
  await waitFor(till, "document.activeElement?.classList.contains('stock-expiry')", "the expiry date focused");
  await typeInto("29/02/2028");
  await waitFor(till, `${lineError} !== ""`, "the line's error");
  await unmoved(screen, before, "while the line's error shows");
  shot(`${screen} line error`);
  key("ctrl+a", "BackSpace");
  await waitFor(till, `${lineError} === ""`, "the line's error gone");
  await unmoved(screen, before, "after the line's error went");
}

const saveButton = "document.querySelector('.stock-foot .stock-primary:not(:disabled)')";
const savedNotice = "document.querySelector('.stock-saved')";

/**
 * A draft of one line saved by a real click on its main button: nothing of the page comes under
 * the pointer (a new document's Void first of all), and the notice that says it is saved is whole.
 */
async function saveOneLine(screen, fill) {
  await click("document.querySelector('.stock-search')", "the search box");
  await scanUntil(goods[0], "document.querySelectorAll('.stock-line').length === 1", `the line of ${screen}`);
  await fill();
  await waitFor(till, saveButton, `${screen}'s main button enabled`, { timeoutMs: 10_000 });
  shot(`${screen} before saving`);
  const before = await till.eval(`return document.querySelectorAll('.stock-doc').length`);
  await click(saveButton, `${screen}'s main button`);
  await waitFor(
    till,
    `${savedNotice} && document.querySelectorAll('.stock-doc').length > ${before}`,
    `${screen} saved`,
  );
  shot(`${screen} saved`);
  // Held until the watch is over, so the next pass's keys are not its outcome.
  await pressWatchOver();
}

const pressWatchOver = () =>
  waitFor(till, "!window.__press?.going()", "the watch over the press over", { timeoutMs: 10_000 });

async function receivingSaved() {
  await saveOneLine("receiving", async () => {
    await click(`${lastLine}?.querySelector('.stock-qty')`, "the line's quantity");
    key("ctrl+a");
    await typeInto("2");
  });
}

async function adjustmentSaved() {
  await saveOneLine("adjustment", async () => {
    await click(`${lastLine}?.querySelector('.stock-qty')`, "the line's quantity");
    key("ctrl+a");
    await typeInto("1");
    // The reason is asked for: its field and its ready reasons must be reachable above the foot.
    await inView("adjustment reason", {
      "the reason field":
        "document.querySelector('.stock-draft .stock-quick').previousElementSibling.querySelector('input')",
      "a ready reason": "document.querySelector('.stock-quick button')",
    });
    await click("document.querySelector('.stock-quick button')", "a ready reason");
  });
}

async function stocktake() {
  await inView("stocktake", {
    "the newest line's count": "document.querySelector('.stock-line .stock-qty')",
    "Finish stocktake": "document.querySelector('.stock-foot .stock-primary')",
  });
  // Finishing asks first: the question's own buttons may not come under the pointer. Not answered.
  await click("document.querySelector('.stock-foot .stock-primary:not(:disabled)')", "Finish stocktake");
  await waitFor(till, "document.querySelector('dialog.stock-confirm-dialog')", "the finish's question");
  shot("stocktake finish asked");
  key("Escape");
  await waitFor(till, "!document.querySelector('dialog.stock-confirm-dialog')", "the question closed");
}

async function labels() {
  await inView("labels", {
    "the label's copies": "document.querySelector('.labels-entry-chosen .labels-copies input')",
    "Print N labels": "document.querySelector('.labels-print')",
  });
}

try {
  pressesIn(pass());
  // Receiving: two goods on the draft.
  await click("document.querySelectorAll('.main-nav .nav-item')[4]", "the stock page's button");
  await tab("/inventory/receive", "the receiving tab");
  await waitFor(till, "document.activeElement?.classList.contains('stock-search')", "the receiving search focused");
  await scanUntil(goods[0], "document.querySelectorAll('.stock-line').length === 1", "the first line");
  await scanUntil(goods[1], "document.querySelectorAll('.stock-line').length === 2", "the second line");
  await everyPass(receiving);
  // Received: the draft emptied of its two lines by Discard, then a line of one product each pass.
  await click("document.querySelector('.stock-foot .stock-secondary')", "Discard");
  await waitFor(till, "document.querySelectorAll('.stock-line').length === 0", "the draft emptied");
  await everyPass(receivingSaved);

  // An adjustment of one line, saved each pass.
  await tab("/inventory/adjust", "the adjustment tab");
  await waitFor(till, "document.activeElement?.classList.contains('stock-search')", "the adjustment search focused");
  await everyPass(adjustmentSaved);

  // A stocktake with two products counted.
  await tab("/inventory/stocktake", "the stocktake tab");
  await click(
    `[...document.querySelectorAll('.stock-start button')].find((b) => b.innerText.trim() === ${JSON.stringify(words[language].startCount)})`,
    "Start counting",
  );
  await waitFor(till, "document.activeElement?.classList.contains('stock-search')", "the stocktake search focused");
  await scanUntil(goods[0], "document.querySelectorAll('.stock-line').length === 1", "the first count");
  await scanUntil(goods[1], "document.querySelectorAll('.stock-line').length === 2", "the second count");
  await everyPass(stocktake);

  // One label on the list, its preview drawn.
  await tab("/inventory/labels", "the labels tab");
  await waitFor(till, "document.activeElement?.classList.contains('labels-search')", "the labels search focused");
  await scanUntil(goods[0], "document.querySelector('.labels-preview canvas')", "the label's preview");
  await everyPass(labels);

  problems.push(...(await pressProblems(till)));
  if (problems.length > 0) throw new Error(`what moves or is out of reach:\n  ${problems.join("\n  ")}`);
  console.log(
    "ok - receiving holds still under a line's error; its last line, Finish receiving, Finish stocktake and Print N labels in view at both sizes in both languages",
  );
} catch (error) {
  console.log(`not ok - the stock pages\n${error.stack ?? error}\n--- till stderr ---\n${till.stderr.slice(-3000)}`);
  process.exitCode = 1;
} finally {
  await run.end();
}
