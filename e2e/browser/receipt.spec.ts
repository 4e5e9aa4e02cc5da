// The bitmap receipt as the printer gets it, drawn in a real browser's canvas.
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import type { Page } from "@playwright/test";
import type { ReceiptHarness } from "./receipt-harness";
import { expect, test } from "../support/fixtures";
import { openHarnessPage } from "./harness-page";

type Window = { receiptHarness: ReceiptHarness };

const openHarness = (page: Page) => openHarnessPage(page, "receipt-harness", "receiptHarness");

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
      customer: { name: "Ông Ổn Ộ", phone: "0900 000 000" },
      debtThisOrder: 40_000,
      debtBalance: 150_000,
      qr: { payload, caption: "Quét mã để thanh toán 40.000 ₫ còn lại" },
      barcode: "Q01260102000001",
    };
    const { mono, width, height } = h.renderReceipt(data, "80mm", h.receiptCanvas);
    const bytes = h.encodeBitmapReceipt({ mono, width, height }, { openDrawer: true });
    const inkInColumn = (x: number) => Array.from({ length: height }, (_, y) => mono[y * width + x]).some(Boolean);
    const inkInRows = (from: number, to: number) => mono.subarray(from * width, to * width).some(Boolean);
    const bands = Array.from({ length: Math.ceil(height / 128) }, (_, band) =>
      Array.from(bytes.subarray(5 + band * (8 + 128 * 72), 5 + band * (8 + 128 * 72) + 8)),
    );
    return {
      payload,
      width,
      height,
      marginInk: [0, 5, 11, 564, 570, 575].filter(inkInColumn),
      topInk: inkInRows(0, 8),
      bottomInk: inkInRows(height - 12, height),
      head: Array.from(bytes.subarray(0, 5)),
      bands,
      length: bytes.length,
      tail: Array.from(bytes.subarray(-5)),
      png: h.monoPng({ mono, width, height }),
    };
  });

  const png = testInfo.outputPath("receipt-80mm.png");
  writeFileSync(png, Buffer.from(result.png.slice(result.png.indexOf(",") + 1), "base64"));
  const { width, height } = result;
  expect(width).toBe(576);
  // Nothing in the side margins; white above the first line and before the cut.
  expect(result.marginInk).toEqual([]);
  expect(result.topInk).toBe(false);
  expect(result.bottomInk).toBe(false);

  // Bands of 128 rows, each with its own header, after init and left alignment.
  expect(result.head).toEqual([27, 64, 27, 97, 0]);
  expect(result.bands).toEqual(
    result.bands.map((_, band) => {
      const rows = Math.min(128, height - band * 128);
      return [29, 118, 48, 0, 72, 0, rows & 0xff, rows >> 8];
    }),
  );
  expect(result.length).toBe(5 + result.bands.length * 8 + height * 72 + 7 + 5);
  expect(result.tail).toEqual([27, 112, 0, 25, 250]);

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

test("reading back only each run's ink gives the dots of reading back every text row", async ({ page }) => {
  await openHarness(page);
  const differing = await page.evaluate(() => {
    const h = (window as unknown as Window).receiptHarness;
    const letters = [
      ..."aăâbdđeêghikloôơpqtuưyAĂĐÔƠƯàảãạằẵặầẫậèẽẹềễệìĩịòõọồỗộờỡợùũụừữựỳỹỵỔỘẪẴỴjgWAV0189.,-—×₫%()/'\"!?@&*+=:;€✓★😀中文ไทย ",
    ];
    let seed = 7;
    const random = (n: number) => (seed = (seed * 48271) % 2147483647) % n;
    const word = () => Array.from({ length: 1 + random(9) }, () => letters[random(letters.length)]).join("");
    const sizes = ["xl", "large", "title", "normal", "caption", "small"] as const;
    const found: number[] = [];
    for (let run = 0; run < 60; run++) {
      const blocks = Array.from({ length: 14 }, () => {
        const text = Array.from({ length: 1 + random(12) }, word).join(" ");
        const style = { size: sizes[random(6)], bold: random(2) === 0 };
        return random(3) === 0
          ? { kind: "center" as const, text, ...style }
          : { kind: "pair" as const, left: text, right: random(2) ? word() : "", ...style };
      });
      const paper = run % 2 ? "58mm" : "80mm";
      const ink = h.renderReceiptBlocks(blocks, paper, h.receiptCanvas, "ink").mono;
      const rows = h.renderReceiptBlocks(blocks, paper, h.receiptCanvas, "rows").mono;
      if (ink.length !== rows.length || ink.some((dot, i) => dot !== rows[i])) found.push(run);
    }
    return found;
  });
  expect(differing).toEqual([]);
});

for (const language of ["vi", "en"] as const) {
  test(`copies in ${language}: a cancelled sale is marked, a return taken off the debt asks only what is still owed`, async ({
    page,
  }, testInfo) => {
    await openHarness(page);
    const drawn = await page.evaluate((language) => {
      const h = (window as unknown as Window).receiptHarness;
      const labels = h.receiptLabels[language];
      const copy = {
        ...h.sampleReceipt,
        labels,
        title: "HÓA ĐƠN BÁN HÀNG — BẢN SAO",
        orderNumber: "HD-Q01-261218-000014",
        lines: [
          { name: "Dầu ăn Tường An 1L", quantity: "1 chai", unitPrice: 45_000, total: 45_000 },
          { name: "Nước mắm Nam Ngư 500ml", quantity: "1 chai", unitPrice: 45_000, total: 45_000 },
        ],
        subtotal: 90_000,
        discount: 0,
        total: 90_000,
        paymentMethod: "Tiền mặt",
        paid: 40_000,
        change: 0,
        customer: { name: "Chị Lan", phone: "0903111222" },
        barcode: "Q01261218000014",
      };
      const payload = h.vietQrPayload({
        bin: "970400",
        accountNumber: "0987654321",
        amount: 5_000,
        note: copy.orderNumber,
      });
      const models = {
        returned: {
          ...copy,
          debtThisOrder: 5_000,
          debtBalance: 15_000,
          returns: {
            lines: [{ name: "Nước mắm Nam Ngư 500ml", quantity: "1 chai", amount: 45_000 }],
            refundTotal: 45_000,
            debtApplied: 45_000,
            netTotal: 45_000,
          },
          qr: { payload, caption: "Quét mã để thanh toán 5.000 ₫ còn lại" },
        },
        cancelled: {
          ...copy,
          customer: undefined,
          paid: 50_000,
          change: 24_000,
          lines: [{ name: "Bánh mì sandwich Kinh Đô", quantity: "2 gói", unitPrice: 13_000, total: 26_000 }],
          subtotal: 26_000,
          total: 26_000,
          cancelled: { at: "18/12/2026 16:40", reason: "Khách đổi ý, trả lại hàng nguyên vẹn" },
        },
      };
      return Object.entries(models).flatMap(([name, model]) =>
        (["58mm", "80mm"] as const).map((paper) => {
          const { mono, width, height } = h.renderReceipt(model, paper, h.receiptCanvas);
          const margin = paper === "58mm" ? 8 : 12;
          const marginInk = [0, margin - 1, width - margin, width - 1].filter((x) =>
            Array.from({ length: height }, (_, y) => mono[y * width + x]).some(Boolean),
          );
          return { name, paper, payload, marginInk, png: h.monoPng({ mono, width, height }) };
        }),
      );
    }, language);

    for (const { name, paper, payload, marginInk, png } of drawn) {
      const file = testInfo.outputPath(`${name}-${language}-${paper}.png`);
      writeFileSync(file, Buffer.from(png.slice(png.indexOf(",") + 1), "base64"));
      expect(marginInk, `${name} ${paper}`).toEqual([]);
      const scanned = execFileSync("zbarimg", ["--quiet", "--raw", file], { encoding: "utf8" }).trim().split("\n");
      expect(scanned.sort(), `${name} ${paper}`).toEqual(
        (name === "returned" ? [payload, "Q01261218000014"] : ["Q01261218000014"]).sort(),
      );
    }
  });
}
