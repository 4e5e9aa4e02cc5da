// Scans at the real till window under a private X server, by real key presses: a till paired with
// the demo store, whose weighed products keep their PLUs as its scales print them ("00001"), sells
// its label 2100001004255 (425 g of pork) on the sale screen; then over the payment dialog a scan
// is not used, the line that says so stands clear of the dialog, and the amount keeps its selection,
// at the window's usual size and at its smallest.
//   node weighed-sale.mjs <quillmere-pos> <output folder>
import { check, pressProblems, same, sleep, startRun, waitFor, xdotool } from "./lib.mjs";

const [exe, outDir] = process.argv.slice(2);
if (!exe || !outDir) {
  console.error("usage: node weighed-sale.mjs <quillmere-pos> <output folder>");
  process.exit(2);
}

/** The first visible button or link whose text starts with `text`, focused, and a real Enter on it. */
async function press(till, display, text) {
  const focus = `(() => { const el = [...document.querySelectorAll("button, a")].find((e) => e.offsetParent && e.innerText.trim().startsWith(${JSON.stringify(text)}));
       if (!el) return null; el.focus(); return document.activeElement === el; })()`;
  await waitFor(till, focus, `a button "${text}"`);
  xdotool(display, "key", "Return");
}

// A keyboard-wedge scanner: the code's keys and Enter in one burst of one xdotool process.
const scanKeys = (display, code) => xdotool(display, "key", "--delay", "5", ...code, "Return");

// Whether an element is inside the window and on top at its centre, and its box.
const seenExpr = (
  selector,
) => `(() => { const el = document.querySelector(${JSON.stringify(selector)}); if (!el) return null;
  const r = el.getBoundingClientRect(); const top = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
  return { inside: r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth, onTop: !!top && (top === el || el.contains(top)),
    box: [r.left, r.top, r.right, r.bottom] }; })()`;

const name = "the demo store's weighed label sells, and a scan over a dialog is refused in the clear";
const run = await startRun(exe, outDir, { fixture: "weighed-store.ts", member: "cashier" });
const { till, x, shot } = run;
try {
  await press(till, x.display, "Bán hàng");
  await waitFor(till, "document.activeElement?.id === 'sale-search'", "the sale screen's search box focused");

  // The store's label for PLU 00001, 425 g: a line of 0,425 kg of pork at 165.000 a kg.
  scanKeys(x.display, "2100001004255");
  await waitFor(till, "document.querySelectorAll('.cart-line').length === 1", "the weighed label's line in the cart");
  const line = await till.eval(
    "const l = document.querySelector('.cart-line'); return [l.innerText, l.querySelector('.cart-qty').value, document.querySelector('.sale-feedback')?.innerText ?? '']",
  );
  check(line[0].includes("Thịt heo ba rọi"), `the line is the pork: ${line[0]}`);
  same(line[1], "0,425", "the line's quantity is the label's weight");
  check(!line[2].includes("PLU"), `no word of an unknown PLU: ${line[2]}`);
  same(
    (await till.eval("return document.querySelector('.cart-due-amount').innerText")).replace(/\D/g, ""),
    "70125",
    "the total is 0,425 kg at 165.000 a kg",
  );
  shot("1-weighed-line");

  // Over the payment dialog a scan is not used; the line that says so covers nothing of the dialog.
  for (const [width, height] of [
    [1280, 800],
    [1024, 600],
  ]) {
    xdotool(x.display, "search", "--onlyvisible", "--name", "^Quillmere POS$", "windowsize", "%1", width, height);
    await waitFor(till, `innerWidth === ${width} && innerHeight <= ${height}`, `the window at ${width} × ${height}`);
    xdotool(x.display, "key", "F5");
    await waitFor(till, "document.activeElement?.classList.contains('pay-amount')", "the amount field focused");
    const selection =
      "const f = document.querySelector('.pay-amount'); return [f.value, f.selectionStart, f.selectionEnd]";
    const before = await till.eval(selection);
    scanKeys(x.display, "96385074");
    await waitFor(till, "document.querySelector('.sale-scan-refused')", "the line that says the scan was not used");
    await sleep(200);
    same(await till.eval(selection), before, "the amount field keeps its value and its selection");
    const note = await till.eval(`return ${seenExpr(".sale-scan-refused")}`);
    const title = await till.eval(`return ${seenExpr("dialog.payment-dialog h2")}`);
    const dialog = await till.eval(`return ${seenExpr("dialog.payment-dialog")}`);
    same([note.inside, note.onTop], [true, true], `the line is in the window and on top at ${width} × ${height}`);
    same(
      [title.inside, title.onTop],
      [true, true],
      `the dialog's title is in view and uncovered at ${width} × ${height}`,
    );
    check(
      note.box[3] <= dialog.box[1] || note.box[1] >= dialog.box[3],
      `the line stands clear of the dialog at ${width} × ${height}: ${JSON.stringify([note.box, dialog.box])}`,
    );
    shot(`2-scan-over-payment-${width}`);
    xdotool(x.display, "key", "Escape");
    await waitFor(
      till,
      "!document.querySelector('dialog[open]') && document.activeElement?.id === 'sale-search'",
      "the payment dialog closed",
    );
    await waitFor(till, "!document.querySelector('.sale-scan-refused')", "the line gone", { timeoutMs: 15_000 });
  }
  const faults = await pressProblems(till);
  if (faults.length > 0) throw new Error(`what moved under the pointer or was cut:\n  ${faults.join("\n  ")}`);
  console.log(`ok - ${name}`);
} catch (error) {
  console.log(`not ok - ${name}\n${error.stack ?? error}\n--- till stderr ---\n${till.stderr.slice(-4000)}`);
  process.exitCode = 1;
} finally {
  await run.end();
}
