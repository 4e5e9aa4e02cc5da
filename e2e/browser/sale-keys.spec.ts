// The sale screen's keys and focus in Chromium behind the real host: the quantity field, scans over a
// dialog, fast typing in the search box, Enter in the payment dialog, and the print outcome bar.
import type { Page } from "@playwright/test";
import { roles, staffStatements } from "../../fixtures/store-server/staff";
import { buildSaleHarness, expect, keys, lines, openSale, pickCustomer, query, scan, search, type Sql, test } from "./sale-support";

buildSaleHarness();

const staff = staffStatements([
  { id: "m1", name: "Thu Ngân", pin: "123456" },
  { id: "mgr", name: "Phạm Thu Hà", role: roles.manager, pin: "111111" },
]);
const payment = (page: Page) => page.locator("dialog.payment-dialog");
const quantity = (page: Page, n = 0) => lines(page).nth(n).locator(".cart-qty");

test("Escape in a line's quantity field leaves the line as it was and goes back to the search box", async ({ page, host }) => {
  await openSale(page, host);
  await scan(page, "8934563138165");
  await scan(page, "8934563138165");
  await expect(quantity(page)).toHaveValue("2");
  await quantity(page).click();
  await keys(page, "5", 150);
  await expect(quantity(page)).toHaveValue("5");
  await page.keyboard.press("Escape");
  await expect(search(page)).toBeFocused();
  await expect(quantity(page)).toHaveValue("2");
  await expect(page.locator(".cart-due-amount")).toHaveText("64.000");
});

// Each pressed with the pointer, then letters typed: they reach the search box, the page's scan box.
const pointerButtons = [
  ["▲", (page: Page) => lines(page).first().getByRole("button", { name: "Thêm một" })],
  ["▼", (page: Page) => lines(page).first().getByRole("button", { name: "Bớt một" })],
  ["✕", (page: Page) => lines(page).first().getByRole("button", { name: "Bỏ dòng này" })],
  ["Xóa hết", (page: Page) => page.getByRole("button", { name: "Xóa hết" })],
] as const;

test("after a cart button pressed with the pointer the focus is back in the search box, so what is typed next is kept", async ({
  page,
  host,
}) => {
  await openSale(page, host);
  for (const code of ["8934563138165", "8934563138172", "8934563138165"]) await scan(page, code);
  await expect(lines(page)).toHaveCount(2);
  for (const [name, button] of pointerButtons) {
    await button(page).click();
    await expect(search(page), `the search box after ${name}`).toBeFocused();
    await keys(page, "mi", 150);
    await expect(search(page), `letters typed after ${name}`).toHaveValue("mi");
    await page.keyboard.press("Escape");
  }
  await expect(lines(page)).toHaveCount(0);
});

/** The box of every control of the sale screen's left column, in order. */
const leftControls = (page: Page) =>
  page.evaluate(() =>
    [...document.querySelectorAll(".sale-left :is(button, input)")].map((el) => {
      const r = el.getBoundingClientRect();
      return [el.textContent?.trim() || el.id, Math.round(r.left), Math.round(r.top), Math.round(r.right), Math.round(r.bottom)];
    }),
  );

for (const lang of ["vi", "en"] as const) {
  test(`the feedback that comes and goes by itself moves no control of the sale screen at 1024 × 600 (${lang})`, async ({
    page,
    host,
  }, info) => {
    await page.setViewportSize({ width: 1024, height: 600 });
    await openSale(page, host, { lang, query: "areas", before: staff });
    await scan(page, "8934563138165");
    await expect(lines(page)).toHaveCount(1);
    await expect(page.locator(".sale-feedback")).toHaveText("", { timeout: 15_000 });
    const before = await leftControls(page);
    // A product no longer sold: the longest note, six seconds, two lines in the left column.
    await scan(page, "8934563138189");
    await expect(page.locator(".sale-feedback.tone-warn")).toContainText("Túi vải canvas");
    expect(await leftControls(page), "while the feedback shows").toEqual(before);
    await page.screenshot({ path: info.outputPath(`feedback-${lang}.png`) });
    await expect(page.locator(".sale-feedback")).toHaveText("", { timeout: 15_000 });
    expect(await leftControls(page), "after it went").toEqual(before);
  });
}

// Typed, then shown once left, and the line's total (the bag is 15,000 a piece).
const quantityCases = {
  vi: [
    ["1.600", "1.600", "24.000.000"],
    ["1,5", "1,5", "22.500"],
    ["2", "2", "30.000"],
    ["1600", "1.600", "24.000.000"],
    ["1.2345", null, null],
  ],
  en: [
    ["1,600", "1,600", "24,000,000"],
    ["1.5", "1.5", "22,500"],
    ["2", "2", "30,000"],
    ["1600", "1,600", "24,000,000"],
    ["1,2345", null, null],
  ],
} as const;

for (const lang of ["vi", "en"] as const) {
  test(`quantities of a thousand and more are edited and read with the grouping of ${lang}`, async ({ page, host }, info) => {
    await openSale(page, host, { lang });
    await scan(page, "8934563138189");
    await expect(lines(page)).toHaveCount(1);
    let total = lang === "vi" ? "15.000" : "15,000";
    let shown = "1";
    for (const [typed, after, lineTotal] of quantityCases[lang]) {
      await quantity(page).fill(typed);
      await quantity(page).press("Enter");
      if (after === null) {
        await expect(quantity(page)).toHaveAttribute("aria-invalid", "true");
        await page.keyboard.press("Escape");
        await expect(quantity(page)).toHaveValue(shown);
      } else {
        await expect(search(page)).toBeFocused();
        await expect(quantity(page), typed).toHaveValue(after);
        shown = after;
        total = lineTotal!;
      }
      await expect(page.locator(".cart-due-amount"), typed).toHaveText(total);
    }
    // A thousand or more is shown grouped, and without grouping while it is being edited.
    await quantity(page).fill("1600");
    await quantity(page).press("Enter");
    await expect(quantity(page)).toHaveValue(lang === "vi" ? "1.600" : "1,600");
    await quantity(page).focus();
    await expect(quantity(page)).toHaveValue("1600");
    await page.screenshot({ path: info.outputPath(`quantity-edit-${lang}.png`) });
    await page.keyboard.press("Escape");
    await expect(quantity(page)).toHaveValue(lang === "vi" ? "1.600" : "1,600");
  });
}

for (const lang of ["vi", "en"] as const) {
  test(`a scan into a dialog's text field is taken away and not added, and the screen says so (${lang})`, async ({ page, host }, info) => {
    await openSale(page, host, { lang, query: "areas", before: staff });
    await scan(page, "8934563138165");
    await expect(lines(page)).toHaveCount(1);
    await page.keyboard.press("F5");
    const amount = payment(page).locator(".pay-amount");
    await expect(amount).toBeFocused();
    const due = lang === "vi" ? "32.000" : "32,000";
    await expect(amount).toHaveValue(due);
    await scan(page, "96385074");
    await expect(page.locator(".sale-scan-refused")).toHaveText(
      lang === "vi"
        ? "Mã 96385074 chưa được thêm vì đang mở hộp thoại. Đóng hộp thoại rồi quét lại."
        : "Code 96385074 was not added: a dialog is open. Close it and scan again.",
    );
    await expect(amount).toHaveValue(due);
    await expect(payment(page).locator(".pay-line")).toHaveCount(0);
    await expect(payment(page).locator(".pay-finish")).toBeDisabled();
    await expect(payment(page).locator(".pay-add")).toHaveText(
      lang === "vi" ? "Ghi nhận khách đưa 32.000 ₫" : "Record 32,000 ₫ handed over",
    );
    await page.screenshot({ path: info.outputPath(`payment-scan-${lang}.png`) });
    await page.keyboard.press("Escape");
    await expect(payment(page)).toHaveCount(0);
    await expect(lines(page)).toHaveCount(1);
    await expect(lines(page).first().locator(".cart-qty")).toHaveValue("1");

    // The customer picker's search box the same way.
    await page.keyboard.press("Control+k");
    const picker = page.locator("dialog.customer-picker");
    await expect(picker.getByRole("searchbox")).toBeFocused();
    await picker.getByRole("searchbox").fill("lan");
    await scan(page, "8934563138172");
    await expect(picker.getByRole("searchbox")).toHaveValue("lan");
    await expect(lines(page)).toHaveCount(1);
  });
}

test("fast typing in the search box with no Enter keeps every letter; a scan still adds its product", async ({ page, host }) => {
  await openSale(page, host);
  await keys(page, "banh mi", 5);
  await expect(search(page)).toHaveValue("banh mi");
  await search(page).fill("");
  await keys(page, "sua tuoi", 20);
  await expect(search(page)).toHaveValue("sua tuoi");
  await expect(page.locator(".sale-results li")).toHaveCount(1);
  await search(page).fill("");
  await scan(page, "8934563138165");
  await expect(lines(page)).toHaveCount(1);
  await expect(search(page)).toHaveValue("");
});

test("a quick amount and Enter record the cash handed over; Enter on the finish button sells", async ({ page, host }) => {
  await openSale(page, host, { query: "areas", before: staff });
  // 4 × 32,000 + 2 × 4,500 = 137,000.
  for (const code of ["8934563138165", "8934563138165", "8934563138165", "8934563138165", "8934563138172", "8934563138172"]) {
    await scan(page, code);
  }
  await expect(page.locator(".cart-due-amount")).toHaveText("137.000");
  await page.keyboard.press("F5");
  const quick = payment(page).locator(".pay-quick button:not(.note)");
  await expect(quick).toHaveText(["Vừa đủ", "140.000", "150.000", "200.000"]);
  await quick.filter({ hasText: "200.000" }).click();
  await page.keyboard.press("Enter");
  const finish = payment(page).locator(".pay-finish");
  await expect(finish).toBeFocused();
  await expect(finish).toHaveText("Hoàn tất — trả lại 63.000 tiền thừa");
  await expect(payment(page).locator(".pay-line")).toContainText("khách đưa 200.000");
  await page.keyboard.press("Enter");
  await expect(payment(page)).toHaveCount(0);
  expect(await query(host, "SELECT method, amount FROM payments")).toEqual([{ method: "CASH", amount: 137_000 }]);
  expect(await query(host, "SELECT total, paid_total, change_amount FROM sales_orders")).toEqual([
    { total: 137_000, paid_total: 137_000, change_amount: 63_000 },
  ]);
});

test("the price groups dialog gives the focus back to the search box", async ({ page, host }) => {
  await openSale(page, host, {
    query: "areas",
    before: [
      ...staff,
      { sql: "INSERT INTO customer_price_groups (id, name) VALUES ('g1', 'Khách sỉ')" },
      {
        sql: `INSERT INTO customers (id, code, name, phone, price_group_ids, search_text)
              VALUES ('c1', 'KH001', 'Cô Lan', '0903111222', '["g1"]', 'co lan 0903111222 kh001')`,
      },
    ],
  });
  await page.keyboard.press("Control+k");
  await pickCustomer(page, "lan");
  await page.getByRole("button", { name: "Nhóm giá của khách" }).click();
  await expect(page.locator("dialog")).toHaveCount(1);
  await page.keyboard.press("Escape");
  await expect(page.locator("dialog")).toHaveCount(0);
  await expect(search(page)).toBeFocused();
});

test("a failed read at mount keeps the branch: search shows the branch's stock", async ({ page, host }) => {
  await openSale(page, host, { before: [{ sql: "ALTER TABLE held_carts RENAME TO held_carts_elsewhere" }] });
  await keys(page, "sua", 150);
  await expect(page.locator(".sale-results li")).toHaveCount(1);
  await expect(page.locator(".sale-results li")).toContainText("24");
});

// Enough products named alike for a list of results.
const manyBreads: Sql[] = [
  {
    sql: `INSERT INTO store_products (id, display_name, selling_price, track_inventory, sold_by_weight, plu, search_text, is_active)
          VALUES ${Array.from({ length: 8 }, (_, i) => `('bread${i}', 'Bánh mì loại ${i + 1}', ${10000 + i * 1000}, 0, 0, NULL, 'banh mi loai ${i + 1}', 1)`).join(", ")}`,
  },
  {
    sql: `INSERT INTO store_product_units (store_product_id, id, name, conversion_to_base_milli, is_base, price, sort_order)
          VALUES ${Array.from({ length: 8 }, (_, i) => `('bread${i}', 'bread${i}-1', 'Ổ', 1000, 1, ${10000 + i * 1000}, 0)`).join(", ")}`,
  },
];

for (const lang of ["vi", "en"] as const) {
  for (const [width, height] of [
    [1280, 800],
    [1024, 600],
  ] as const) {
    test(`after a sale with no printer the bar reads as a block and leaves the actions and results on screen (${lang}, ${width}×${height})`, async ({
      page,
      host,
    }, info) => {
      await page.setViewportSize({ width, height });
      await openSale(page, host, { lang, query: "areas&deny=cash.drawer.open,cash.session.manage", before: [...staff, ...manyBreads] });
      await scan(page, "8934563138165");
      await expect(lines(page)).toHaveCount(1);
      await page.keyboard.press("F5");
      await expect(payment(page).locator(".pay-amount")).toBeFocused();
      await page.keyboard.press("Enter");
      await expect(payment(page).locator(".pay-finish")).toBeFocused();
      await page.keyboard.press("Enter");
      await expect(payment(page)).toHaveCount(0);
      const bar = page.locator(".print-bar");
      await expect(bar).toBeVisible();
      await keys(page, "banh", 150);
      await expect(page.locator(".sale-results li")).toHaveCount(8);

      // The bar's sentences run across the column, not a word or two to a line.
      const column = (await page.locator(".sale-left").boundingBox())!;
      const text = (await bar.locator(":scope > :first-child").boundingBox())!;
      expect(text.width).toBeGreaterThan(column.width * 0.8);
      // The action row's buttons and at least three whole results are inside the window.
      for (const button of await page.locator(".sale-action-row button").all()) {
        const box = (await button.boundingBox())!;
        expect(box.y + box.height).toBeLessThanOrEqual(height);
        expect(box.x + box.width).toBeLessThanOrEqual(column.x + column.width + 1);
      }
      const inWindow = await page
        .locator(".sale-results li")
        .evaluateAll((items, h) => items.filter((li) => li.getBoundingClientRect().bottom <= h).length, height);
      expect(inWindow).toBeGreaterThanOrEqual(3);
      await page.screenshot({ path: info.outputPath(`print-bar-${lang}-${width}.png`) });
    });
  }
}
