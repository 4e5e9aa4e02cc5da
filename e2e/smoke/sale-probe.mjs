// One sale driven inside the page: the code as a scanner's keys into the search box, F5, Enter on
// the amount (the exact sum in cash), then Finish. Installed once, so each sale's probe is a short
// call rather than a new script for the web process to compile. A frame counts as painted when a
// timer set in it runs, right after its rendering update: a message port would not do, since in
// this web view its messages pass through the host process.
export const installSale = `
  const reactMs = 100;
  // A wait that ends stops its timer too, so the probe keeps no observer or timer of its own per sale.
  const until = (test, ms) => new Promise((resolve) => {
    if (test()) return resolve(true);
    let timer;
    const watch = new MutationObserver(() => { if (test()) { watch.disconnect(); clearTimeout(timer); resolve(true); } });
    watch.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    if (ms) timer = setTimeout(() => { watch.disconnect(); resolve(test()); }, ms);
  });
  const painted = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0)));
  // A cashier presses what the screen shows, a moment after it shows it: the frame painted and
  // the quickest reaction after it (a person takes longer), so a press does not land in the
  // middle of the frame that brings its own button.
  const seen = async () => {
    await painted();
    await new Promise((resolve) => setTimeout(resolve, reactMs));
  };
  const key = (target, key) => target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
  // A key the page lets through types its character through the engine's editing, as a real key
  // does (its input event included): a burst that a pause of the page (a garbage collection)
  // splits into typing still ends in the box, where Enter looks it up. Setting the value instead
  // would repaint the whole window in the web view, which no real key does.
  const type = (box, ch) => {
    if (!key(box, ch)) return;
    document.execCommand("insertText", false, ch);
  };
  const lines = () => document.querySelectorAll(".cart-line").length;
  window.__qposSale = async (code) => {
    const box = document.querySelector("#sale-search");
    const stamps = [];
    const step = (name) => {
      window.__qposSaleStep = name;
      stamps.push([performance.timeOrigin + performance.now(), name]);
    };
    step("the search box");
    await until(() => document.activeElement === box && !document.querySelector("dialog[open]"));
    await seen();
    for (const ch of code) type(box, ch);
    const scanAt = performance.now();
    step("Enter");
    key(box, "Enter");
    step("the scanned line");
    // A scan that brings no line in 5 s is given up, with what the page said, and sold again.
    if (!(await until(() => lines() === 1, 5000))) {
      const said = document.querySelector(".sale-feedback")?.innerText ?? "";
      box.value = "";
      box.dispatchEvent(new Event("input", { bubbles: true }));
      return { lostScan: said, box: box.value };
    }
    const lineAt = performance.now();
    const line = document.querySelector(".cart-line").getBoundingClientRect();
    step("the line's frame");
    const linePainted = await painted();
    key(window, "F5");
    step("the payment dialog");
    await until(() => document.activeElement?.classList.contains("pay-amount"));
    await seen();
    key(document.activeElement, "Enter");
    step("the finish button");
    const finish = () => document.querySelector(".pay-finish");
    await until(() => finish() && !finish().disabled && document.activeElement === finish());
    await seen();
    const finishAt = performance.now();
    finish().click();
    step("the cart emptied");
    // The probe's scripts run beside the page's, not in them: the cart emptied, which the page does
    // right after the reply to the sale's transaction, marks the sale durable (an upper bound).
    await until(() => lines() === 0);
    const emptiedAt = performance.now();
    step("the emptied frame");
    const emptiedPainted = await painted();
    step("the dialog closed");
    await until(() => !document.querySelector("dialog[open]"));
    return {
      scanLine: lineAt - scanAt,
      enterAt: performance.timeOrigin + scanAt,
      lineBox: [line.x, line.y, line.width, line.height],
      scan: linePainted - scanAt,
      durable: emptiedAt - finishAt,
      ready: emptiedPainted - finishAt,
      finishAt: performance.timeOrigin + finishAt,
      stamps,
    };
  };
  return true;`;
