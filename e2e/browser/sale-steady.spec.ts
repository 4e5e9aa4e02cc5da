// What the cashier pressed stays where it was on the sale screen, in Chromium behind the real host,
// at both window sizes in both languages: a row pressed away leaves no other row's button under the
// pointer, a dialog opened by a press puts none of its own there, the dialogs' buttons stay put as
// their notes come, and every notice shows whole.
import type { Page } from "@playwright/test";
import { roles, staffStatements } from "../../fixtures/store-server/staff";
import { makeWeighedBarcode, parseScaleBarcodeSettings } from "../../web/devices/barcodes";
import {
  buildSaleHarness,
  expect,
  keys,
  lines,
  openSale,
  pickCustomer,
  query,
  scan,
  search,
  type Sql,
  switchLanguage,
  test,
} from "./sale-support";
import { inSight } from "./press-watch";
import { boxesOf, expectSteady, expectWhole, pressAndWatch } from "./steady";
import { languagesAndWindows } from "./windows";

buildSaleHarness();

const staff = staffStatements([
  { id: "m1", name: "Thu Ngân", pin: "123456" },
  { id: "mgr", name: "Phạm Thu Hà", role: roles.manager, pin: "111111" },
]);
const words = {
  vi: {
    less: "Bớt một",
    remove: "Bỏ dòng này",
    discard: "Bỏ đơn này",
    change: "Đổi khách hàng",
    add: "Thêm khách hàng mới",
    usePoints: "Dùng điểm",
    drawer: "Mở két",
    newCustomer: "Khách hàng mới",
  },
  en: {
    less: "One less",
    remove: "Remove this line",
    discard: "Throw this cart away",
    change: "Change customer",
    add: "Add a new customer",
    usePoints: "Use points",
    drawer: "Open drawer",
    newCustomer: "New customer",
  },
} as const;
const codes = { milk: "8934563138165", noodle: "8934563138172", bag: "8934563138189" };
const payment = (page: Page) => page.locator("dialog.payment-dialog");

/** Somewhere on the screen with nothing to press: the pointer leaves what it pressed. */
const awayFrom = async (page: Page) => page.mouse.move(5, 5);

async function threeLines(page: Page) {
  for (const [i, code] of [codes.milk, codes.noodle, codes.bag].entries()) {
    await scan(page, code);
    await expect(lines(page)).toHaveCount(i + 1);
  }
}

// A customer whose name and notes take the cart head's three lines at the smallest window.
const customer: Sql[] = [
  {
    sql: "UPDATE tenant_settings SET loyalty_enabled = 1, loyalty_redeem_value = 1000, loyalty_min_redeem = 2, loyalty_earn_per_amount = 10000",
  },
  {
    sql: `INSERT INTO customers (id, code, name, phone, credit_limit, debt_balance, points_balance, search_text)
          VALUES ('c1', 'KH001', 'Nguyễn Thị Lan Anh', '0903111222', 500000, 20000, 3.5, 'nguyen thi lan anh 0903111222 kh001')`,
  },
];

async function chooseCustomer(page: Page) {
  await page.keyboard.press("Control+k");
  await pickCustomer(page, "lan anh");
  await expect(page.locator(".customer-row")).toContainText("Nguyễn Thị Lan Anh");
}

for (const { lang, viewport } of languagesAndWindows) {
  const w = words[lang];
  const at = `${lang}, ${viewport.width} × ${viewport.height}`;

  test(`a cart line pressed away leaves no other line's button under the pointer (${at})`, async ({
    page,
    host,
  }, info) => {
    await page.setViewportSize(viewport);
    await openSale(page, host, { lang, query: "areas", before: staff });
    await threeLines(page);
    const first = lines(page).first();

    // ✕ on the first line: the second line's ✕ would slide into its place.
    const removed = await pressAndWatch(page, first.getByRole("button", { name: w.remove }));
    expectSteady(removed, "✕ on the first line");
    await expect(lines(page)).toHaveCount(2);
    await page.screenshot({ path: info.outputPath(`cart-removed-${lang}-${viewport.width}.png`) });
    // A second press where the first was, as a double click makes it, takes nothing more.
    await page.mouse.click(removed.point.x, removed.point.y);
    await expect(lines(page)).toHaveCount(2);
    // Once the pointer has left the lines, they close up.
    await awayFrom(page);
    await expect(page.locator(".cart-line-gone")).toHaveCount(0);

    // ▼ on a line of one takes it away too.
    const lessened = await pressAndWatch(page, first.getByRole("button", { name: w.less }));
    expectSteady(lessened, "▼ on a line of one");
    await expect(lines(page)).toHaveCount(1);
    await page.mouse.click(lessened.point.x, lessened.point.y);
    await expect(lines(page)).toHaveCount(1);
    await awayFrom(page);

    // A click into the quantity selects it whole: what is typed replaces it.
    await scan(page, codes.bag);
    await expect(lines(page).first().locator(".cart-qty")).toHaveValue("2");
    await lines(page).first().locator(".cart-qty").click();
    await keys(page, "5", 150, "Enter");
    await expect(lines(page).first().locator(".cart-qty")).toHaveValue("5");
    await expect(search(page)).toBeFocused();
  });

  test(`a held cart thrown away leaves no other cart's ✕ under the pointer, and Close stays (${at})`, async ({
    page,
    host,
  }, info) => {
    await page.setViewportSize(viewport);
    await openSale(page, host, { lang, query: "areas", before: staff });
    for (const code of [codes.milk, codes.noodle, codes.bag]) {
      await scan(page, code);
      await expect(lines(page)).toHaveCount(1);
      await page.keyboard.press("F7");
      await expect(lines(page)).toHaveCount(0);
    }
    await page.keyboard.press("F7");
    const held = page.locator("dialog.held-dialog");
    await expect(held.locator(".held-entry")).toHaveCount(3);
    const close = held.locator(".dialog-actions button");
    const before = await boxesOf(close);

    const thrown = await pressAndWatch(page, held.getByRole("button", { name: w.discard }).first());
    expectSteady(thrown, "✕ on the first held cart");
    await expect(held.locator(".held-entry")).toHaveCount(2);
    await page.screenshot({ path: info.outputPath(`held-thrown-${lang}-${viewport.width}.png`) });
    await page.mouse.click(thrown.point.x, thrown.point.y);
    await expect(held.locator(".held-entry")).toHaveCount(2);
    expect(await query(host, "SELECT count(*) AS n FROM held_carts")).toEqual([{ n: 2 }]);

    // The last ones thrown away, the pointer leaving the list between: Close never moves.
    for (const left of [1, 0]) {
      await awayFrom(page);
      await held.getByRole("button", { name: w.discard }).first().click();
      await expect(held.locator(".held-entry")).toHaveCount(left);
      expect(await boxesOf(close), `Close with ${left} held`).toEqual(before);
    }
    await awayFrom(page);
    expect(await boxesOf(close), "Close once the pointer left").toEqual(before);
    await expect(close).toBeFocused();
  });

  test(`the customer picker opened by a press has none of its buttons under the pointer and keeps them put; the points dialog too (${at})`, async ({
    page,
    host,
  }, info) => {
    await page.setViewportSize(viewport);
    await openSale(page, host, { lang, query: "areas", before: [...staff, ...customer] });
    await scan(page, codes.milk);
    await expect(lines(page)).toHaveCount(1);
    await chooseCustomer(page);
    await page.screenshot({ path: info.outputPath(`cart-head-${lang}-${viewport.width}.png`) });

    const picker = page.locator("dialog.customer-picker");
    const opened = await pressAndWatch(page, page.getByRole("button", { name: w.change }));
    expectSteady(opened, `${w.change} opening the picker`);
    await page.mouse.click(opened.point.x, opened.point.y);
    await expect(picker.getByRole("searchbox")).toBeVisible();
    const actions = picker.locator(".dialog-actions button");
    const before = await boxesOf(actions.nth(0), actions.nth(1), actions.nth(2));
    await keys(page, "lan", 150);
    await expect(picker.locator(".picker-list li")).toHaveCount(1);
    expect(
      await boxesOf(actions.nth(0), actions.nth(1), actions.nth(2)),
      "the picker's buttons as results came",
    ).toEqual(before);
    await page.screenshot({ path: info.outputPath(`picker-${lang}-${viewport.width}.png`) });
    const [row] = await boxesOf(picker.locator(".dialog-actions"));
    // A double click on the add button opens the form, and its second press adds no customer.
    const [add] = await boxesOf(picker.getByRole("button", { name: w.add }));
    await page.mouse.dblclick(add!.x + add!.width / 2, add!.y + add!.height / 2);
    await expect(picker.locator(".dialog-actions button")).toHaveCount(2);
    await page.waitForTimeout(300);
    await expect(picker.getByRole("alert")).toHaveCount(0);
    expect(await query(host, "SELECT count(*) AS n FROM customers")).toEqual([{ n: 1 }]);
    expect((await boxesOf(picker.locator(".dialog-actions")))[0]!.y, "the buttons' row with the form").toBe(row!.y);
    await page.keyboard.press("Escape");
    await expect(picker).toHaveCount(0);

    // Points: the balance of 3.5 in the language's own number format; Apply stays as the value's
    // worth and then a problem come.
    await page.getByRole("button", { name: w.usePoints }).click();
    const points = page.locator("dialog.points-dialog");
    const three = lang === "vi" ? "3,5" : "3.5";
    await expect(points).toContainText(lang === "vi" ? `Tối đa dùng được ${three} điểm` : `At most ${three} points`);
    const apply = points.locator(".dialog-actions .primary");
    const applyAt = await boxesOf(apply);
    await points.locator("input").fill("1");
    await expect(points.locator(".points-worth")).toContainText(lang === "vi" ? "1.000" : "1,000");
    expect(await boxesOf(apply), "Apply with the worth shown").toEqual(applyAt);
    await points.locator("input").press("Enter");
    await expect(points.getByRole("alert")).toContainText("2");
    expect(await boxesOf(apply), "Apply with the problem shown").toEqual(applyAt);
    await expectWhole(points.getByRole("alert"), "the points problem");
    await page.screenshot({ path: info.outputPath(`points-${lang}-${viewport.width}.png`) });
  });

  test(`the payment dialog's record button stays put and in view; a click into the amount selects it (${at})`, async ({
    page,
    host,
  }, info) => {
    await page.setViewportSize(viewport);
    await openSale(page, host, { lang, query: "areas", before: [...staff, ...customer] });
    for (const code of [codes.milk, codes.noodle]) await scan(page, code);
    await expect(lines(page)).toHaveCount(2);
    await page.keyboard.press("F5");
    const amount = payment(page).locator(".pay-amount");
    await expect(amount).toBeFocused();
    const add = payment(page).locator(".pay-add");
    const before = await boxesOf(add);
    // A note above what is owed: the change line comes.
    await payment(page).locator(".pay-quick button.note").last().click();
    await expect(payment(page).locator(".pay-change-is")).not.toBeEmpty();
    expect(await boxesOf(add), "the record button with the change shown").toEqual(before);
    // Clicked into straight after, the focus still in it from the quick amount: selected whole too.
    await amount.click();
    await keys(page, "20000", 150);
    await expect(amount).toHaveValue(lang === "vi" ? "20.000" : "20,000");

    // Clicked into, away from its focus: the whole amount is selected, and what is typed replaces it.
    await payment(page).locator("h2").click();
    await amount.click();
    await keys(page, "20000", 150);
    await expect(amount).toHaveValue(lang === "vi" ? "20.000" : "20,000");

    // The customer for credit chosen from the dialog: the picker puts none of its buttons under the
    // pointer either. With the customer and one payment taken, the record button is in the window.
    const opened = await pressAndWatch(page, payment(page).locator(".pay-warn button"));
    expectSteady(opened, "the button choosing a customer for credit");
    await pickCustomer(page, "lan anh");
    await expect(payment(page)).toContainText("Nguyễn Thị Lan Anh");
    await amount.fill("10000");
    await amount.press("Enter");
    await expect(payment(page).locator(".pay-line")).toHaveCount(1);
    await page.screenshot({ path: info.outputPath(`payment-customer-${lang}-${viewport.width}.png`) });
    expect(await inSight({ record: add }), "the record button without scrolling").toEqual({ record: "ok" });
  });

  test(`the drawer dialog's failure moves no button, keeps the focus and follows the language (${at})`, async ({
    page,
    host,
  }, info) => {
    await page.setViewportSize(viewport);
    await openSale(page, host, { lang, query: "areas", before: staff });
    await page.getByRole("button", { name: w.drawer, exact: true }).click();
    const drawer = page.locator("dialog.drawer-dialog");
    await expect(drawer.locator("input")).toBeFocused();
    const buttons = drawer.locator(".dialog-actions button");
    const before = await boxesOf(buttons.nth(0), buttons.nth(1));
    // No printer on this till: the drawer, wired through it, cannot open.
    const pressed = await pressAndWatch(page, buttons.nth(1));
    expectSteady(pressed, "the drawer's confirm");
    const failure = drawer.getByRole("alert");
    await expect(failure).toBeVisible();
    expect(await boxesOf(buttons.nth(0), buttons.nth(1)), "the buttons with the failure shown").toEqual(before);
    await expectWhole(failure, "the drawer's failure");
    await page.screenshot({ path: info.outputPath(`drawer-failed-${lang}-${viewport.width}.png`) });
    expect(await drawer.evaluate((d) => d.contains(document.activeElement)), "the focus in the dialog").toBe(true);
    const other = lang === "vi" ? "en" : "vi";
    await switchLanguage(page, other);
    await expect(failure).toHaveText(
      other === "vi"
        ? "Quầy chưa có máy in — két nối qua máy in nên chưa mở được. Cài máy in ở mục Thiết bị."
        : "This counter has no printer — the drawer is wired through it, so it cannot be opened. Set one up under Devices.",
    );
    await page.keyboard.press("Escape");
    await expect(drawer).toHaveCount(0);
    await expect(search(page)).toBeFocused();
  });

  test(`the sale screen's feedback shows whole and moves nothing (${at})`, async ({ page, host }, info) => {
    await page.setViewportSize(viewport);
    const greens: Sql = {
      sql: `INSERT INTO store_products (id, display_name, selling_price, track_inventory, sold_by_weight, plu, search_text, is_active)
            VALUES ('greens', 'Rau muống Đà Lạt bó lớn', 12000, 0, 1, '456', 'rau muong da lat bo lon', 1)`,
    };
    const greensUnit: Sql = {
      sql: `INSERT INTO store_product_units (store_product_id, id, name, conversion_to_base_milli, is_base, price, sort_order)
            VALUES ('greens', 'greens-bo', 'Bó', 1000, 1, 12000, 0)`,
    };
    await openSale(page, host, { lang, query: "areas", before: [...staff, greens, greensUnit] });
    const label = (plu: number) => makeWeighedBarcode(parseScaleBarcodeSettings({ enabled: true }), plu, 425)!;
    const feedback = page.locator(".sale-feedback");
    const controls = () => boxesOf(...["#sale-search", ".sale-action-row"].map((s) => page.locator(s)));
    const before = await controls();
    for (const [code, what] of [
      [label(999), "an unknown PLU"],
      [label(456), "a weighed product without a weight unit"],
    ] as const) {
      await scan(page, code);
      await expect(feedback).toContainText(code === label(999) ? "999" : "456");
      await expectWhole(feedback.locator(".sale-feedback-text"), what);
      expect(await controls(), `the controls with ${what}`).toEqual(before);
    }
    await page.screenshot({ path: info.outputPath(`feedback-long-${lang}-${viewport.width}.png`) });

    // Over a dialog, a long code refused is named whole with what to do.
    await scan(page, codes.milk);
    // F5 with an empty cart opens nothing: on a loaded machine the scan's line may come after the key.
    await expect(lines(page)).toHaveCount(1);
    await page.keyboard.press("F5");
    await expect(payment(page)).toBeVisible();
    await scan(page, "QM-2024-000123456789-HOP-SUA-TUOI-1L");
    await expectWhole(page.locator(".sale-scan-refused"), "the refused scan's line");
    await page.screenshot({ path: info.outputPath(`scan-refused-long-${lang}-${viewport.width}.png`) });
  });
}
