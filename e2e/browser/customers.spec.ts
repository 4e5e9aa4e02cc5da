// The customers page in Chromium behind the real host: the debtors, one customer, and a payment by transfer with its QR.
import { testOrder } from "../../web/orders/testOrders";
import { expect, test } from "../support/fixtures";
import { buildCashHarness, exec, openPage, query, type Sql } from "./cash-support";
import { boxesOf, moved, pressAndWatch } from "./press-watch";
import { languagesAndWindows } from "./windows";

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

// A receipt printer on a port where nothing listens: its slip fails.
const unreachablePrinter = {
  sql: "INSERT INTO sync_state (key, value) VALUES ('printer_config', ?)",
  params: [JSON.stringify({ target: { kind: "tcp", host: "127.0.0.1", port: 9 }, paper: "80mm", mode: "text" })],
};

// Taking a payment at the pane's foot, twice (the second more than is owed): the amount field, "Pay all"
// and the way to pay stay where they were, the button pressed stays under the pointer (its label
// follows the amount, so only its place is kept), the outcome and its reprint button take room kept
// for them, and the field stays uncovered.
for (const { lang, viewport } of languagesAndWindows) {
  test(`taking a payment moves nothing under the pointer (${lang}, ${viewport.width} × ${viewport.height})`, async ({
    page,
    host,
  }, testInfo) => {
    await openPage(page, host, "customers", { lang, before: [customers, ...hoaHistory] });
    await page.setViewportSize(viewport);
    await page.locator(".customer-row", { hasText: "Tạp hóa Bình An" }).click();
    const detail = page.locator(".customers-detail-pane");
    const field = detail.getByLabel(lang === "vi" ? "Số tiền (₫)" : "Amount (₫)");
    const submit = detail.locator(".customer-foot button[type=submit]");
    const done = detail.locator(".customer-done");
    const keep = {
      field,
      // Found by its place: once nothing is owed it is no longer offered, but its room stays.
      all: detail.locator(".customer-amount button"),
      methods: detail.locator(".customer-methods"),
    };
    const onTop = (element: HTMLElement) => {
      const r = element.getBoundingClientRect();
      const top = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
      return r.top >= 0 && r.bottom <= innerHeight && top !== null && element.contains(top);
    };
    // No shift is open here: the payments come by transfer.
    await detail.getByRole("button", { name: lang === "vi" ? "Chuyển khoản" : "Transfer" }).click();
    // The second and third outcomes are the longest (more than owed, then no printer or a printer that
    // cannot be reached): at the smallest window they take five lines and more, and still move nothing.
    for (const [typed, took, slip] of [
      ["150000", lang === "vi" ? "Đã thu 150.000 ₫" : "Took 150,000 ₫", "none"],
      ["500000", lang === "vi" ? "Đã thu 500.000 ₫" : "Took 500,000 ₫", "none"],
      ["20000", lang === "vi" ? "Đã thu 20.000 ₫" : "Took 20,000 ₫", "unreachable"],
    ] as const) {
      if (slip === "unreachable") await exec(host, unreachablePrinter);
      const unTyped = await boxesOf(keep);
      await field.fill(typed);
      if (typed !== "150000") {
        // More than is owed: the warning comes in the room kept, whole and in view, and moves nothing.
        const warning = detail.locator(".customer-outcome .dialog-warning");
        await expect(warning).toBeInViewport({ ratio: 1 });
        expect(await warning.evaluate((p) => p.scrollHeight <= p.clientHeight + 1)).toBe(true);
        expect(moved(unTyped, await boxesOf(keep))).toEqual([]);
      }
      const placed = await submit.boundingBox();
      const press = await pressAndWatch(page, submit, keep, async () => {
        await expect(done).toContainText(took);
        await expect(done.locator("button")).toBeVisible();
        if (slip === "unreachable")
          await expect(done).toContainText(lang === "vi" ? "Chưa in được phiếu thu" : "Could not print the slip");
      });
      await page.screenshot({ path: testInfo.outputPath(`customers-paid-${typed}-${lang}-${viewport.width}.png`) });
      expect(press, `after taking ${typed}`).toEqual({
        strangers: [],
        newcomers: [],
        moved: [],
      });
      const now = await submit.boundingBox();
      expect({ x: now?.x, y: now?.y }, "the button pressed").toEqual({ x: placed?.x, y: placed?.y });
      // The field in view and on top; the outcome whole and in view.
      expect(await field.evaluate(onTop)).toBe(true);
      await expect(done).toBeInViewport({ ratio: 1 });
      expect(
        await done.locator("p").evaluateAll((lines) => lines.every((p) => p.scrollHeight <= p.clientHeight + 1)),
      ).toBe(true);
    }
    expect(await query(host, "SELECT amount, method FROM customer_payments ORDER BY amount")).toEqual([
      { amount: 20000, method: "BANK_TRANSFER" },
      { amount: 150000, method: "BANK_TRANSFER" },
      { amount: 500000, method: "BANK_TRANSFER" },
    ]);
  });
}

// The foot stands where it is whether the pane is at its top or scrolled to its end.
for (const { lang, viewport } of languagesAndWindows) {
  test(`the pane's foot stays put as the pane scrolls (${lang}, ${viewport.width} × ${viewport.height})`, async ({
    page,
    host,
  }) => {
    await openPage(page, host, "customers", { lang, before: [customers, ...hoaHistory] });
    await page.setViewportSize(viewport);
    await page.locator(".customer-row", { hasText: "Chị Hoa bán rau" }).click();
    await expect(page.locator(".customer-history li")).toHaveCount(6);
    const foot = { foot: page.locator(".customer-foot") };
    const before = await boxesOf(foot);
    await page.locator(".customers-detail-pane").evaluate((pane) => pane.scrollTo(0, pane.scrollHeight));
    await page.evaluate(() => new Promise(requestAnimationFrame));
    expect(moved(before, await boxesOf(foot))).toEqual([]);
  });
}

// The foot keeps more room at the smallest window: a window made smaller leaves the chosen customer's
// name at the pane's top rather than scrolling it away by the difference.
for (const lang of ["vi", "en"] as const) {
  test(`a smaller window leaves the detail at its top (${lang})`, async ({ page, host }) => {
    await openPage(page, host, "customers", { lang, before: [customers] });
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.locator(".customer-row", { hasText: "Tạp hóa Bình An" }).click();
    await page.setViewportSize({ width: 1024, height: 600 });
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    expect(await page.locator(".customers-detail-pane").evaluate((pane) => pane.scrollTop)).toBe(0);
    await expect(page.locator(".customer-head h2")).toBeInViewport({ ratio: 1 });
  });
}
