#!/usr/bin/env bash
# Receipt encoding in Debian's Chromium: an 80 mm sale of 20 lines with a QR,
# as a bitmap (goal 35 ms) and as text (goal 2 ms), medians of repeated runs; beside
# the bitmap, the plain read-back of every text row in the same run.
set -euo pipefail
cd "$(dirname "$0")/../.."
[ -d node_modules ] || npm ci --silent
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
npx rolldown e2e/browser/receipt-harness.ts --platform browser --format iife --module-types .css:empty --file "$out/harness.js" >/dev/null
cat >"$out/bench.mjs" <<'JS'
import { readFileSync } from "node:fs";
const { chromium } = await import(process.argv[3]);

const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
});
const page = await browser.newPage();
await page.setContent("<!doctype html><html><body></body></html>");
await page.addScriptTag({ content: readFileSync(process.argv[2], "utf8") });
const result = await page.evaluate(() => {
  const h = window.receiptHarness;
  const lines = Array.from({ length: 20 }, (_, i) => ({
    name: `Mặt hàng số ${i + 1} — Sữa tươi Đà Lạt hộp 180ml`,
    quantity: String((i % 4) + 1),
    unitPrice: 12_500 + i * 1_000,
    total: (12_500 + i * 1_000) * ((i % 4) + 1),
  }));
  const total = lines.reduce((sum, line) => sum + line.total, 0);
  const payload = h.vietQrPayload({ bin: "970400", accountNumber: "0987654321", amount: total, note: "HD-Q01-260102-000001" });
  const data = { ...h.sampleReceipt, lines, subtotal: total, discount: 0, total, paid: total, change: 0, qr: { payload, caption: "Quét mã để thanh toán" } };
  const median = (work, runs) => {
    for (let i = 0; i < 10; i++) work();
    const times = [];
    for (let i = 0; i < runs; i++) {
      const start = performance.now();
      work();
      times.push(performance.now() - start);
    }
    times.sort((a, b) => a - b);
    return times[Math.floor(runs / 2)];
  };
  const options = { openDrawer: true };
  let bytes = 0;
  const bitmap = median(() => (bytes = h.bitmapReceiptBytes(data, "80mm", h.receiptCanvas, options).length), 31);
  const plain = median(() => h.encodeBitmapReceipt(h.renderReceipt(data, "80mm", h.receiptCanvas, "rows"), options), 31);
  let image;
  const render = median(() => (image = h.renderReceipt(data, "80mm", h.receiptCanvas)), 31);
  const encode = median(() => h.encodeBitmapReceipt(image, options), 31);
  let textBytes = 0;
  const text = median(() => (textBytes = h.textReceiptBytes(data, "80mm", options).length), 201);
  return { bitmap, plain, render, encode, text, bytes, textBytes, rows: image.height };
});
await browser.close();
const row = (name, ms, goal, bytes) =>
  console.log(`${name.padEnd(34)} median ${ms.toFixed(2).padStart(7)} ms  (goal ≤ ${goal} ms)  ${bytes} bytes`);
const { loadavg } = await import("node:os");
row("bitmap receipt, 80 mm, 20 lines, QR", result.bitmap, 35, result.bytes);
console.log(`  of which drawing ${result.render.toFixed(2)} ms, raster bytes ${result.encode.toFixed(2)} ms (${result.rows} dot rows)`);
console.log(`  plain, every text row read back: ${result.plain.toFixed(2)} ms (load average ${loadavg()[0].toFixed(2)})`);
row("text receipt, 80 mm, 20 lines, QR", result.text, 2, result.textBytes);
JS
node "$out/bench.mjs" "$out/harness.js" "$PWD/node_modules/playwright-core/index.mjs"
