// Scans over the sale screen's dialogs in Chromium behind the real host: the line that says a scan was
// not used stands clear of the dialog at both window sizes, the field a scan was taken from keeps
// its selection, and a dialog's code field takes a scan as its value.
import type { Locator, Page } from "@playwright/test";
import { roles, staffStatements } from "../../fixtures/store-server/staff";
import { buildSaleHarness, expect, goOffline, keys, lines, openSale, query, scan, search, test } from "./sale-support";
import { windowSizes } from "./windows";

buildSaleHarness();

const staff = staffStatements([
  { id: "m1", name: "Thu Ngân", pin: "123456" },
  { id: "mgr", name: "Phạm Thu Hà", role: roles.manager, pin: "111111" },
]);
const refused = (page: Page) => page.locator(".sale-scan-refused");

type Box = { x: number; y: number; width: number; height: number };
const overlap = (a: Box, b: Box) =>
  a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

/** The element is inside the window and on top at its centre. */
async function seen(element: Locator, what: string) {
  const at = await element.evaluate((el) => {
    const r = el.getBoundingClientRect();
    const top = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
    return {
      inside: r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth,
      onTop: top !== null && (el === top || el.contains(top)),
    };
  });
  expect(at, what).toEqual({ inside: true, onTop: true });
}

for (const size of windowSizes) {
  for (const lang of ["vi", "en"] as const) {
    test(`a scan over the payment dialog leaves the dialog whole and its amount selected (${lang}, ${size.width} × ${size.height})`, async ({
      page,
      host,
    }, info) => {
      await page.setViewportSize(size);
      await openSale(page, host, { lang, query: "areas", before: staff });
      for (const code of ["8934563138165", "8934563138172", "8934563138165"]) await scan(page, code);
      await expect(lines(page)).toHaveCount(2);
      // The third scan adds to a line already there: on a loaded machine it may land after the count.
      await expect
        .poll(() =>
          lines(page)
            .locator("input")
            .evaluateAll((fields) => fields.reduce((n, f) => n + Number((f as HTMLInputElement).value), 0)),
        )
        .toBe(3);
      await page.keyboard.press("F5");
      const dialog = page.locator("dialog.payment-dialog");
      const amount = dialog.locator(".pay-amount");
      await expect(amount).toBeFocused();
      const before = await amount.evaluate((f: HTMLInputElement) => [f.value, f.selectionStart, f.selectionEnd]);
      expect(before[1]).toBe(0);
      expect(before[2]).toBe(String(before[0]).length);

      await scan(page, "96385074");
      await expect(refused(page)).toBeVisible();
      await expect(amount).toBeFocused();
      expect(await amount.evaluate((f: HTMLInputElement) => [f.value, f.selectionStart, f.selectionEnd])).toEqual(
        before,
      );
      await seen(refused(page), "the line that says the scan was not used");
      for (const [part, what] of [
        [dialog.locator("h2"), "the dialog's title"],
        [amount, "the amount field"],
        [dialog.locator(".pay-finish"), "the finish button"],
      ] as const) {
        await part.scrollIntoViewIfNeeded();
        await seen(part, what);
      }
      expect(
        overlap((await refused(page).boundingBox())!, (await dialog.boundingBox())!),
        "the line beside the dialog",
      ).toBe(false);
      await page.screenshot({ path: info.outputPath(`payment-scan-${lang}-${size.width}.png`) });

      // The next amount typed replaces the one shown, as before the scan.
      await keys(page, "500000", 150);
      await expect(amount).toHaveValue(lang === "vi" ? "500.000" : "500,000");
    });
  }
}

test("a new product's barcode field takes a scan as its value; its other fields refuse it", async ({ page, host }) => {
  await openSale(page, host, { query: "areas", before: staff });
  await page.locator(".sale-search-label button").click();
  const dialog = page.locator("dialog.product-dialog");
  await expect(dialog.getByLabel("Tên mặt hàng")).toBeFocused();
  await dialog.getByLabel("Tên mặt hàng").fill("Nước suối Lavie 500ml");
  await scan(page, "8934563138998");
  await expect(refused(page)).toBeVisible();
  await expect(dialog.getByLabel("Tên mặt hàng")).toHaveValue("Nước suối Lavie 500ml");
  await seen(dialog.locator("h2"), "the dialog's title");

  const barcode = dialog.getByLabel("Mã vạch", { exact: false });
  await barcode.click();
  // Whether the line still stands two frames after the field took the scan, long before its own
  // time is up: the scan was used, so what the line says is no longer true.
  await barcode.evaluate((field: HTMLInputElement) => {
    const seen = window as unknown as { lineAfterScan?: boolean };
    const taken = () => {
      if (field.value !== "8934563138998") return;
      field.removeEventListener("input", taken);
      requestAnimationFrame(() =>
        requestAnimationFrame(() => (seen.lineAfterScan = document.querySelector(".sale-scan-refused") !== null)),
      );
    };
    field.addEventListener("input", taken);
  });
  await scan(page, "8934563138998");
  await expect(barcode).toHaveValue("8934563138998");
  await expect(barcode).toBeFocused();
  await expect.poll(() => page.evaluate(() => (window as unknown as { lineAfterScan?: boolean }).lineAfterScan)).toBe(false);
  await expect(refused(page)).toHaveCount(0);
  await dialog.getByLabel("Giá bán (đ)").fill("6000");
  await dialog.getByRole("button", { name: "Tạo mặt hàng" }).click();
  await expect(dialog).toHaveCount(0);
  expect(await query(host, "SELECT barcode FROM product_barcodes WHERE barcode = '8934563138998'")).toEqual([
    { barcode: "8934563138998" },
  ]);
  await expect(search(page)).toBeFocused();
  await search(page).fill("");
  await scan(page, "8934563138998");
  await expect(lines(page).filter({ hasText: "Nước suối Lavie 500ml" })).toHaveCount(1);
});

test("a barcode scanned over the manager's PIN pad is dropped with the pad cleared, costs no attempt, and the PIN still works", async ({
  page,
  host,
}) => {
  await openSale(page, host, { query: "areas&deny=sale.discount", before: staff });
  await goOffline(page);
  await scan(page, "8934563138165");
  await expect(lines(page)).toHaveCount(1);
  await page.getByRole("button", { name: "Giảm giá cả đơn" }).click();
  const approval = page.locator("dialog.approval-dialog");
  await expect(approval).toContainText("Phạm Thu Hà");
  await keys(page, "11", 150);
  await expect(approval.locator(".pin-dot.filled")).toHaveCount(2);
  await scan(page, "8934563138165");
  await expect(approval.locator(".pin-dot.filled")).toHaveCount(0);
  await expect(approval.getByRole("alert")).toHaveCount(0);
  // No wrong PIN counted against the manager.
  const failures = await query(host, "SELECT value FROM sync_state WHERE key = 'pin_fail.mgr'");
  expect(
    failures.map((r) => (JSON.parse(String(r["value"])) as { failures: number }).failures).filter((n) => n > 0),
  ).toEqual([]);
  await keys(page, "111111", 150, "Enter");
  await expect(page.locator("dialog.discount-dialog")).toBeVisible();
  await expect(approval).toHaveCount(0);
});
