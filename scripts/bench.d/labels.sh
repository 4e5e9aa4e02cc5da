#!/usr/bin/env bash
# Shelf labels: one 50 x 30 mm label at 203 dpi drawn and encoded in Debian's
# Chromium (goal 15 ms), and a page of 100 labels drawn, encoded and sent through
# the headless host to a TCP listener (goal 2 s).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
host=${POS_HEADLESS:-$root/build/pos-headless}
[ -x "$host" ] || { echo "labels: $host is missing; build first"; exit 1; }
bench_harness e2e/browser/labels-harness.ts
cat >"$out/bench.mjs" <<'JS'
import { createServer } from "node:net";
const [pageHelper, harness, playwright, hostPath, hostLines] = process.argv.slice(2);
const { harnessPage } = await import(pageHelper);
const { startHost } = await import(hostLines);

const { browser, page } = await harnessPage(harness, playwright);
const result = await page.evaluate(() => {
  const h = window.labelsHarness;
  const config = { ...h.defaultLabelPrinterConfig, size: { widthMm: 50, heightMm: 30 } };
  const item = { name: "Nước ngọt Coca-Cola lon 330ml", unitName: "Lon", price: 9000, code: "8934563138165" };
  const median = (work, runs) => window.benchMedian(work, runs, 3);
  let bitmap;
  const tspl = median(() => h.encodeLabel((bitmap = h.renderLabel(item, config, h.receiptCanvas).bitmap), config, 1), 51);
  const zpl = median(() => h.zplLabel(h.renderLabel(item, config, h.receiptCanvas).bitmap, config, 1), 51);
  const encodeOnly = median(() => h.encodeLabel(bitmap, config, 1), 101);
  // The plain way to write the ZPL field: one padded hexadecimal string per byte, joined.
  const plainHex = median(() => {
    let text = "";
    for (let i = 0; i < 12000; i++) text += ((i * 37) & 255).toString(16).toUpperCase().padStart(2, "0");
    return text;
  }, 101);
  const zplOnly = median(() => h.zplLabel(bitmap, config, 1), 101);
  const started = performance.now();
  const page = Array.from({ length: 100 }, (_, i) => {
    const one = { ...item, name: `${item.name} ${i + 1}`, price: 9000 + i * 500 };
    return Array.from(h.encodeLabel(h.renderLabel(one, config, h.receiptCanvas).bitmap, config, 1));
  });
  return { tspl, zpl, encodeOnly, zplOnly, plainHex, drawPage: performance.now() - started, page };
});
await browser.close();

let received = 0;
const listener = createServer((socket) => socket.on("data", (chunk) => (received += chunk.length)));
await new Promise((resolve) => listener.listen(0, "127.0.0.1", resolve));
const target = { kind: "tcp", host: "127.0.0.1", port: listener.address().port };
const { send, stop } = startHost(hostPath);
const t0 = performance.now();
for (const job of result.page) {
  const reply = await send("print_raw", { target, dataBase64: Buffer.from(job).toString("base64") });
  if (reply.err !== undefined) throw new Error(JSON.stringify(reply.err));
}
const sendMs = performance.now() - t0;
await stop();
listener.close();

const row = (name, ms, goal) => console.log(`${name.padEnd(44)} median ${ms.toFixed(2).padStart(8)} ms${goal ? `  (goal ≤ ${goal} ms)` : ""}`);
row("label 50x30 mm 203 dpi, drawn + TSPL", result.tspl, 15);
row("label 50x30 mm 203 dpi, drawn + ZPL", result.zpl, 15);
row("  TSPL bytes of a drawn label", result.encodeOnly);
row("  ZPL bytes of a drawn label", result.zplOnly);
row("  plain per-byte hex string of 12,000 bytes", result.plainHex);
const total = result.drawPage + sendMs;
console.log(
  `page of 100 labels: drawn and encoded ${result.drawPage.toFixed(0)} ms, sent ${sendMs.toFixed(0)} ms, ` +
    `${total.toFixed(0)} ms in all (goal ≤ 2000 ms), ${received} bytes received`,
);
JS
bench_chromium "$out/bench.mjs" "$host" "$root/native/tests/support/host_lines.mjs"
