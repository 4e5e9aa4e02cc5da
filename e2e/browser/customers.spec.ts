// The customers page in Chromium behind the real host: the debtors, one customer, and a payment by transfer with its QR.
import { testOrder } from "../../web/orders/testOrders";
import { expect, test } from "../support/fixtures";
import { buildCashHarness, openPage, query, type Sql } from "./cash-support";

test.describe.configure({ timeout: 90_000 });
test.beforeAll(buildCashHarness);

const customers = {
  sql: `INSERT INTO customers (id, code, name, phone, status, search_text, debt_balance, credit_limit, points_balance) VALUES
    ('c1', 'KH001', 'Tạp hóa Bình An', '0903111222', 'ACTIVE', 'tap hoa binh an 0903111222 kh001', 350000, 2000000, 120),
    ('c2', 'KH002', 'Chị Hoa bán rau', '0912000111', 'ACTIVE', 'chi hoa ban rau 0912000111 kh002', 80000, 0, 0),
    ('c3', 'KH003', 'Anh Dũng', NULL, 'ACTIVE', 'anh dung kh003', 0, 0, 0)`,
};
const account = {
  sql: "INSERT INTO bank_accounts (id, bank_bin, account_number, account_name, is_default) VALUES ('a1', '970436', '0011001234567', 'MINH AN', 1)",
};

for (const lang of ["vi", "en"] as const) {
  test(`debtors, a customer and a transfer payment with its QR (${lang})`, async ({ page, host }, testInfo) => {
    await openPage(page, host, "customers", { lang, before: [customers, account] });
    await expect(page.locator(".customer-row")).toHaveCount(2);
    await page.locator(".customer-row").first().click();
    await expect(page.locator(".customer-head h2")).toHaveText("Tạp hóa Bình An");
    await page.getByLabel(lang === "vi" ? "Số tiền (₫)" : "Amount (₫)").fill("500000");
    await page.getByRole("button", { name: lang === "vi" ? "Chuyển khoản" : "Transfer" }).click();
    const qr = page.locator(".customer-qr");
    await expect(qr).toBeVisible();
    const payload = await qr.getAttribute("data-payload");
    expect(payload).toContain("0011001234567");
    expect(payload).toContain("THU NO");
    expect(payload).toContain("5406500000");
    await expect(page.locator(".customers-page .dialog-warning")).toBeVisible();
    await page.screenshot({ path: testInfo.outputPath(`customers-form-${lang}.png`) });
    await page.locator(".customer-foot button[type=submit]").click();
    await expect(page.locator(".customer-done")).toBeVisible();
    await expect(page.locator(".customer-history li").first()).toContainText(
      lang === "vi" ? "chưa gửi lên máy chủ" : "not sent to the server yet",
    );
    expect(await query(host, "SELECT amount, method, debt_after FROM customer_payments")).toEqual([
      { amount: 500000, method: "BANK_TRANSFER", debt_after: -150000 },
    ]);
    await page.screenshot({ path: testInfo.outputPath(`customers-done-${lang}.png`) });
  });
}

for (const lang of ["vi", "en"] as const) {
  test(`a search that finds nobody names no button the page lacks (${lang})`, async ({ page, host }, testInfo) => {
    await openPage(page, host, "customers", { lang, before: [customers] });
    await page
      .getByPlaceholder(
        lang === "vi" ? "Nhập tên, số điện thoại hoặc mã khách hàng" : "Type a name, phone number or customer code",
      )
      .fill("zzzz");
    const empty = page.locator(".customers-empty").first();
    await expect(empty).toHaveText(
      lang === "vi"
        ? "Không tìm thấy khách hàng nào. Hãy kiểm tra lại tên, số điện thoại hoặc mã khách."
        : "No customer was found. Check the name, phone number or customer code.",
    );
    await page.screenshot({ path: testInfo.outputPath(`customers-none-${lang}.png`) });
  });
}

test("the search box takes the typing as the page opens", async ({ page, host }) => {
  await openPage(page, host, "customers", { before: [customers] });
  const box = page.locator(".customers-search");
  await expect(box).toBeFocused();
  await page.keyboard.type("0912", { delay: 100 });
  await expect(box).toHaveValue("0912");
  await expect(page.locator(".customer-row")).toHaveCount(1);
  await expect(page.locator(".customer-row")).toContainText("Chị Hoa bán rau");
});

// Chị Hoa's 80.000 as the server's history tells it: two credit sales, one cancelled, a payment, a return
// and the debt carried over from the old notebook.
const hoursAgo = (n: number) => new Date(Date.now() - n * 3_600_000).toISOString();
const hoa = { id: "c2", name: "Chị Hoa bán rau" };
const hoaHistory: Sql[] = [
  ...[
    ...testOrder({ id: "o7", orderNo: "HD-Q01-261214-000007", customer: hoa }),
    ...testOrder({ id: "o9", orderNo: "HD-Q01-261215-000009", customer: hoa }),
  ].map((s) => ({ sql: s.sql, params: [...(s.params ?? [])] as Sql["params"] })),
  {
    sql: `INSERT INTO customer_debt_ledger (id, customer_id, entry_type, amount, order_id, note, occurred_at, seq) VALUES
      ('l1', 'c2', 'ADJUSTMENT', 30000, NULL, 'Nợ cũ trong sổ', ?, 11),
      ('l2', 'c2', 'SALE_DEBT', 120000, 'o7', NULL, ?, 12),
      ('l3', 'c2', 'PAYMENT', -50000, NULL, NULL, ?, 13),
      ('l4', 'c2', 'SALE_RETURN', -20000, 'o7', NULL, ?, 14),
      ('l5', 'c2', 'SALE_DEBT', 45000, 'o9', NULL, ?, 15),
      ('l6', 'c2', 'SALE_CANCELLED', -45000, 'o9', NULL, ?, 16)`,
    params: [hoursAgo(50), hoursAgo(30), hoursAgo(26), hoursAgo(20), hoursAgo(3), hoursAgo(2)],
  },
];

const historyLines = {
  vi: [
    ["Hủy đơn bán chịu · HD-Q01-261215-000009", "−45.000 ₫"],
    ["Bán chịu · HD-Q01-261215-000009", "+45.000 ₫"],
    ["Trả hàng · HD-Q01-261214-000007", "−20.000 ₫"],
    ["Trả nợ", "−50.000 ₫"],
    ["Bán chịu · HD-Q01-261214-000007", "+120.000 ₫"],
    ["Điều chỉnh", "+30.000 ₫"],
  ],
  en: [
    ["Credit sale cancelled · HD-Q01-261215-000009", "−45,000 ₫"],
    ["Sold on credit · HD-Q01-261215-000009", "+45,000 ₫"],
    ["Return · HD-Q01-261214-000007", "−20,000 ₫"],
    ["Debt paid", "−50,000 ₫"],
    ["Sold on credit · HD-Q01-261214-000007", "+120,000 ₫"],
    ["Adjustment", "+30,000 ₫"],
  ],
};

for (const lang of ["vi", "en"] as const) {
  test(`the debt history names each kind of change in the screen's language (${lang})`, async ({
    page,
    host,
  }, testInfo) => {
    await openPage(page, host, "customers", { lang, before: [customers, ...hoaHistory] });
    await page.locator(".customer-row", { hasText: "Chị Hoa bán rau" }).click();
    const lines = page.locator(".customer-history li");
    await expect(lines).toHaveCount(6);
    for (const [i, [kind, amount]] of historyLines[lang].entries()) {
      await expect(lines.nth(i).locator(".history-kind")).toHaveText(kind!);
      await expect(lines.nth(i).locator(".history-amount")).toHaveText(amount!);
    }
    await expect(lines.last().locator(".history-meta")).toContainText("Nợ cũ trong sổ");
    await page.screenshot({ path: testInfo.outputPath(`customers-history-${lang}.png`) });
    await page.setViewportSize({ width: 1024, height: 600 });
    await lines.last().scrollIntoViewIfNeeded();
    await expect(lines.last()).toBeInViewport();
    await page.screenshot({ path: testInfo.outputPath(`customers-history-${lang}-1024.png`) });
  });
}
