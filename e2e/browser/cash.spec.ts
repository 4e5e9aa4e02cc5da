// The cash page in Chromium behind the real host: the open form, an open shift with moves,
// the close dialog by notes and by total, and the sheet of the shift just closed, in both languages.
import { expect, test } from "../support/fixtures";
import { buildCashHarness, openPage, query } from "./cash-support";
import { languagesAndWindows } from "./windows";

test.describe.configure({ timeout: 90_000 });
test.beforeAll(buildCashHarness);

const words = {
  vi: {
    open: "Mở ca",
    opening: "Tiền đầu ca trong ngăn kéo (₫)",
    putIn: "Nộp tiền vào ngăn kéo",
    takeOut: "Rút tiền khỏi ngăn kéo",
    amount: "Số tiền (₫)",
    reason: "Lý do",
    record: "Ghi nhận",
    close: "Đóng ca",
    total: "Nhập tổng số",
    submitDiff: "Đóng ca (có chênh lệch)",
    notes500: "Số tờ 500.000",
    short: "Thiếu 10.000 ₫ so với dự kiến",
    sheet: "TỜ CHỐT CA",
    notConfirmed: "Chưa đối chiếu với máy chủ",
    saleInProgress: "Đang thanh toán một đơn",
    noPermission: "Bạn không có quyền mở hoặc đóng ca thu ngân",
    moves: "Nộp và rút tiền",
  },
  en: {
    open: "Open shift",
    opening: "Money in the drawer at the start (₫)",
    putIn: "Put money into the drawer",
    takeOut: "Take money out of the drawer",
    amount: "Amount (₫)",
    reason: "Reason",
    record: "Record",
    close: "Close shift",
    total: "Type the total",
    submitDiff: "Close shift (with a difference)",
    notes500: "Number of 500,000 notes",
    short: "10,000 ₫ short of what was expected",
    sheet: "SHIFT SHEET",
    notConfirmed: "Not yet checked with the server",
    saleInProgress: "A payment is in progress",
    noPermission: "You are not allowed to open or close a cash shift",
    moves: "Money put in and taken out",
  },
};

for (const lang of ["vi", "en"] as const) {
  test(`open a shift, move cash, close it by notes with a shortage, see its sheet (${lang})`, async ({
    page,
    host,
  }, testInfo) => {
    const w = words[lang];
    await openPage(page, host, "cash", {
      lang,
      before: [
        {
          sql: `INSERT INTO cash_sessions (id, branch_id, device_id, member_id, status, opening_cash, opened_at, closed_at, closing_cash_counted, closing_cash_expected)
                VALUES ('old', 'b1', 'dev-1', 'm1', 'CLOSED', 0, '2026-03-01T01:00:00.000Z', '2026-03-01T10:00:00.000Z', 750000, 750000)`,
        },
      ],
    });
    const amount = page.getByLabel(w.opening);
    await expect(amount).toBeFocused();
    await expect(amount).toHaveValue(lang === "vi" ? "750.000" : "750,000");
    await expect(page.getByRole("heading", { name: w.sheet })).toBeVisible();
    await page.screenshot({ path: testInfo.outputPath(`cash-open-form-${lang}.png`) });

    await amount.fill("500000");
    await page.getByRole("button", { name: w.open, exact: true }).click();
    await expect(page.getByRole("button", { name: w.putIn })).toBeVisible();

    for (const [button, value, why] of [
      [w.putIn, "200000", "Thêm tiền lẻ"],
      [w.takeOut, "90000", "Mua đá lạnh"],
    ] as const) {
      await page.getByRole("button", { name: button }).click();
      const dialog = page.locator("dialog.cash-move-dialog");
      await dialog.getByLabel(w.amount).fill(value);
      await dialog.getByLabel(w.reason).fill(why);
      await dialog.getByRole("button", { name: w.record }).click();
      await expect(dialog).toHaveCount(0);
    }
    await expect(page.locator(".cash-moves li")).toHaveCount(2);
    await expect(page.locator(".cash-figure .is-total")).toContainText(lang === "vi" ? "610.000 ₫" : "610,000 ₫");
    await page.screenshot({ path: testInfo.outputPath(`cash-open-shift-${lang}.png`) });

    await page.getByRole("button", { name: w.close, exact: true }).click();
    const close = page.locator("dialog.close-shift-dialog");
    await expect(close.getByLabel(w.notes500)).toBeFocused();
    await close.getByLabel(w.notes500).fill("1");
    await close.getByLabel(lang === "vi" ? "Số tờ 100.000" : "Number of 100,000 notes").fill("1");
    await expect(close).toContainText(w.short);
    // A letter in a field leaves no counted figure.
    await close.getByLabel(lang === "vi" ? "Số tờ 1.000" : "Number of 1,000 notes").fill("x");
    await expect(close.locator("button[type=submit]")).toBeDisabled();
    await close.getByLabel(lang === "vi" ? "Số tờ 1.000" : "Number of 1,000 notes").fill("");
    await page.screenshot({ path: testInfo.outputPath(`cash-close-count-${lang}.png`) });

    // A payment open on the sale screen holds the close back.
    await page.evaluate(() =>
      (window as unknown as { cashHarness: { setSaleInProgress(on: boolean): void } }).cashHarness.setSaleInProgress(
        true,
      ),
    );
    await close.getByRole("button", { name: w.submitDiff }).click();
    await expect(close).toContainText(w.saleInProgress);
    await page.evaluate(() =>
      (window as unknown as { cashHarness: { setSaleInProgress(on: boolean): void } }).cashHarness.setSaleInProgress(
        false,
      ),
    );

    await close.getByRole("button", { name: w.submitDiff }).click();
    await expect(close).toHaveCount(0);
    await expect(page.locator(".shift-sheet").first()).toContainText(w.notConfirmed);
    await expect(page.locator(".shift-sheet-difference")).toContainText(lang === "vi" ? "-10.000 ₫" : "-10,000 ₫");
    expect(
      await query(host, "SELECT status, closing_cash_counted, closing_counts FROM cash_sessions WHERE id <> 'old'"),
    ).toEqual([{ status: "CLOSED", closing_cash_counted: 600000, closing_counts: '{"100000":1,"500000":1}' }]);
    await page.screenshot({ path: testInfo.outputPath(`cash-sheet-${lang}.png`) });
  });
}

test.describe("an open shift without cash moves shows no empty card", () => {
  for (const { lang, viewport } of languagesAndWindows) {
    test(`${lang} at ${viewport.width}×${viewport.height}`, async ({ page, host }, testInfo) => {
      const w = words[lang];
      await openPage(page, host, "cash", {
        lang,
        before: [
          {
            sql: "INSERT INTO cash_sessions (id, branch_id, device_id, member_id, status, opening_cash, opened_at) VALUES ('s1', 'b1', 'dev-1', 'm1', 'OPEN', 500000, '2026-03-02T01:00:00.000Z')",
          },
        ],
      });
      await page.setViewportSize(viewport);
      await expect(page.locator(".cash-figure .is-total")).toContainText(lang === "vi" ? "500.000 ₫" : "500,000 ₫");
      await page.screenshot({ path: testInfo.outputPath(`cash-no-moves-${lang}-${viewport.width}.png`) });

      // A card that holds only its heading, or a list with nothing in it, is a blank box to the shopkeeper.
      const blank = () =>
        page.evaluate(() =>
          [
            ...[...document.querySelectorAll(".cash-card")].filter(
              (card) =>
                ![...card.children].some((e) => !/^H\d$/.test(e.tagName) && e.getBoundingClientRect().height > 0),
            ),
            ...[...document.querySelectorAll(".cash-page ul")].filter((list) => list.children.length === 0),
          ].map((e) => e.outerHTML.slice(0, 120)),
        );
      expect(await blank()).toEqual([]);
      await expect(page.getByRole("heading", { name: w.moves })).toHaveCount(0);
      await expect(page.getByRole("button", { name: w.putIn })).toBeVisible();
      await expect(page.getByRole("button", { name: w.takeOut })).toBeVisible();

      // The first move brings the list in.
      await page.getByRole("button", { name: w.putIn }).click();
      const dialog = page.locator("dialog.cash-move-dialog");
      await dialog.getByLabel(w.amount).fill("100000");
      await dialog.getByLabel(w.reason).fill("Thêm tiền lẻ");
      await dialog.getByRole("button", { name: w.record }).click();
      await expect(dialog).toHaveCount(0);
      await expect(page.getByRole("heading", { name: w.moves })).toBeVisible();
      await expect(page.locator(".cash-moves li")).toHaveCount(1);
      expect(await blank()).toEqual([]);
      await page.locator(".cash-moves").scrollIntoViewIfNeeded();
      await page.screenshot({ path: testInfo.outputPath(`cash-one-move-${lang}-${viewport.width}.png`) });
    });
  }
});

test("the close dialog by total, and a member without the right sees only the refusal", async ({
  page,
  host,
}, testInfo) => {
  const w = words.en;
  await openPage(page, host, "cash", {
    lang: "en",
    before: [
      {
        sql: "INSERT INTO cash_sessions (id, branch_id, device_id, member_id, status, opening_cash, opened_at) VALUES ('s1', 'b1', 'dev-1', 'm1', 'OPEN', 250000, '2026-03-02T01:00:00.000Z')",
      },
      {
        sql: "INSERT INTO held_carts (id, member_id, item_count, total, cart, created_at) VALUES ('h1', 'm1', 1, 1000, '{}', '2026-03-02T02:00:00.000Z')",
      },
    ],
  });
  await page.getByRole("button", { name: w.close, exact: true }).click();
  const close = page.locator("dialog.close-shift-dialog");
  await close.getByText(w.total).click();
  await close.getByLabel("Total counted (₫)").fill("260000");
  await expect(close).toContainText("10,000 ₫ over what was expected");
  await expect(close).toContainText("1 carts are on hold on this machine");
  await page.screenshot({ path: testInfo.outputPath("cash-close-total-en.png") });
  await close.getByRole("button", { name: w.submitDiff }).click();
  await expect(close).toHaveCount(0);
  expect(await query(host, "SELECT closing_cash_counted, closing_counts FROM cash_sessions")).toEqual([
    { closing_cash_counted: 260000, closing_counts: null },
  ]);

  await page.evaluate(() => location.reload());
  await page.waitForFunction(() => "cashHarness" in window, undefined, { timeout: 15_000 });
  await page.evaluate(() =>
    (window as unknown as { cashHarness: { mount(w: string, p: string[]): void } }).cashHarness.mount("cash", [
      "sale.create",
    ]),
  );
  await expect(page.getByText(w.noPermission)).toBeVisible();
});
