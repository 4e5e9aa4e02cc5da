// The orders page in Chromium behind the real host and the fake store server: the list, a sale found by
// scanning its receipt, the reprint, a void and a return with a manager's PIN, in both languages.
import type { Page } from "@playwright/test";
import type { StoreServer } from "../../fixtures/store-server/server";
import { roles, staffStatements } from "../../fixtures/store-server/staff";
import type { Statement } from "../../web/data";
import { testOrder } from "../../web/orders/testOrders";
import { pairedStore } from "../support/testStore";
import type { HeadlessHost } from "../support/headless";
import { expect, pairedTill as test, pairWith } from "../support/fixtures";
import { scan } from "../support/keys";
import { buildViteHarness, type ViteHarness } from "../support/viteHarness";
import { boxesOf, inSight, moved, pressAndWatch, watchPointer } from "./press-watch";
import { TestPrinter, receiptTextLines } from "./receipt-printer";
import { languagesAndWindows } from "./windows";

test.describe.configure({ timeout: 120_000 });

let harness: ViteHarness;
let printer: TestPrinter;

test.beforeAll(async () => {
  harness = await buildViteHarness("orders-harness", new URL("./orders-harness", import.meta.url));
  printer = await TestPrinter.start();
});

test.afterEach(async ({ page }) => {
  await page.close();
});

test.afterAll(async () => {
  await printer?.close();
  harness?.remove();
});

const kick = [27, 112, 0, 25, 250];
const minutesAgo = (n: number) => new Date(Date.now() - n * 60_000).toISOString();

function store(): Statement[] {
  return [
    ...pairedStore({ loyalty: false }),
    {
      sql: "INSERT INTO store_products (id, display_name, selling_price, track_inventory, search_text) VALUES ('rice', 'Gạo ST25 túi 5kg', 500000, 1, 'gao st25')",
    },
    {
      sql: "INSERT INTO store_profile (id, name, address, contact_phone) VALUES ('s', 'Tạp hóa Minh An', '12 Lê Lợi', '0901')",
    },
    {
      sql: `INSERT INTO cash_sessions (id, branch_id, device_id, member_id, status, opening_cash, opened_at)
            VALUES ('shift-1', 'b1', 'dev-1', 'm1', 'OPEN', 500000, ?)`,
      params: [minutesAgo(120)],
    },
    {
      sql: "INSERT INTO sync_state (key, value) VALUES ('printer_config', ?)",
      params: [JSON.stringify({ target: printer.target, paper: "80mm", mode: "text" })],
    },
    ...testOrder({
      id: "cash",
      orderNo: "HD-Q01-261215-000001",
      createdAt: minutesAgo(20),
      shiftId: "shift-1",
      cashierName: "Nguyễn Thị Lan",
      lines: [
        { name: "Sữa tươi Đà Lạt 1 lít", quantityMilli: 2000, unitPrice: 32_000 },
        { product: "bag", name: "Túi vải canvas", unit: "cái", unitPrice: 15_000 },
      ],
    }),
    ...testOrder({
      id: "credit",
      orderNo: "HD-Q01-261215-000002",
      createdAt: minutesAgo(10),
      shiftId: "shift-1",
      customer: { id: "c1", name: "Chị Lan" },
      cashierName: "Nguyễn Thị Lan",
      lines: [{ product: "rice", name: "Gạo ST25 túi 5kg", unit: "túi", quantityMilli: 2000, unitPrice: 500_000 }],
      payments: [["CASH", 400_000]],
    }),
    ...testOrder({
      id: "old",
      orderNo: "HD-Q01-261212-000004",
      createdAt: minutesAgo(3 * 1440),
      status: "CANCELLED",
      lines: [{ name: "Mì Hảo Hảo", unit: "gói", quantityMilli: 10_000, unitPrice: 4500 }],
    }),
    ...staffStatements([
      { id: "m1", name: "Nguyễn Thị Lan", pin: "123456" },
      { id: "mgr", name: "Phạm Thu Hà", role: roles.manager, pin: "111111" },
      { id: "own", name: "Lê Minh Tâm", role: roles.owner, owner: true, pin: "222222" },
    ]),
  ];
}

const texts = {
  vi: {
    title: "Đơn hàng",
    walkIn: "Khách lẻ",
    today: "Hôm nay",
    week: "7 ngày",
    printed: "Đã in.",
    cancel: "Hủy đơn",
    returnGoods: "Trả hàng",
    needsManager: "Cần PIN của quản lý",
    approval: "Cần quản lý duyệt",
    cancelTitle: "Hủy đơn HD-Q01-261215-000002?",
    cashBack: "Trả lại khách 400.000 ₫ tiền mặt.",
    debt: "Khoản nợ 600.000 ₫ của đơn này được xóa (Chị Lan).",
    refunded: "Tiền hàng trả lại",
    againstDebt: "Trừ vào nợ của đơn này (Chị Lan)",
    due: "Cần trả khách",
    owed: "Còn nợ",
    debtCleared: "Đã trừ 500.000 ₫ vào nợ của đơn.",
    noReason: "Nhập lý do hủy đơn.",
    cancelled: "Đã hủy đơn HD-Q01-261215-000002.",
    drawerOpen: "Két đã mở.",
    confirmReturn: "Xác nhận trả hàng",
    all: "Tất cả (2)",
    short: "Còn thiếu 14.000 so với số cần trả.",
    amount: (digits: string) => digits.replaceAll(",", "."),
    field: (digits: string) => digits.replace(",", "."),
    returned: /Đã ghi phiếu trả HD-TH-Q01-\d{6}-000001\./,
    giveBack: "Trả khách 64.000 ₫",
    slipTitle: "PHIẾU TRẢ HÀNG",
    notFound: "Không có đơn Q01999999999999 trên máy này",
    hasReturns: "Đơn này đã có phiếu trả hàng nên không hủy được. Hủy các phiếu trả trên website trước.",
  },
  en: {
    title: "Sales",
    walkIn: "Walk-in customer",
    today: "Today",
    week: "7 days",
    printed: "Printed.",
    cancel: "Cancel sale",
    returnGoods: "Return goods",
    needsManager: "Needs a manager PIN",
    approval: "Manager approval needed",
    cancelTitle: "Cancel sale HD-Q01-261215-000002?",
    cashBack: "Give the customer 400,000 ₫ in cash.",
    debt: "The debt of 600,000 ₫ for this sale is cleared (Chị Lan).",
    refunded: "Goods refunded",
    againstDebt: "Taken off the debt of this sale (Chị Lan)",
    due: "To give the customer",
    owed: "Still owed",
    debtCleared: "500,000 ₫ was taken off the debt of the sale.",
    noReason: "Enter a reason for cancelling.",
    cancelled: "Sale HD-Q01-261215-000002 was cancelled.",
    drawerOpen: "The drawer is open.",
    confirmReturn: "Confirm the return",
    all: "All (2)",
    short: "14,000 short of what is due.",
    amount: (digits: string) => digits,
    field: (digits: string) => digits,
    returned: /Return HD-TH-Q01-\d{6}-000001 recorded\./,
    giveBack: "Give the customer 64,000 ₫",
    slipTitle: "RETURN SLIP",
    notFound: "Sale Q01999999999999 is not on this machine",
    hasReturns:
      "Goods were taken back from this sale, so it cannot be cancelled. Cancel the returns on the website first.",
  },
} as const;

async function open(page: Page, host: HeadlessHost, server: StoreServer, language: "vi" | "en"): Promise<void> {
  await harness.route(page);
  await page.goto(harness.url(`lang=${language}`));
  await page.waitForFunction(() => "ordersHarness" in window, undefined, { timeout: 30_000 });
  server.store.members.push({
    member_id: "mgr",
    display_name: "Phạm Thu Hà",
    role: { code: roles.manager.code, name: roles.manager.name },
    avatar_url: null,
    pin: "111111",
    permissions: roles.manager.permissions,
    is_owner: false,
  });
  await pairWith(host, server);
  await host.call("db_transaction", { statements: store().map((s) => ({ sql: s.sql, params: s.params ?? [] })) });
  await page.evaluate(() =>
    (window as unknown as { ordersHarness: { mount(session: unknown): Promise<void> } }).ordersHarness.mount({
      memberId: "m1",
      displayName: "Nguyễn Thị Lan",
      roleCode: "CASHIER",
      roleName: "Thu ngân",
      permissions: ["sale.create", "cash.session"],
      isOwner: false,
      avatarUrl: null,
      mode: "online",
    }),
  );
}

const query = (host: HeadlessHost, sql: string) =>
  host.call("db_query", { sql, params: [] }) as Promise<Record<string, unknown>[]>;

async function approve(page: Page, w: { approval: string }) {
  const dialog = page.getByRole("dialog", { name: w.approval });
  await expect(dialog).toBeVisible();
  await dialog.locator(".member-button", { hasText: "Phạm Thu Hà" }).click();
  // At a person's pace: a burst of keys is the scanner's.
  await page.keyboard.type("111111", { delay: 120 });
  await page.keyboard.press("Enter");
  await expect(dialog).toBeHidden({ timeout: 15_000 });
}

for (const language of ["vi", "en"] as const) {
  const w = texts[language];

  test(`orders page in ${language}: list, scan, reprint, a void and a return behind a manager's PIN`, async ({
    page,
    host,
    server,
  }, info) => {
    printer.jobs.length = 0;
    await open(page, host, server, language);
    const rows = page.locator(".orders-row");

    // Today's two sales, newest first; the older cancelled one shows over 7 days.
    await expect(rows).toHaveCount(2);
    await expect(rows.nth(0)).toContainText("HD-Q01-261215-000002");
    await expect(rows.nth(0)).toContainText("Chị Lan");
    await expect(rows.nth(1)).toContainText(w.walkIn);
    await page.getByRole("button", { name: w.week }).click();
    await expect(rows).toHaveCount(3);
    await expect(rows.nth(2).locator(".badge.cancelled")).toBeVisible();
    await page.screenshot({ path: info.outputPath(`orders-list-${language}.png`) });

    // A receipt the till does not hold, then the credit sale's receipt barcode.
    await scan(page, "Q01999999999999");
    await expect(page.locator(".orders-list-pane .orders-warning")).toContainText(w.notFound);
    await scan(page, "Q01261215000002");
    await expect(page.locator(".orders-search input")).toHaveValue("HD-Q01-261215-000002");
    await expect(rows).toHaveCount(1);
    const detail = page.locator(".orders-detail-pane");
    await expect(detail.locator("h2")).toHaveText("HD-Q01-261215-000002");
    await expect(detail.locator(".order-totals")).toContainText(w.amount("1,000,000"));
    await expect(detail.locator(".order-lines")).toContainText(w.amount("500,000"));
    await expect(detail.locator(".owed").last()).toHaveText(w.amount("600,000"));
    await expect(detail.getByText(w.needsManager).first()).toBeVisible();
    await page.screenshot({ path: info.outputPath(`orders-detail-${language}.png`) });

    // A copy of the receipt.
    const reprint = detail.getByRole("button", {
      name: language === "vi" ? "In lại hóa đơn" : "Print the receipt again",
    });
    await reprint.click();
    await expect(detail.locator(".orders-ok")).toHaveText(w.printed);
    const [receipt] = await printer.waitForJobs(1);
    expect(receiptTextLines(receipt!)).toContain("HÓA ĐƠN BÁN HÀNG — BẢN SAO");

    // The void, approved by the manager.
    await detail.getByRole("button", { name: w.cancel, exact: true }).click();
    await approve(page, w);
    const cancelDialog = page.getByRole("dialog", { name: w.cancelTitle });
    await expect(cancelDialog).toBeVisible();
    await expect(cancelDialog).toContainText(w.cashBack);
    await expect(cancelDialog).toContainText(w.debt);
    // The cash sale's receipt scanned behind the dialog leaves the chosen sale and the reason alone.
    await scan(page, "Q01261215000001");
    await expect(page.locator(".orders-list-pane .orders-warning")).toBeVisible();
    await expect(page.locator(".orders-search input")).toHaveValue("HD-Q01-261215-000002");
    await expect(page.locator(".orders-list-pane .orders-warning")).toHaveText(
      language === "vi"
        ? "Mã Q01261215000001 chưa được dùng vì đang mở hộp thoại. Đóng hộp thoại rồi quét lại."
        : "Code Q01261215000001 was not used: a dialog is open. Close it and scan again.",
    );
    await expect(cancelDialog).toBeVisible();
    await expect(cancelDialog.locator("input")).toHaveValue("");
    await page.screenshot({ path: info.outputPath(`orders-cancel-${language}.png`) });
    await cancelDialog.locator("button[type=submit]").click();
    await expect(cancelDialog.getByRole("alert")).toHaveText(w.noReason);
    const reason = language === "vi" ? "Khách đổi ý" : "Customer changed their mind";
    await cancelDialog.locator("input").fill(reason);
    await cancelDialog.locator("button[type=submit]").click();
    await expect(cancelDialog).toBeHidden();
    const notice = page.locator(".orders-notice");
    await expect(notice).toContainText(w.cancelled);
    await expect(notice).toContainText(w.drawerOpen);
    const jobs = await printer.waitForJobs(2);
    expect(Array.from(jobs[1]!)).toEqual([27, 64, ...kick]);
    await expect(detail.locator(".badge.cancelled")).toBeVisible();
    expect(
      await query(
        host,
        "SELECT o.event_type, o.approved_by_member_id, d.delta FROM sync_outbox o LEFT JOIN customer_pending_debt d ON d.event_id = o.event_id",
      ),
    ).toEqual([{ event_type: "SALE_CANCELLED", approved_by_member_id: "mgr", delta: -600_000 }]);
    expect(await query(host, "SELECT reason, source, ok FROM drawer_opens")).toEqual([
      {
        reason:
          language === "vi"
            ? "Hoàn tiền đơn đã hủy HD-Q01-261215-000002"
            : "Refund for cancelled sale HD-Q01-261215-000002",
        source: "REFUND",
        ok: 1,
      },
    ]);
    await page.screenshot({ path: info.outputPath(`orders-cancelled-${language}.png`) });
    // Its copy now says it was cancelled, when and why, and asks for no debt.
    await reprint.click();
    const cancelledCopy = receiptTextLines((await printer.waitForJobs(3))[2]!);
    const title = cancelledCopy.indexOf("HÓA ĐƠN BÁN HÀNG — BẢN SAO");
    expect(cancelledCopy.slice(title + 3, title + 6)).toEqual([
      "ĐƠN ĐÃ HỦY",
      expect.stringMatching(/^Đã hủy lúc \d\d\/\d\d\/\d{4} \d\d:\d\d$/),
      `Lý do: ${reason}`,
    ]);
    expect(cancelledCopy.join("\n")).not.toMatch(/Ghi nợ|Còn nợ|Quét mã/);

    // A return from the cash sale: all of the milk back in stock, the bag not.
    await page.locator(".orders-search input").fill("");
    await rows.filter({ hasText: "HD-Q01-261215-000001" }).click();
    await expect(detail.locator("h2")).toHaveText("HD-Q01-261215-000001");
    await detail.getByRole("button", { name: w.returnGoods, exact: true }).click();
    await approve(page, w);
    const returnDialog = page.locator("dialog.return-dialog");
    await expect(returnDialog).toBeVisible();
    const confirm = returnDialog.getByRole("button", { name: w.confirmReturn });
    await expect(confirm).toBeDisabled();
    await returnDialog.getByRole("button", { name: w.all }).click();
    await returnDialog.locator("tbody tr").nth(1).locator("input[type=text]").fill("1");
    await returnDialog.locator("tbody tr").nth(1).locator("input[type=checkbox]").uncheck();
    const cashField = returnDialog.locator(".return-refunds input").first();
    await expect(cashField).toHaveValue(w.field("79,000"));
    await expect(confirm).toBeEnabled();
    // An amount that leaves a gap stops the confirmation.
    await cashField.fill("65000");
    await expect(returnDialog.locator(".orders-warning")).toHaveText(w.short);
    await expect(confirm).toBeDisabled();
    await returnDialog.locator(".return-refunds input").nth(1).fill("14000");
    await expect(confirm).toBeEnabled();
    await returnDialog.locator("tbody tr").nth(1).locator("input[type=text]").fill("3");
    await expect(returnDialog.getByRole("alert")).toBeVisible();
    await expect(confirm).toBeDisabled();
    await page.screenshot({ path: info.outputPath(`orders-return-invalid-${language}.png`) });
    // Editing a quantity puts the money fields back on the plan.
    await returnDialog.locator("tbody tr").nth(1).locator("input[type=text]").fill("");
    await expect(cashField).toHaveValue(w.field("64,000"));
    await page.screenshot({ path: info.outputPath(`orders-return-${language}.png`) });
    await confirm.click();
    await expect(returnDialog).toBeHidden();
    await expect(notice).toContainText(w.returned);
    await expect(notice).toContainText(w.giveBack);
    await expect(notice).toContainText(w.drawerOpen);
    const slip = (await printer.waitForJobs(4))[3]!;
    expect(Array.from(slip.slice(-5))).toEqual(kick);
    expect(receiptTextLines(slip)).toContain(w.slipTitle);
    await expect(detail.locator(".order-returns li")).toHaveCount(1);
    await expect(detail.locator(".returned")).toHaveCount(1);
    await expect(detail.getByRole("button", { name: w.returnGoods, exact: true })).toBeVisible();
    expect(
      await query(
        host,
        "SELECT e.approved_by_member_id, s.store_product_id, s.quantity_delta_milli FROM sync_outbox e JOIN sync_pending_stock s ON s.event_id = e.event_id WHERE e.event_type = 'SALE_RETURN_CREATED'",
      ),
    ).toEqual([{ approved_by_member_id: "mgr", store_product_id: "milk", quantity_delta_milli: 2000 }]);
    await page.screenshot({ path: info.outputPath(`orders-returned-${language}.png`) });

    // A sale with goods taken back is not voided on the till.
    await detail.getByRole("button", { name: w.cancel, exact: true }).click();
    await approve(page, w);
    await expect(page.locator(".order-outcome > .error-line")).toHaveText(w.hasReturns);
    await expect(page.getByRole("dialog")).toHaveCount(0);
  });
}

for (const language of ["vi", "en"] as const) {
  const w = texts[language];

  test(`orders page in ${language}: a return on a credit sale comes off what the sale still owes`, async ({
    page,
    host,
    server,
  }, info) => {
    await open(page, host, server, language);
    const detail = page.locator(".orders-detail-pane");
    await page.locator(".orders-row", { hasText: "HD-Q01-261215-000002" }).click();
    await expect(detail.locator(".owed").last()).toHaveText(w.amount("600,000"));

    // One of the two bags back: all of its 500.000 comes off the debt, nothing is handed over.
    await detail.getByRole("button", { name: w.returnGoods, exact: true }).click();
    await approve(page, w);
    const dialog = page.locator("dialog.return-dialog");
    await dialog.locator("tbody tr").first().locator("input[type=text]").fill("1");
    const totals = dialog.locator(".return-totals");
    const row = (label: string) => totals.locator("dt", { hasText: label }).locator("xpath=following-sibling::dd[1]");
    await expect(row(w.refunded)).toHaveText(w.amount("500,000"));
    await expect(row(w.againstDebt)).toHaveText(`−${w.amount("500,000")}`);
    await expect(row(w.due)).toHaveText("0");
    await expect(dialog.locator(".return-lines")).toContainText(w.amount("500,000"));
    await page.screenshot({ path: info.outputPath(`orders-credit-return-${language}.png`) });
    await dialog.getByRole("button", { name: w.confirmReturn }).click();
    await expect(dialog).toBeHidden();

    const notice = page.locator(".orders-notice");
    await expect(notice).toContainText(w.debtCleared);
    await expect(detail.locator("dt.owed")).toHaveText(w.owed);
    await expect(detail.locator("dd.owed")).toHaveText(w.amount("100,000"));
    expect(
      await query(
        host,
        "SELECT d.customer_id, d.delta FROM customer_pending_debt d JOIN sync_outbox o ON o.event_id = d.event_id WHERE o.event_type = 'SALE_RETURN_CREATED'",
      ),
    ).toEqual([{ customer_id: "c1", delta: -500_000 }]);
    // Its copy asks only what is still owed, and hands nothing back.
    printer.jobs.length = 0;
    await detail
      .getByRole("button", { name: language === "vi" ? "In lại hóa đơn" : "Print the receipt again" })
      .click();
    const copy = receiptTextLines((await printer.waitForJobs(1))[0]!);
    const pair = (left: string) => copy.filter((l) => l.startsWith(left)).map((l) => l.slice(left.length).trim());
    expect([pair("Trừ vào nợ đơn này"), pair("Hoàn lại khách"), pair("Còn nợ đơn này"), pair("Ghi nợ")]).toEqual([
      ["-500.000"],
      ["0"],
      ["100.000"],
      [],
    ]);
    await page.screenshot({ path: info.outputPath(`orders-credit-returned-${language}.png`) });
    // On the smallest screen the figure and the notice are still in sight.
    await page.setViewportSize({ width: 1024, height: 600 });
    await expect(detail.locator("dd.owed")).toBeInViewport();
    await expect(notice).toBeInViewport();
    await page.screenshot({ path: info.outputPath(`orders-credit-returned-${language}-1024.png`) });
  });
}

// A return where the pointer rests: the plan, a refused quantity and a short refund take room kept for
// them, so the table's columns, the reason and the buttons stay put; after the last goods go back the
// sale's buttons stay where they were; the foot stands still as the pane scrolls.
for (const { lang: language, viewport } of languagesAndWindows) {
  const w = texts[language];

  test(`orders page in ${language} at ${viewport.width} × ${viewport.height}: a return moves nothing under the pointer`, async ({
    page,
    host,
    server,
  }, info) => {
    printer.jobs.length = 0;
    await page.setViewportSize(viewport);
    await open(page, host, server, language);
    const detail = page.locator(".orders-detail-pane");
    await page.locator(".orders-row", { hasText: "HD-Q01-261215-000001" }).click();
    await expect(detail.locator("h2")).toHaveText("HD-Q01-261215-000001");
    const foot = detail.locator(".order-actions");
    const saleButtons = {
      reprint: foot.getByRole("button", { name: language === "vi" ? "In lại hóa đơn" : "Print the receipt again" }),
      returnGoods: foot.getByRole("button", { name: w.returnGoods, exact: true }),
      cancel: foot.getByRole("button", { name: w.cancel, exact: true }),
    };
    const saleBefore = await boxesOf(saleButtons);
    await saleButtons.returnGoods.click();
    await approve(page, w);
    const dialog = page.locator("dialog.return-dialog");
    await expect(dialog).toBeVisible();
    const rows = dialog.locator("tbody tr");
    await expect(rows).toHaveCount(2);
    const confirm = dialog.getByRole("button", { name: w.confirmReturn });
    const keep = {
      productColumn: dialog.locator("thead th").nth(0),
      nowColumn: dialog.locator("thead th").nth(3),
      restockColumn: dialog.locator("thead th").nth(4),
      milk: rows.nth(0).locator("input[type=text]"),
      bag: rows.nth(1).locator("input[type=text]"),
      bagRestock: rows.nth(1).locator("input[type=checkbox]"),
      reason: dialog.getByLabel(language === "vi" ? "Lý do (không bắt buộc)" : "Reason (optional)"),
      close: dialog.getByRole("button", { name: language === "vi" ? "Đóng" : "Close", exact: true }),
      confirm,
    };

    // "All (2)" brings the plan and its money fields.
    const all = dialog.getByRole("button", { name: w.all });
    const plan = await pressAndWatch(page, all, keep, async () => {
      await expect(dialog.locator(".return-refunds input").first()).toHaveValue(w.field("64,000"));
    });
    expect.soft(plan).toEqual({ strangers: [], newcomers: [], moved: [] });
    // With the plan shown, the reason and the buttons are there to press without scrolling.
    const pressable = { reason: keep.reason, close: keep.close, confirm };
    expect.soft(await inSight(pressable), "with the plan shown").toEqual({ reason: "ok", close: "ok", confirm: "ok" });

    // A quantity the sale does not hold, then a refund that falls short.
    let before = await boxesOf(keep);
    await keep.bag.fill("3");
    await expect(dialog.getByRole("alert")).toBeVisible();
    await expect(confirm).toBeDisabled();
    expect.soft(moved(before, await boxesOf(keep))).toEqual([]);
    await page.screenshot({ path: info.outputPath(`return-refused-${language}-${viewport.width}.png`) });
    await keep.bag.fill("1");
    await expect(dialog.getByRole("alert")).toHaveCount(0);
    const cashField = dialog.locator(".return-refunds input").first();
    await expect(cashField).toHaveValue(w.field("79,000"));
    before = await boxesOf(keep);
    await cashField.fill("65000");
    await expect(dialog.locator(".orders-warning")).toHaveText(w.short);
    expect.soft(moved(before, await boxesOf(keep))).toEqual([]);
    await cashField.fill("79000");
    await expect(confirm).toBeEnabled();
    await page.screenshot({ path: info.outputPath(`return-whole-${language}-${viewport.width}.png`) });

    // Everything back: the dialog closes onto the sale, whose buttons stand where they stood.
    await confirm.click();
    await expect(dialog).toBeHidden();
    await expect(page.locator(".orders-notice")).toContainText(w.returned);
    await expect(detail.locator(".returned")).toHaveCount(2);
    const watch = await watchPointer(page, saleButtons.cancel, 500);
    expect.soft(await watch.strangers()).toEqual([]);
    const after = await boxesOf(saleButtons);
    expect.soft({ reprint: after.reprint, cancel: after.cancel }).toEqual({
      reprint: saleBefore.reprint,
      cancel: saleBefore.cancel,
    });
    if (saleBefore.returnGoods) {
      const { x, y, width, height } = saleBefore.returnGoods;
      const there = await page.evaluate(
        ([cx, cy]) => document.elementFromPoint(cx, cy)?.closest("button:not(:disabled)")?.textContent ?? null,
        [x + width / 2, y + height / 2] as const,
      );
      expect.soft(there).toBeNull();
    }
    await page.screenshot({ path: info.outputPath(`return-all-back-${language}-${viewport.width}.png`) });

    // The foot, with the pane at its top and scrolled to its end.
    const orderFoot = { foot: detail.locator(".order-foot") };
    const atTop = await boxesOf(orderFoot);
    await detail.evaluate((pane) => pane.scrollTo(0, pane.scrollHeight));
    await page.evaluate(() => new Promise(requestAnimationFrame));
    expect.soft(moved(atTop, await boxesOf(orderFoot))).toEqual([]);
  });
}
