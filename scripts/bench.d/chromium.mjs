// The Chromium page a bench times its work in: Debian's Chromium, headless, with the bundled
// harness and `benchMedian` loaded (see lib.sh).
import { readFileSync } from "node:fs";

/** The median of `runs` timed calls of `work`, after `warmups` untimed ones (in milliseconds). */
function benchMedian(work, runs, warmups) {
  for (let i = 0; i < warmups; i++) work();
  const times = [];
  for (let i = 0; i < runs; i++) {
    const start = performance.now();
    work();
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(runs / 2)];
}

export async function harnessPage(harness, playwright) {
  const { chromium } = await import(playwright);
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
  });
  const page = await browser.newPage();
  await page.setContent("<!doctype html><html><body></body></html>");
  await page.addScriptTag({ content: readFileSync(harness, "utf8") });
  await page.addScriptTag({ content: `window.benchMedian = ${benchMedian.toString()};` });
  return { browser, page };
}
