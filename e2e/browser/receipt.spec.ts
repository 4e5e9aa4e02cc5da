// The bitmap receipt as the printer gets it, drawn in a real browser's canvas.
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import type { Page } from "@playwright/test";
import { build } from "rolldown";
import type { ReceiptHarness } from "./receipt-harness";
import { expect, test } from "../support/fixtures";

type Window = { receiptHarness: ReceiptHarness };

let harnessCode = "";

test.beforeAll(async () => {
  const out = await build({
    input: fileURLToPath(new URL("./receipt-harness.ts", import.meta.url)),
    write: false,
    platform: "browser",
    logLevel: "warn",
    output: { format: "iife" },
  });
  harnessCode = out.output[0].code;
});

async function openHarness(page: Page): Promise<void> {
  await page.route("**/receipt-harness.js", (route) =>
    route.fulfill({ body: harnessCode, contentType: "text/javascript; charset=utf-8" }),
  );
  await page.goto("/");
  await page.addScriptTag({ url: "/receipt-harness.js" });
}

/** A PNG of the receipt's dots, for the eye and for a barcode reader. */
async function receiptPng(page: Page, path: string, mono: number[], width: number, height: number): Promise<void> {
  const dataUrl = await page.evaluate(
    ({ mono, width, height }) => {
      const canvas = document.createElement("canvas");
      canvas.width = width;
      canvas.height = height;
      const context = canvas.getContext("2d")!;
      const image = context.createImageData(width, height);
      mono.forEach((dot, i) => {
        const value = dot ? 0 : 255;
        image.data.set([value, value, value, 255], i * 4);
      });
      context.putImageData(image, 0, 0);
      return canvas.toDataURL("image/png");
    },
    { mono, width, height },
  );
  writeFileSync(path, Buffer.from(dataUrl.slice(dataUrl.indexOf(",") + 1), "base64"));
}

test("a Vietnamese sale renders to a full-width 1-bit receipt with a scannable QR and barcode", async ({
  page,
}, testInfo) => {
  await openHarness(page);
  const result = await page.evaluate(() => {
    const h = (window as unknown as Window).receiptHarness;
    const payload = h.vietQrPayload({
      bin: "970400",
      accountNumber: "0987654321",
      amount: 40_000,
      note: "HD-Q01-260102-000001",
    });
    const data = {
      ...h.sampleReceipt,
      title: "HÓA ĐƠN BÁN HÀNG",
      customer: { name: "Ông Ổn Ộ", phone: "0900 000 000" },
      debtThisOrder: 40_000,
      debtBalance: 150_000,
      qr: { payload, caption: "Quét mã để thanh toán 40.000 ₫ còn lại" },
      barcode: "Q01260102000001",
    };
    const image = h.renderReceipt(data, "80mm", h.receiptCanvas);
    const bytes = h.encodeBitmapReceipt(image, { openDrawer: true });
    return {
      payload,
      width: image.width,
      height: image.height,
      mono: Array.from(image.mono),
      bytes: Array.from(bytes),
    };
  });

  expect(result.width).toBe(576);
  const { mono, width, height } = result;
  const png = testInfo.outputPath("receipt-80mm.png");
  await receiptPng(page, png, mono, width, height);
  const column = (x: number) => Array.from({ length: height }, (_, y) => mono[y * width + x]);
  // Nothing is drawn in the side margins.
  for (const x of [0, 5, 11, 564, 570, 575]) expect(column(x).some(Boolean), `column ${x}`).toBe(false);
  // Top and bottom stay white for the printer's start and the cut.
  expect(mono.slice(0, 8 * width).some(Boolean)).toBe(false);
  expect(mono.slice((height - 12) * width).some(Boolean)).toBe(false);

  // Bands of 128 rows, each with its own header, after init and left alignment.
  const bytes = result.bytes;
  expect(bytes.slice(0, 5)).toEqual([27, 64, 27, 97, 0]);
  const bands = Math.ceil(height / 128);
  for (let band = 0; band < bands; band++) {
    const at = 5 + band * (8 + 128 * 72);
    const rows = Math.min(128, height - band * 128);
    expect(bytes.slice(at, at + 8)).toEqual([29, 118, 48, 0, 72, 0, rows & 0xff, rows >> 8]);
  }
  expect(bytes.length).toBe(5 + bands * 8 + height * 72 + 7 + 5);
  expect(bytes.slice(-5)).toEqual([27, 112, 0, 25, 250]);

  const scanned = execFileSync("zbarimg", ["--quiet", "--raw", png], { encoding: "utf8" }).trim().split("\n").sort();
  expect(scanned).toEqual([result.payload, "Q01260102000001"].sort());
});

test("every text line keeps its marks and descenders inside its own line", async ({ page }) => {
  await openHarness(page);
  const spills = await page.evaluate(() => {
    const h = (window as unknown as Window).receiptHarness;
    const found: string[] = [];
    const sizes = ["xl", "large", "title", "normal", "caption", "small"] as const;
    for (const paper of ["58mm", "80mm"] as const) {
      for (const size of sizes) {
        for (const bold of [false, true]) {
          for (const text of ["ỔỘẪẴ ỐỒ", "gjpqyỵ Ỵ"]) {
            const { mono, width, height } = h.renderReceiptBlocks(
              [{ kind: "center", text, size, bold }],
              paper,
              h.receiptCanvas,
            );
            const rows = [...Array(height).keys()].filter((y) =>
              mono.subarray(y * width, (y + 1) * width).some(Boolean),
            );
            // One line: its box runs from y = 8 for the line's height.
            const lineHeight = height - 24;
            if (rows.length === 0) found.push(`${paper} ${size} ${bold} ${text}: nothing drawn`);
            else if (rows[0]! < 8 || rows.at(-1)! >= 8 + lineHeight)
              found.push(`${paper} ${size} ${bold} ${text}: ${rows[0]}..${rows.at(-1)}`);
          }
        }
      }
    }
    return found;
  });
  expect(spills).toEqual([]);
});
