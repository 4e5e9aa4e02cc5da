// The stock pages in Chromium behind the real host: the stock list, receiving, adjustments and stocktakes.
import type { Page } from "@playwright/test";
import type { HeadlessHost } from "../support/headless";
import { expect, test } from "../support/fixtures";
import { scan } from "../support/keys";
import { buildViteHarness, type ViteHarness } from "../support/viteHarness";

test.describe.configure({ timeout: 90_000 });

let harness: ViteHarness;
test.beforeAll(async () => {
  harness = await buildViteHarness("inventory-harness", new URL("./inventory-harness", import.meta.url));
});
test.afterAll(() => harness?.remove());

type Sql = { sql: string; params?: (string | number | null)[] };
const exec = (host: HeadlessHost, ...statements: Sql[]) =>
  host.call("db_transaction", { statements: statements.map((s) => ({ sql: s.sql, params: s.params ?? [] })) });
const query = (host: HeadlessHost, sql: string) =>
  host.call("db_query", { sql, params: [] }) as Promise<Record<string, unknown>[]>;
const stockOf = async (host: HeadlessHost, id: string) =>
  Number(
    (await query(host, `SELECT quantity_milli FROM pos_stock WHERE branch_id = 'b1' AND store_product_id = '${id}'`))[0]
      ?.quantity_milli ?? 0,
  );

const store: Sql[] = [
  {
    sql: "INSERT INTO sync_state (key, value) VALUES ('device_id', 'dev-1'), ('device_code', 'Q01'), ('branch_id', 'b1'), ('next_device_seq', '1')",
  },
  { sql: "INSERT INTO tenant_settings (tenant_id, order_prefix, timezone) VALUES ('t1', 'HD', 'Asia/Ho_Chi_Minh')" },
  {
    sql: `INSERT INTO store_products (id, display_name, selling_price, track_inventory, minimum_stock_milli, search_text) VALUES
      ('cola', 'Nước ngọt Cola lon 330ml', 10000, 1, 6000, 'nuoc ngot cola lon 330ml'),
      ('milk', 'Sữa tươi Đà Lạt 1 lít', 32000, 1, 0, 'sua tuoi da lat 1 lit'),
      ('noodle', 'Mì Hảo Hảo tôm chua cay', 4500, 1, 10000, 'mi hao hao tom chua cay'),
      ('bag', 'Túi vải canvas', 15000, 0, 0, 'tui vai canvas')`,
  },
  {
    sql: `INSERT INTO store_product_units (store_product_id, id, name, conversion_to_base_milli, is_base, price, sort_order) VALUES
      ('cola', 'cola-can', 'Lon', 1000, 1, 10000, 0), ('cola', 'cola-carton', 'Thùng 24', 24000, 0, 220000, 1),
      ('milk', 'milk-box', 'Hộp', 1000, 1, 32000, 0), ('noodle', 'noodle-1', 'Gói', 1000, 1, 4500, 0),
      ('bag', 'bag-1', 'Cái', 1000, 1, 15000, 0)`,
  },
  {
    sql: "INSERT INTO stock_balances (branch_id, store_product_id, quantity_milli, avg_cost) VALUES ('b1', 'cola', 5000, 8000), ('b1', 'milk', 24000, 25000), ('b2', 'cola', 40000, 8000)",
  },
  {
    sql: "INSERT INTO branches (id, code, name, status) VALUES ('b1', 'CN1', 'Quận 3', 'ACTIVE'), ('b2', 'CN2', 'Thủ Đức', 'ACTIVE')",
  },
  { sql: "INSERT INTO suppliers (id, name, status) VALUES ('s1', 'Công ty Bình Minh', 'ACTIVE')" },
  {
    sql: `INSERT INTO store_product_barcodes (barcode, store_product_id, product_unit_id, is_primary, source) VALUES
      ('8934563138165', 'cola', 'cola-can', 1, 'GLOBAL'), ('8934563138172', 'cola', 'cola-carton', 0, 'GLOBAL'),
      ('8934563138189', 'bag', NULL, 1, 'GLOBAL')`,
  },
];

async function open(page: Page, host: HeadlessHost, path: string, options: { lang?: "vi" | "en"; deny?: string } = {}) {
  await page.setViewportSize({ width: 1280, height: 900 });
  await harness.route(page);
  await page.goto(harness.url(`lang=${options.lang ?? "vi"}&deny=${options.deny ?? ""}`));
  await page.waitForFunction(() => "inventoryHarness" in window, undefined, { timeout: 15_000 });
  await exec(host, ...store);
  await page.evaluate(
    (p) => (window as unknown as { inventoryHarness: { mount(p: string): Promise<void> } }).inventoryHarness.mount(p),
    path,
  );
}

const shot = (page: Page, name: string) =>
  page.screenshot({ path: test.info().outputPath(`${name}.png`), fullPage: true });

for (const lang of ["vi", "en"] as const) {
  test(`stock list (${lang}): out of stock first, filters with counts, a search word, a scan opens the product`, async ({
    page,
    host,
  }) => {
    await open(page, host, "/inventory", { lang });
    const rows = page.locator(".stock-row");
    await expect(rows).toHaveCount(4);
    await expect(rows.nth(0)).toContainText("Mì Hảo Hảo");
    await expect(rows.nth(1)).toContainText("Nước ngọt Cola");
    await expect(rows.nth(1).locator(".stock-level")).toHaveText(lang === "vi" ? "Sắp hết" : "Running low");
    await expect(rows.nth(3).locator(".stock-row-qty")).toHaveText("—");
    await expect(page.locator(".stock-filter").nth(0)).toHaveText(lang === "vi" ? "Tất cả (3)" : "All (3)");
    await page.locator(".stock-filter").nth(2).click();
    await expect(rows).toHaveCount(1);
    await page.locator(".stock-filter").nth(0).click();
    await page.locator(".stock-search").fill("sua");
    await expect(rows).toHaveCount(1);
    await expect(rows.first()).toContainText("Sữa tươi");
    await page.locator(".stock-search").fill("zzqq");
    await expect(page.locator(".stock-hint").first()).toHaveText(
      lang === "vi" ? "Không có mặt hàng nào." : "No products.",
    );
    await page.locator(".stock-search").fill("12345");
    await page.locator(".stock-search").press("Enter");
    await expect(page.locator(".stock-notice")).toHaveCount(0);
    await page.locator(".stock-search").fill("");
    await scan(page, "8934563138172");
    await expect(page.locator(".stock-detail h2")).toContainText("Nước ngọt Cola");
    await expect(page.locator(".stock-branches li")).toHaveCount(2);
    await expect(page.locator(".stock-branches li").first()).toContainText(
      lang === "vi" ? "(chi nhánh này)" : "(this branch)",
    );
    await shot(page, `stock-list-${lang}`);
    await scan(page, "8934563138196");
    await expect(page.locator(".stock-notice")).toContainText("8934563138196");
  });
}

test("a page the member may not use says why", async ({ page, host }) => {
  await open(page, host, "/inventory/receive", { deny: "inventory.receive", lang: "en" });
  await expect(page.locator(".stock-refused")).toHaveText("You may not receive goods. Ask the owner or a manager.");
});

test("the stock menu hides what the member may not use", async ({ page, host }) => {
  await open(page, host, "/inventory", { deny: "inventory.receive" });
  await expect(page.locator(".stock-tab")).toHaveText(["Tồn kho", "Điều chỉnh", "Kiểm kê", "In tem"]);
  await expect(page.locator(".stock-tab.current")).toHaveText("Tồn kho");
});

for (const lang of ["vi", "en"] as const) {
  test(`goods receiving (${lang}): scans add to one line until a lot is typed, totals, supplier, save and void`, async ({
    page,
    host,
  }) => {
    await open(page, host, "/inventory/receive", { lang });
    await expect(page.locator(".stock-search")).toBeFocused();
    await scan(page, "8934563138172");
    await scan(page, "8934563138172");
    const lines = page.locator(".stock-line");
    await expect(lines).toHaveCount(1);
    await expect(lines.first().locator(".stock-qty")).toHaveValue("2");
    // The average cost of a can is 8,000: a carton of 24 is prefilled at 192,000.
    await expect(lines.first().locator(".stock-cost")).toHaveValue(lang === "vi" ? "192.000" : "192,000");
    await lines.first().locator(".stock-cost").fill("240000");
    await lines.first().locator(".stock-discount").fill("10000");
    await expect(lines.first().locator(".stock-line-total")).toHaveText(lang === "vi" ? "470.000 ₫" : "470,000 ₫");
    // The date as the screen's language writes it, checked against the calendar.
    const expiry = lines.first().locator(".stock-expiry");
    await expect(expiry).toHaveAttribute("placeholder", "dd/mm/yyyy");
    await expiry.fill("29/02/2026");
    await expect(lines.first().locator(".stock-problems")).toContainText(
      lang === "vi" ? "Hạn dùng không hợp lệ." : "Invalid expiry date.",
    );
    await expiry.fill("29/02/2028");
    await expect(expiry).toHaveValue("29/02/2028");
    await expect(lines.first().locator(".stock-problems")).toHaveText(
      lang === "vi" ? "Có hạn dùng thì cần nhập số lô." : "An expiry date needs a lot number.",
    );
    await expect(page.locator(".stock-primary")).toBeDisabled();
    await lines.first().locator(".stock-lot").fill("L-0326");
    await expect(page.locator(".stock-primary")).toBeEnabled();
    await scan(page, "8934563138172");
    await expect(lines).toHaveCount(2);
    await lines.nth(1).locator(".stock-remove").click();
    await scan(page, "8934563138189");
    await expect(page.locator(".stock-notice")).toContainText(
      lang === "vi" ? "không theo dõi tồn kho" : "is not stock-tracked",
    );
    await page.locator(".stock-supplier").selectOption("s1");
    await expect(page.locator(".stock-supplier-name")).toBeDisabled();
    await page.locator(".stock-supplier").selectOption("");
    await page.locator(".stock-supplier-name").fill("Chợ đầu mối");
    await shot(page, `receive-draft-${lang}`);
    await page.locator(".stock-primary").click();
    await expect(page.locator(".stock-saved")).toContainText("HD-NK-Q01-");
    await expect(page.locator(".stock-saved")).toContainText(lang === "vi" ? "470.000 ₫" : "470,000 ₫");
    expect(await stockOf(host, "cola")).toBe(5000 + 48_000);
    const [event] = await query(host, "SELECT payload FROM sync_outbox WHERE event_type = 'PURCHASE_RECEIVED'");
    expect(JSON.parse(String(event!.payload))).toMatchObject({
      receipt: { supplier_name: "Chợ đầu mối" },
      items: [{ lot_number: "L-0326", expiry_date: "2028-02-29" }],
    });
    await expect(page.locator(".stock-doc")).toHaveCount(1);
    await page.locator(".stock-doc .stock-secondary").click();
    const dialog = page.locator("dialog.stock-void-dialog");
    await expect(dialog).toContainText(lang === "vi" ? "tồn có thể thành âm" : "the stock can go below zero");
    await expect(dialog.locator("input")).toBeFocused();
    await expect(dialog.locator(".stock-danger")).toBeDisabled();
    await dialog.locator("input").fill("Nhập nhầm");
    await shot(page, `receive-void-${lang}`);
    await dialog.locator(".stock-danger").click();
    await expect(dialog).toHaveCount(0);
    await expect(page.locator(".stock-voided")).toHaveCount(1);
    expect(await stockOf(host, "cola")).toBe(5000);
  });
}

for (const lang of ["vi", "en"] as const) {
  test(`adjustments (${lang}): scans count up, the switch shows the cost, damaged goods only decrease, a reason before saving`, async ({
    page,
    host,
  }) => {
    await open(page, host, "/inventory/adjust", { lang });
    await scan(page, "8934563138165");
    await scan(page, "8934563138165");
    const line = page.locator(".stock-line").first();
    await expect(line.locator(".stock-qty")).toHaveValue("2");
    await line.locator(".stock-qty").fill("1,5");
    await scan(page, "8934563138165");
    await expect(line.locator(".stock-qty")).toHaveValue("2.5");
    await expect(line.locator(".stock-after")).toContainText(
      lang === "vi" ? "sau khi lưu 2,5 Lon" : "after saving 2.5 Lon",
    );
    await expect(line.locator(".stock-warning")).toHaveCount(0);
    await line.locator(".stock-qty").fill("6");
    await expect(line.locator(".stock-warning")).toBeVisible();
    await line.locator(".stock-direction button").nth(1).click();
    await expect(line.locator(".stock-cost")).toHaveValue(lang === "vi" ? "8.000" : "8,000");
    await line.locator("select").selectOption("cola-carton");
    await expect(line.locator(".stock-cost")).toHaveValue(lang === "vi" ? "192.000" : "192,000");
    await expect(page.locator(".stock-primary")).toBeDisabled();
    await page.locator(".stock-quick button").first().click();
    await expect(page.locator(".stock-primary")).toBeEnabled();
    await shot(page, `adjust-up-${lang}`);
    await page.locator(".stock-kinds button").nth(1).click();
    await expect(line.locator(".stock-cost")).toHaveCount(0);
    await expect(line.locator(".stock-direction-fixed")).toBeVisible();
    await page.locator(".stock-quick button").first().click();
    // Away and back: the draft is kept.
    await page.locator(".stock-tab").first().click();
    await page.locator(".stock-tab").nth(2).click();
    await expect(page.locator(".stock-line")).toHaveCount(1);
    await page.locator(".stock-primary").click();
    await expect(page.locator(".stock-saved")).toContainText("HD-DC-Q01-");
    expect(await stockOf(host, "cola")).toBe(5000 - 6 * 24_000);
    await expect(page.locator(".stock-doc")).toContainText("-6 Thùng 24");
    await shot(page, `adjust-saved-${lang}`);
  });
}

for (const lang of ["vi", "en"] as const) {
  test(`stocktake (${lang}): three scans count 3, a typed count sets it, finishing sets the stock`, async ({
    page,
    host,
  }) => {
    await open(page, host, "/inventory/stocktake", { lang });
    await page.locator(".stock-start input").fill("Kệ nước");
    await shot(page, `stocktake-start-${lang}`);
    await page.locator(".stock-start .stock-primary").click();
    await expect(page.locator(".stock-search")).toBeFocused();
    for (let i = 0; i < 3; i++) await scan(page, "8934563138165");
    const line = page.locator(".stock-line").first();
    await expect(line.locator(".stock-qty")).toHaveValue("3");
    await expect(line.locator(".stock-badge")).toContainText("-2");
    await scan(page, "8934563138172");
    await expect(line.locator(".stock-qty")).toHaveValue("1,125".replace(",", lang === "vi" ? "," : "."));
    await line.locator(".stock-qty").fill(lang === "vi" ? "0,25" : "0.25");
    await line.locator(".stock-qty").press("Enter");
    await expect(line.locator(".stock-badge")).toContainText("+1");
    await page.locator(".stock-search").fill("sua");
    await page.locator(".stock-hits button").first().click();
    await expect(page.locator(".stock-line")).toHaveCount(2);
    await shot(page, `stocktake-counting-${lang}`);
    await page.locator(".stock-foot .stock-primary").click();
    const dialog = page.locator("dialog.stock-confirm-dialog");
    await expect(dialog).toContainText(lang === "vi" ? "Không hoàn tác được." : "This cannot be undone.");
    await dialog.locator(".stock-primary").click();
    await expect(page.locator(".stock-saved")).toContainText("HD-KK-Q01-");
    expect(await stockOf(host, "cola")).toBe(6000);
    expect(await stockOf(host, "milk")).toBe(1000);
    await expect(page.locator(".stock-doc")).toHaveCount(1);
    await shot(page, `stocktake-done-${lang}`);
  });
}

for (const lang of ["vi", "en"] as const) {
  test(`stocktake (${lang}): a scan before any stocktake is open says to start one`, async ({ page, host }) => {
    await open(page, host, "/inventory/stocktake", { lang });
    await expect(page.locator(".stock-start")).toBeVisible();
    await scan(page, "8934563138165");
    await expect(page.getByRole("status")).toHaveText(
      lang === "vi" ? "Hãy bắt đầu kiểm kê trước." : "Start a stocktake first.",
    );
    await shot(page, `stocktake-not-started-${lang}`);
    await page.locator(".stock-start .stock-primary").click();
    await expect(page.locator(".stock-search")).toBeVisible();
    await expect(page.locator(".stock-notice")).toHaveCount(0);
  });
}

for (const lang of ["vi", "en"] as const) {
  test(`stocktake (${lang}): a scan while a dialog is open counts nothing and says why`, async ({ page, host }) => {
    await open(page, host, "/inventory/stocktake", { lang });
    await page.locator(".stock-start .stock-primary").click();
    // A scan before the start is written is rightly told to start one first.
    await expect(page.locator(".stock-search")).toBeFocused();
    await scan(page, "8934563138165");
    const line = page.locator(".stock-line").first();
    await expect(line.locator(".stock-qty")).toHaveValue("1");
    await page.locator(".stock-foot .stock-primary").click();
    const dialog = page.locator("dialog.stock-confirm-dialog");
    await expect(dialog).toBeVisible();
    await scan(page, "8934563138165");
    await scan(page, "8934563138172");
    await dialog.locator(".stock-secondary").click();
    await expect(dialog).toHaveCount(0);
    await expect(page.locator(".stock-line")).toHaveCount(1);
    await expect(line.locator(".stock-qty")).toHaveValue("1");
    await expect(page.locator(".stock-notice")).toHaveText(
      lang === "vi"
        ? "Mã 8934563138172 chưa được dùng vì đang mở hộp thoại. Đóng hộp thoại rồi quét lại."
        : "Code 8934563138172 was not used: a dialog is open. Close it and scan again.",
    );
    await shot(page, `stocktake-scan-over-dialog-${lang}`);
  });
}

// A notice stays worded in the language on screen: switched after it came, it follows the switch.
const noticeCases = [
  {
    path: "/inventory",
    code: "8934563138196",
    vi: "Không tìm thấy mã 8934563138196.",
    en: "Code 8934563138196 was not found.",
  },
  {
    path: "/inventory/receive",
    code: "8934563138189",
    vi: "Túi vải canvas không theo dõi tồn kho nên không nhập kho được.",
    en: "Túi vải canvas is not stock-tracked, so it cannot be received.",
  },
  {
    path: "/inventory/adjust",
    code: "8934563138196",
    vi: "Không tìm thấy mã 8934563138196.",
    en: "Code 8934563138196 was not found.",
  },
  {
    path: "/inventory/stocktake",
    code: "8934563138165",
    vi: "Hãy bắt đầu kiểm kê trước.",
    en: "Start a stocktake first.",
  },
] as const;
for (const { path, code, vi, en } of noticeCases) {
  test(`a scan's notice on ${path} follows a switch of language`, async ({ page, host }) => {
    await open(page, host, path, { lang: "vi" });
    await expect(path.endsWith("stocktake") ? page.locator(".stock-start") : page.locator(".stock-search")).toBeVisible();
    await scan(page, code);
    const notice = page.locator(".stock-notice");
    await expect(notice).toHaveText(vi);
    const switchTo = (language: "vi" | "en") =>
      page.evaluate(
        (l) => (window as unknown as { inventoryHarness: { setLanguage(l: string): void } }).inventoryHarness.setLanguage(l),
        language,
      );
    await switchTo("en");
    await expect(notice).toHaveText(en);
    await switchTo("vi");
    await expect(notice).toHaveText(vi);
  });
}

const weighed: Sql[] = [
  { sql: `UPDATE tenant_settings SET scale_barcode = '{"enabled": true}'` },
  {
    sql: `INSERT INTO store_products (id, display_name, selling_price, track_inventory, sold_by_weight, plu, search_text) VALUES
      ('pork', 'Thịt ba chỉ heo', 150000, 1, 1, '123', 'thit ba chi heo')`,
  },
  {
    sql: `INSERT INTO store_product_units (store_product_id, id, name, conversion_to_base_milli, is_base, price, sort_order) VALUES
      ('pork', 'pork-kg', 'kg', 1000, 1, 150000, 0)`,
  },
];

// A scale's label for PLU 123 weighing 0.425 kg is no code of the store's: it counts and adds nothing.
for (const path of ["/inventory/stocktake", "/inventory/receive", "/inventory/adjust"]) {
  test(`a weighed label scanned on ${path} is not taken for its product`, async ({ page, host }) => {
    const label = "2000123004259";
    await open(page, host, path, { lang: "en" });
    await exec(host, ...weighed);
    if (path.endsWith("stocktake")) await page.locator(".stock-start .stock-primary").click();
    await expect(page.locator(".stock-search")).toBeFocused();
    await scan(page, label);
    await expect(page.locator(".stock-notice")).toContainText(`Code ${label} was not found.`);
    await expect(page.locator(".stock-line")).toHaveCount(0);
    expect(await query(host, "SELECT count(*) AS n FROM stocktake_items")).toEqual([{ n: 0 }]);
  });
}

/** The box of every control of the page, in document order. */
const controlBoxes = (page: Page) =>
  page.evaluate(() =>
    [...document.querySelectorAll(".stock-page input, .stock-page select, .stock-page button")].map((e) => {
      const r = e.getBoundingClientRect();
      return `${e.className || e.tagName} ${Math.round(r.x)},${Math.round(r.y)} ${Math.round(r.width)}×${Math.round(r.height)}`;
    }),
  );

for (const lang of ["vi", "en"] as const) {
  test(`goods receiving (${lang}): a line's problem moves no control, the lot's label says when it is needed, the saved notice stands by Finish`, async ({
    page,
    host,
  }) => {
    await open(page, host, "/inventory/receive", { lang });
    await page.setViewportSize({ width: 1024, height: 600 });
    await scan(page, "8934563138172");
    await scan(page, "8934563138165");
    const lines = page.locator(".stock-line");
    await expect(lines).toHaveCount(2);
    // The line just added, in view above the foot; its fields shown first, so no scroll of the test's own moves them.
    const first = lines.nth(1);
    await first.locator(".stock-expiry").scrollIntoViewIfNeeded();
    await expect(first.locator(".stock-field", { has: page.locator(".stock-lot") }).locator("span")).toHaveText(
      lang === "vi" ? "Số lô (cần khi có hạn dùng)" : "Lot no. (needed with expiry)",
    );
    const before = await controlBoxes(page);
    await first.locator(".stock-expiry").fill("29/02/2028");
    await expect(first.locator(".stock-problems")).toHaveText(
      lang === "vi" ? "Có hạn dùng thì cần nhập số lô." : "An expiry date needs a lot number.",
    );
    expect(await controlBoxes(page)).toEqual(before);
    await first.locator(".stock-lot").fill("L-0326");
    await expect(first.locator(".stock-problems")).toHaveText("");
    expect(await controlBoxes(page)).toEqual(before);
    // A discount above the line's worth: its problem takes the same room.
    await first.locator(".stock-discount").fill("500000");
    await expect(first.locator(".stock-problems")).not.toHaveText("");
    expect(await controlBoxes(page)).toEqual(before);
    await first.locator(".stock-discount").fill("");

    const finish = page.locator(".stock-primary");
    await expect(finish).toBeInViewport({ ratio: 1 });
    await finish.click();
    const saved = page.locator(".stock-saved");
    await expect(saved).toContainText("HD-NK-Q01-");
    await expect(saved).toContainText("₫");
    // Where the cashier's eyes are: in the foot, right above the button just pressed.
    await expect(saved).toBeInViewport({ ratio: 1 });
    const savedBox = (await saved.boundingBox())!;
    const finishBox = (await finish.boundingBox())!;
    expect(finishBox.y - (savedBox.y + savedBox.height)).toBeGreaterThanOrEqual(0);
    expect(finishBox.y - (savedBox.y + savedBox.height)).toBeLessThan(40);
    await shot(page, `receive-saved-1024-${lang}`);
  });
}

for (const lang of ["vi", "en"] as const) {
  test(`stocktake (${lang}): Enter in the note starts, the difference follows the typing, Tab goes from count to count`, async ({
    page,
    host,
  }) => {
    await open(page, host, "/inventory/stocktake", { lang });
    await page.locator(".stock-start input").fill("Kệ sữa");
    await page.locator(".stock-start input").press("Enter");
    await expect(page.locator(".stock-search")).toBeFocused();
    await expect(page.locator(".stock-small").first()).toContainText("Kệ sữa");
    await scan(page, "8934563138165");
    const lines = page.locator(".stock-line");
    // The scan's line first: taking it empties the search box, typing and all, on a loaded machine too.
    await expect(lines).toHaveCount(1);
    await page.locator(".stock-search").fill("sua");
    await page.locator(".stock-hits button").first().click();
    // Picked by the pointer: the typing goes on in the search box.
    await expect(page.locator(".stock-search")).toBeFocused();
    await expect(lines).toHaveCount(2);
    // Newest first: the milk (24 on hand), then the cola (5 on hand).
    const milk = lines.nth(0);
    await expect(milk).toContainText("Sữa tươi");
    await expect(milk.locator(".stock-badge")).toContainText("-23");
    await milk.locator(".stock-qty").fill("25");
    await expect(milk.locator(".stock-badge")).toContainText("+1");
    await expect(page.locator(".stock-total")).toContainText("2");
    await milk.locator(".stock-qty").press("Tab");
    await expect(lines.nth(1).locator(".stock-qty")).toBeFocused();
    await lines.nth(1).locator(".stock-qty").press("Shift+Tab");
    await expect(milk.locator(".stock-qty")).toBeFocused();
    await expect(milk.locator(".stock-qty")).toHaveValue("25");
    await expect(milk.locator(".stock-badge")).toContainText("+1");
    await shot(page, `stocktake-typed-${lang}`);
  });
}
