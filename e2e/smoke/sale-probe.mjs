// One sale driven inside the page: the code as a scanner's keys into the search box, F5, Enter on
// the amount (the exact sum in cash), then Finish. Installed once, so each sale's probe is a short
// call rather than a new script for the web process to compile. A frame counts as painted when a
// timer set in it runs, right after its rendering update: a message port would not do, since in
// this web view its messages pass through the host process.
export const installSale = `
  // A wait that ends stops its timer too, so the probe keeps no observer or timer of its own per sale.
  const until = (test, ms) => new Promise((resolve) => {
    if (test()) return resolve(true);
    let timer;
    const watch = new MutationObserver(() => { if (test()) { watch.disconnect(); clearTimeout(timer); resolve(true); } });
    watch.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    if (ms) timer = setTimeout(() => { watch.disconnect(); resolve(test()); }, ms);
  });
  const painted = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0)));
  const key = (target, key) => target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
  // A key the page lets through types its character, as a real key does: a burst that a pause of
  // the page (a garbage collection) splits into typing still ends in the box, where Enter looks it up.
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
  const type = (box, ch) => {
    if (!key(box, ch)) return;
    setValue.call(box, box.value + ch);
    box.dispatchEvent(new Event("input", { bubbles: true }));
  };
  const lines = () => document.querySelectorAll(".cart-line").length;
  window.__qposSale = async (code) => {
    const box = document.querySelector("#sale-search");
    const step = (name) => (window.__qposSaleStep = name);
    step("the search box");
    await until(() => document.activeElement === box && !document.querySelector("dialog[open]"));
    for (const ch of code) type(box, ch);
    const scanAt = performance.now();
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
    step("the line's frame");
    const linePainted = await painted();
    key(window, "F5");
    step("the payment dialog");
    await until(() => document.activeElement?.classList.contains("pay-amount"));
    key(document.activeElement, "Enter");
    step("the finish button");
    const finish = () => document.querySelector(".pay-finish");
    await until(() => finish() && !finish().disabled && document.activeElement === finish());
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
      scan: linePainted - scanAt,
      durable: emptiedAt - finishAt,
      ready: emptiedPainted - finishAt,
      finishAt: performance.timeOrigin + finishAt,
    };
  };
  return true;`;
