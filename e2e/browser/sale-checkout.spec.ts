// Finishing sales on the full sale screen in Chromium behind the real host: payment, discounts with a
// manager's approval, transfers with their QR code, held carts, and the rows and event each sale leaves.
import type { Page } from "@playwright/test";
import { roles, staffStatements } from "../../fixtures/store-server/staff";
import { vietQrPayload } from "../../web/devices/vietqr";
import type { HeadlessHost } from "../support/headless";
import { buildSaleHarness, exec, expect, goOffline, keys, lines, openSale, query, scan, type Sql, test } from "./sale-support";

buildSaleHarness();

const staff = staffStatements([
  { id: "m1", name: "Thu Ngân", pin: "123456" },
  { id: "mgr", name: "Phạm Thu Hà", role: roles.manager, pin: "111111" },
]);
const accounts = {
  sql: `INSERT INTO bank_accounts (id, bank_bin, bank_name, account_number, account_name, is_default) VALUES
    ('acc-1', '970436', 'Vietcombank', '0011001234567', 'NGUYEN MINH AN', 1),
    ('acc-2', '970407', 'Techcombank', '19033334444', 'NGUYEN MINH AN', 0)`,
};

const dialog = (page: Page) => page.locator("dialog.payment-dialog");

/** What one finished sale leaves: its order, lines, payments and exactly one outbox event. */
async function soldRows(host: HeadlessHost) {
  const orders = await query(host, "SELECT id, order_no, total, paid_total, change_amount, status, customer_id FROM sales_orders");
  const events = await query(host, "SELECT event_type, entity_type, entity_id, approved_by_member_id FROM sync_outbox");
  const payments = await query(host, "SELECT method, amount, reference FROM payments ORDER BY rowid");
  return { orders, events, payments };
}

for (const lang of ["vi", "en"] as const) {
  test(`a cash sale with a line discount a manager approves, in ${lang}`, async ({ page, host }, info) => {
    await openSale(page, host, { lang, query: "areas&deny=sale.discount", before: staff });
    await goOffline(page);
    await scan(page, "8934563138165");
    await scan(page, "8934563138165");
    await scan(page, "8934563138172");
    await expect(lines(page)).toHaveCount(2);
    // The last line is the noodle; F4 opens its discount at once, without a manager.
    await page.keyboard.press("F4");
    const discount = page.locator("dialog.discount-dialog");
    await expect(discount).toBeVisible();
    await expect(page.locator("dialog.approval-dialog")).toHaveCount(0);
    await discount.getByRole("button", { name: "%" }).click();
    await discount.locator(".discount-value").fill("100.01");
    await discount.locator(".discount-value").press("Enter");
    await expect(discount.getByRole("alert")).toBeVisible();
    await discount.locator(".discount-value").fill("10");
    await discount.locator(".discount-value").press("Enter");
    await expect(discount).toHaveCount(0);
    // Given without the right, it blocks the sale until a manager approves it.
    const blocker =
      lang === "vi"
        ? "Đơn có giảm giá nhưng bạn không có quyền giảm giá — hãy bỏ giảm giá hoặc nhờ người có quyền."
        : "The order has a discount but you are not allowed to give one — remove it or ask someone who may.";
    await expect(page.locator(".cart-blockers")).toHaveText(blocker);
    await expect(page.locator(".cart-foot .pay")).toBeDisabled();
    await lines(page).nth(1).getByRole("button", { name: lang === "vi" ? "Sửa giảm giá dòng này" : "Change the discount on this line" }).click();
    const approval = page.locator("dialog.approval-dialog");
    await expect(approval).toContainText(lang === "vi" ? "Giảm giá cho đơn này" : "Give a discount on this sale");
    // The one manager who may approve is already chosen.
    await expect(approval).toContainText("Phạm Thu Hà");
    // At a person's pace, and in Vietnamese at a scanner's: the keypad's keys are the manager's either way.
    await keys(page, "111111", lang === "vi" ? 5 : 150, "Enter");
    await expect(discount).toBeVisible();
    await expect(lines(page)).toHaveCount(2);
    await discount.locator(".discount-value").press("Enter");
    await expect(discount).toHaveCount(0);
    await expect(page.locator(".cart-blockers")).toHaveCount(0);
    // 2 × 32,000 + 4,500 − 450 = 68,050.
    await expect(page.locator(".cart-due-amount")).toHaveText(lang === "vi" ? "68.050" : "68,050");

    await page.keyboard.press("F5");
    await expect(dialog(page)).toBeVisible();
    const amount = dialog(page).locator(".pay-amount");
    await expect(amount).toBeFocused();
    await expect(amount).toHaveValue(lang === "vi" ? "68.050" : "68,050");
    await expect(dialog(page).locator(".pay-quick button").first()).toHaveText(lang === "vi" ? "Vừa đủ" : "Exact");
    await dialog(page).locator(".pay-quick button", { hasText: /^100[.,]000$/ }).first().click();
    await page.screenshot({ path: info.outputPath(`payment-cash-${lang}.png`) });
    await amount.press("Enter");
    const finish = dialog(page).locator(".pay-finish");
    await expect(finish).toBeFocused();
    await expect(finish).toContainText(lang === "vi" ? "31.950" : "31,950");
    await finish.press("Enter");
    await expect(dialog(page)).toHaveCount(0);
    await expect(page.locator(".sale-feedback")).toContainText("HD-Q01-");
    await expect(lines(page)).toHaveCount(0);
    // No printer on this till: the sale is saved and the bar says so.
    await expect(page.locator(".print-bar")).toBeVisible();
    await page.screenshot({ path: info.outputPath(`sold-no-printer-${lang}.png`) });

    const rows = await soldRows(host);
    expect(rows.orders).toHaveLength(1);
    expect(rows.orders[0]).toMatchObject({ total: 68_050, paid_total: 68_050, change_amount: 31_950, status: "COMPLETED" });
    expect(rows.payments).toEqual([{ method: "CASH", amount: 68_050, reference: null }]);
    expect(rows.events).toEqual([
      { event_type: "SALE_CREATED", entity_type: "SALES_ORDER", entity_id: rows.orders[0]!.id, approved_by_member_id: "mgr" },
    ]);
  });
}

test("a transfer shows the QR code of the chosen account and amount; cash takes the rest", async ({ page, host }, info) => {
  await openSale(page, host, { lang: "en", query: "areas", before: [...staff, accounts] });
  await scan(page, "8934563138165");
  await expect(lines(page)).toHaveCount(1);
  await page.keyboard.press("F5");
  await dialog(page).getByRole("button", { name: "Transfer", exact: true }).click();
  const qr = dialog(page).locator("svg.qr-code");
  const payload = (account: string, bin: string, amount: number) => vietQrPayload({ bin, accountNumber: account, amount });
  await expect(qr).toHaveAttribute("data-payload", payload("0011001234567", "970436", 32_000));
  await expect(qr).toHaveAttribute("aria-label", "QR code for a transfer of 32,000");
  await dialog(page).locator("select").selectOption("acc-2");
  await expect(qr).toHaveAttribute("data-payload", payload("19033334444", "970407", 32_000));
  const amount = dialog(page).locator(".pay-amount");
  await amount.fill("20000");
  await expect(qr).toHaveAttribute("data-payload", payload("19033334444", "970407", 20_000));
  await amount.fill("");
  await expect(dialog(page).locator(".pay-qr")).toHaveText("Enter an amount to get the QR code");
  await amount.fill("40000");
  await dialog(page).getByRole("button", { name: "Transfer of 40,000 ₫ received" }).click();
  await expect(dialog(page).getByRole("alert")).toHaveText("A transfer / card cannot be more than what is still to pay (32,000).");
  await amount.fill("20000");
  await dialog(page).locator(".pay-field input[maxlength='100']").fill("FT24123");
  await page.screenshot({ path: info.outputPath("payment-transfer-en.png") });
  await expect(dialog(page).getByRole("button", { name: "Transfer of 20,000 ₫ received" })).toBeVisible();
  // Enter in the amount records the transfer, as its button does.
  await amount.press("Enter");
  await expect(dialog(page).locator(".pay-line")).toHaveCount(1);
  await expect(dialog(page).locator("[data-pay-remaining]")).toHaveText("12,000");
  await expect(amount).toHaveValue("12,000");
  await expect(qr).toHaveAttribute("data-payload", payload("19033334444", "970407", 12_000));
  await dialog(page).getByRole("button", { name: "Cash", exact: true }).click();
  await amount.press("Enter");
  await expect(dialog(page).locator(".pay-finish")).toHaveText("Finish sale");
  // Pressed twice before the first completion has answered: one sale all the same.
  await dialog(page)
    .locator(".pay-finish")
    .evaluate((button: HTMLButtonElement) => {
      button.click();
      button.click();
    });
  await expect(page.locator(".sale-feedback")).toHaveText(/^Sold — order HD-Q01-\d{6}-000001\.$/);

  const rows = await soldRows(host);
  expect(rows.orders).toMatchObject([{ total: 32_000, paid_total: 32_000, change_amount: 0 }]);
  expect(rows.payments).toEqual([
    { method: "BANK_TRANSFER", amount: 20_000, reference: "FT24123" },
    { method: "CASH", amount: 12_000, reference: null },
  ]);
  expect(rows.events).toHaveLength(1);
  const [event] = await query(host, "SELECT payload FROM sync_outbox");
  expect(JSON.parse(String(event!.payload)).payments).toEqual(
    [
      expect.objectContaining({ method: "BANK_TRANSFER", amount: "20000.00", reference: "FT24123" }),
      expect.objectContaining({ method: "CASH", amount: "12000.00" }),
    ],
  );
});

test("a held cart comes back at the new price; holding with money taken is refused", async ({ page, host }, info) => {
  await openSale(page, host, { lang: "vi", query: "areas", before: staff });
  await scan(page, "8934563138165");
  await scan(page, "8934563138172");
  await expect(lines(page)).toHaveCount(2);
  await page.keyboard.press("F5");
  await dialog(page).locator(".pay-amount").press("Enter");
  await expect(dialog(page).locator(".pay-line")).toHaveCount(1);
  await page.keyboard.press("Escape");
  await page.keyboard.press("F7");
  await expect(page.locator(".sale-feedback")).toHaveText(
    "Đã thu tiền cho đơn này — hãy hoàn tất hoặc bỏ các khoản đã thu trước khi giữ đơn.",
  );
  await expect(lines(page)).toHaveCount(2);
  await page.keyboard.press("F5");
  await dialog(page).locator(".pay-line .remove").click();
  await page.keyboard.press("Escape");
  await page.keyboard.press("F7");
  await expect(lines(page)).toHaveCount(0);
  await expect(page.locator(".sale-feedback")).toHaveText("Đã giữ đơn. Bạn có thể phục vụ khách tiếp theo.");
  const listButton = (n: number) => page.getByRole("button", { name: `Đơn đang giữ (${n})` });
  await expect(listButton(1)).toBeVisible();

  await exec(
    host,
    { sql: "UPDATE store_product_units SET price = 35000 WHERE id = 'milk-box'" },
    { sql: "UPDATE store_products SET selling_price = 35000 WHERE id = 'milk'" },
  );
  // Another customer's cart is on screen: calling back holds it first.
  await scan(page, "8934563138172");
  await listButton(1).click();
  const held = page.locator("dialog.held-dialog");
  await expect(held.locator(".held-entry")).toHaveCount(1);
  await expect(held).toContainText("Đơn đang mở sẽ được giữ lại trước, rồi mới gọi lại đơn kia.");
  await expect(held.locator(".held-entry")).toContainText("Sữa tươi Đà Lạt 1 lít, Mì Hảo Hảo tôm chua cay");
  await page.screenshot({ path: info.outputPath("held-list-vi.png") });
  await held.getByRole("button", { name: "Gọi lại" }).click();
  await expect(held).toHaveCount(0);
  await expect(page.locator(".sale-feedback")).toHaveText("Đã gọi lại đơn. 1 giá đã thay đổi — đơn đã dùng giá mới.");
  await expect(lines(page)).toHaveCount(2);
  await expect(page.locator(".cart-due-amount")).toHaveText("39.500");
  await expect(listButton(1)).toBeVisible();

  await page.keyboard.press("F5");
  await dialog(page).locator(".pay-amount").press("Enter");
  await dialog(page).locator(".pay-finish").click();
  await expect(lines(page)).toHaveCount(0);
  const rows = await soldRows(host);
  expect(rows.orders).toMatchObject([{ total: 39_500 }]);
  expect(rows.events).toHaveLength(1);
  expect(await query(host, "SELECT item_count FROM held_carts")).toEqual([{ item_count: 1 }]);

  // The last held cart thrown away: the dialog keeps the focus, so Escape still closes it.
  await page.keyboard.press("F7");
  await held.locator(".held-entry .remove").click();
  await expect(held).toContainText("Không có đơn nào đang giữ.");
  await expect(held.getByRole("button", { name: "Đóng" })).toBeFocused();
  await page.keyboard.press("Escape");
  await expect(held).toHaveCount(0);
  await expect(page.locator("#sale-search")).toBeFocused();
  expect(await query(host, "SELECT count(*) AS n FROM held_carts")).toEqual([{ n: 0 }]);
});

test("a credit sale over the limit for a customer chosen from the picker in the payment dialog", async ({ page, host }, info) => {
  await openSale(page, host, {
    lang: "en",
    query: "areas",
    before: [
      ...staff,
      { sql: "UPDATE tenant_settings SET loyalty_enabled = 1, loyalty_redeem_value = 1000, loyalty_min_redeem = 0, loyalty_earn_per_amount = 10000" },
      {
        sql: `INSERT INTO customers (id, code, name, phone, credit_limit, debt_balance, points_balance, search_text)
              VALUES ('c1', 'KH001', 'Cô Lan', '0903111222', 50000, 20000, 40, 'co lan 0903111222 kh001')`,
      },
    ],
  });
  await scan(page, "8934563138165");
  await expect(lines(page)).toHaveCount(1);
  await page.keyboard.press("F5");
  await dialog(page).getByRole("button", { name: "Choose a customer to put the rest on credit" }).click();
  const picker = page.locator("dialog.customer-picker");
  await expect(picker.getByRole("searchbox")).toBeFocused();
  await picker.getByRole("searchbox").fill("lan");
  await expect(picker.locator(".picker-list li")).toHaveCount(1);
  await expect(picker.locator(".picker-list li")).toContainText("0903111222 · KH001");
  await expect(picker.locator(".picker-list li")).toContainText("Owes 20,000 ₫");
  await page.screenshot({ path: info.outputPath("customer-picker-en.png") });
  await picker.getByRole("searchbox").press("Enter");
  await expect(picker).toHaveCount(0);
  // 32,000 on credit: 20,000 → 52,000, above the limit of 50,000; the sale can still be made.
  await expect(dialog(page)).toContainText("Cô Lan will owe 32,000 ₫ more for this order.");
  await expect(dialog(page)).toContainText("Owes 20,000 ₫ now → 52,000 ₫ after this order.");
  await expect(dialog(page)).toContainText("Over the credit limit of 50,000 ₫.");
  await dialog(page).locator(".pay-amount").fill("10000");
  await dialog(page).locator(".pay-amount").press("Enter");
  const finish = dialog(page).locator(".pay-finish");
  await expect(finish).toHaveText("Put 22,000 ₫ on credit and finish");
  await finish.click();
  await expect(page.locator(".sale-feedback")).toHaveText(/^Sold — order HD-Q01-\d{6}-000001, 22,000 ₫ put on credit for Cô Lan\.$/);

  const rows = await soldRows(host);
  expect(rows.orders).toMatchObject([{ total: 32_000, paid_total: 10_000, customer_id: "c1" }]);
  expect(rows.events).toHaveLength(1);
});

const loyalCustomer: Sql[] = [
  { sql: "UPDATE tenant_settings SET loyalty_enabled = 1, loyalty_redeem_value = 1000, loyalty_min_redeem = 0, loyalty_earn_per_amount = 10000" },
  {
    sql: `INSERT INTO customers (id, code, name, phone, credit_limit, debt_balance, points_balance, search_text)
          VALUES ('c1', 'KH001', 'Cô Lan', '0903111222', 50000, 20000, 40, 'co lan 0903111222 kh001')`,
  },
];

for (const lang of ["vi", "en"] as const) {
  test(`a customer picked for the cart spends points and pays the rest by transfer, in ${lang}`, async ({ page, host }, info) => {
    const say = (vi: string, en: string) => (lang === "vi" ? vi : en);
    await openSale(page, host, { lang, query: "areas", before: [...staff, accounts, ...loyalCustomer] });
    await scan(page, "8934563138165");
    await expect(lines(page)).toHaveCount(1);
    await page.keyboard.press("Control+k");
    const picker = page.locator("dialog.customer-picker");
    await expect(picker.getByRole("searchbox")).toBeFocused();
    await picker.getByRole("searchbox").fill("lan");
    await expect(picker.locator(".picker-list li")).toHaveCount(1);
    await expect(picker.locator(".picker-list li")).toContainText(say("Đang nợ 20.000 ₫", "Owes 20,000 ₫"));
    await page.screenshot({ path: info.outputPath(`customer-picker-${lang}.png`) });
    // A scan while the picker is open does not reach the cart behind it.
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await scan(page, "8934563138172");
    await expect(lines(page)).toHaveCount(1);
    await expect(picker.getByRole("searchbox")).toHaveValue("lan");
    await picker.getByRole("searchbox").press("Enter");
    await expect(picker).toHaveCount(0);

    await page.getByRole("button", { name: say("Dùng điểm", "Use points") }).click();
    const points = page.locator("dialog.points-dialog");
    await expect(points).toContainText(say("Khách có 40 điểm", "The customer has 40 points"));
    await points.locator("input").fill("10");
    await expect(points.locator(".points-worth")).toContainText(say("10.000", "10,000"));
    await points.locator("input").press("Enter");
    await expect(points).toHaveCount(0);
    // 32,000 less 10 points of 1,000.
    await expect(page.locator(".cart-due-amount")).toHaveText(say("22.000", "22,000"));
    await page.screenshot({ path: info.outputPath(`sale-points-${lang}.png`) });

    await page.keyboard.press("F5");
    await dialog(page).getByRole("button", { name: say("Chuyển khoản", "Transfer"), exact: true }).click();
    const qr = dialog(page).locator("svg.qr-code");
    await expect(qr).toHaveAttribute(
      "data-payload",
      vietQrPayload({ bin: "970436", accountNumber: "0011001234567", amount: 22_000 }),
    );
    await page.screenshot({ path: info.outputPath(`payment-transfer-${lang}.png`) });
    await dialog(page).locator(".pay-add").click();
    await dialog(page).locator(".pay-finish").click();
    await expect(dialog(page)).toHaveCount(0);
    await expect(page.locator(".sale-feedback")).toContainText("HD-Q01-");

    const rows = await soldRows(host);
    expect(rows.orders).toMatchObject([{ total: 22_000, paid_total: 22_000, customer_id: "c1" }]);
    expect(rows.payments).toEqual([{ method: "BANK_TRANSFER", amount: 22_000, reference: null }]);
    expect(rows.events).toHaveLength(1);
    const [event] = await query(host, "SELECT payload FROM sync_outbox");
    expect(JSON.parse(String(event!.payload)).order).toMatchObject({
      customer_id: "c1",
      redeem_points: 10,
      discount_total: "10000.00",
      total: "22000.00",
    });
  });
}
