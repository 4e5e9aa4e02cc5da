#!/usr/bin/env bash
# Receipt encoding in Debian's Chromium: an 80 mm sale of 20 lines with a QR,
# as a bitmap (goal 35 ms) and as text (goal 2 ms), medians of repeated runs; beside
# the bitmap, the plain read-back of every text row in the same run.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_harness e2e/browser/receipt-harness.ts
cat >"$out/bench.mjs" <<'JS'
const [pageHelper, harness, playwright] = process.argv.slice(2);
const { harnessPage } = await import(pageHelper);
const { browser, page } = await harnessPage(harness, playwright);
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
  const median = (work, runs) => window.benchMedian(work, runs, 10);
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
bench_chromium "$out/bench.mjs"
