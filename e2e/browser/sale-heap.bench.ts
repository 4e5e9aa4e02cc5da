// Sales in a row on the full sale screen in Chromium behind the real host: the page's JavaScript heap
// after a forced garbage collection, beside its element count, after each block of sales; and the
// host's memory (PSS) beside its database's size and its page cache's cap.
// QPOS_HEAP_BLOCKS sets the blocks' ends (default 50,150,300); with QPOS_HEAP_SNAPSHOTS=<folder> a heap
// snapshot is written there after each block, to compare objects by constructor. Each sale's receipt
// goes to a network printer on 127.0.0.1 in QPOS_HEAP_PRINT mode (text, bitmap, or none).
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { installSale } from "../smoke/sale-probe.mjs";
import type { HeadlessHost } from "../support/headless";
import { TestPrinter } from "./receipt-printer";
import { buildSaleHarness, exec, expect, lines, openSale, query, test } from "./sale-support";

buildSaleHarness();

/** The host's proportional set size and its database's pages, after a block. */
async function hostFigures(host: HeadlessHost) {
  const rollup = readFileSync(`/proc/${host.pid}/smaps_rollup`, "utf8");
  const pssKb = Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
  const info = (await host.call("db_info", {})) as { page_size: number; page_count: number };
  return { pssKb, pages: info.page_count, pageSize: info.page_size };
}

const printMode = process.env.QPOS_HEAP_PRINT ?? "text";

const blocks = (process.env.QPOS_HEAP_BLOCKS ?? "50,150,300").split(",").map(Number);

test("the sale page's heap over sales in a row", async ({ page, host }) => {
  test.setTimeout(0);
  await openSale(page, host, { lang: "vi", query: "areas" });
  await exec(host, { sql: "UPDATE stock_balances SET quantity_milli = 1000000000" });
  const printer = await TestPrinter.start();
  if (printMode !== "none")
    await exec(host, {
      sql: "INSERT INTO sync_state (key, value) VALUES ('printer_config', ?)",
      params: [JSON.stringify({ target: printer.target, paper: "80", mode: printMode })],
    });
  expect(await page.evaluate(`(() => {${installSale}})()`)).toBe(true);
  const cdp = await page.context().newCDPSession(page);
  const heap = async () => {
    await cdp.send("HeapProfiler.collectGarbage");
    await cdp.send("HeapProfiler.collectGarbage");
    const { usedSize } = await cdp.send("Runtime.getHeapUsage");
    const elements = await page.evaluate(() => document.getElementsByTagName("*").length);
    return { usedSize, elements };
  };
  const snapshot = async (path: string) => {
    const chunks: string[] = [];
    const take = (event: { chunk: string }) => chunks.push(event.chunk);
    cdp.on("HeapProfiler.addHeapSnapshotChunk", take);
    await cdp.send("HeapProfiler.takeHeapSnapshot", { reportProgress: false });
    cdp.off("HeapProfiler.addHeapSnapshotChunk", take);
    writeFileSync(path, chunks.join(""));
  };
  const mb = (bytes: number) => `${(bytes / 1024 / 1024).toFixed(2)} MB`;
  const [cache] = await query(host, "PRAGMA cache_size");
  const hostLine = async () => {
    const h = await hostFigures(host);
    return `host ${(h.pssKb / 1024).toFixed(1)} MB PSS, database ${h.pages} pages of ${h.pageSize} bytes (${((h.pages * h.pageSize) / 1024 / 1024).toFixed(1)} MB)`;
  };
  console.log(`the host's page cache cap per connection: cache_size ${JSON.stringify(Object.values(cache ?? {})[0])}`);
  const start = await heap();
  console.log(`heap before any sale: ${mb(start.usedSize)}, ${start.elements} elements; ${await hostLine()}`);
  let sold = 0;
  let lost = 0;
  let previous = start.usedSize;
  for (const end of blocks) {
    while (sold < end) {
      const sale = (await page.evaluate(`window.__qposSale("8934563138165")`)) as { lostScan?: string };
      if (sale.lostScan !== undefined) lost++;
      else sold++;
    }
    await expect(lines(page)).toHaveCount(0);
    // Every receipt of the block printed, and its bytes let go.
    if (printMode !== "none") printer.jobs.splice(0, (await printer.waitForJobs(end - (blocks[blocks.indexOf(end) - 1] ?? 0))).length);
    const now = await heap();
    console.log(
      `heap after ${end} sales: ${mb(now.usedSize)} (${((now.usedSize - previous) / 1024).toFixed(1)} KB since the last block), ${now.elements} elements; ${await hostLine()}`,
    );
    previous = now.usedSize;
    if (process.env.QPOS_HEAP_SNAPSHOTS) await snapshot(join(process.env.QPOS_HEAP_SNAPSHOTS, `after-${end}.heapsnapshot`));
  }
  console.log(`scans lost and sold again: ${lost}; receipts: ${printMode}`);
  await printer.close();
});
