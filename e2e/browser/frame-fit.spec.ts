// The whole till in Chromium, signed in, at the main window's size and at its smallest: every dialog
// on the road of a shift keeps its buttons inside the window and uncovered, and so do the pages' own.
import type { Locator, Page } from "@playwright/test";
import { demo } from "../../fixtures/store-server/demo";
import { expect, pairAndRegister, pairedTill as test } from "../support/fixtures";
import type { HeadlessHost } from "../support/headless";
import { scan } from "../support/keys";
import { signedIn as signedInTill } from "./pressed-support";
import { windowSizes } from "./windows";

test.use({ demoStore: true });
test.describe.configure({ timeout: 120_000 });

const owner = demo.staff[0];
const slow = { timeout: 20_000 };
const usual = windowSizes[1];

const words = {
  vi: { open: "Mở ca", opening: "Tiền đầu ca trong ngăn kéo (₫)", close: "Đóng ca", putIn: "Nộp tiền vào ngăn kéo", transfer: "Chuyển khoản", back: "Quay lại" },
  en: { open: "Open shift", opening: "Money in the drawer at the start (₫)", close: "Close shift", putIn: "Put money into the drawer", transfer: "Transfer", back: "Back" },
};

async function signedIn(page: Page, host: HeadlessHost, server: Parameters<typeof pairAndRegister>[1], lang: "vi" | "en") {
  await page.setViewportSize(usual);
  await signedInTill(page, host, server, lang);
}

/** Inside the window, and what the window shows at its middle is the button itself. */
async function expectReachable(button: Locator) {
  await expect(button).toBeVisible();
  const seen = await button.evaluate((element) => {
    const box = element.getBoundingClientRect();
    const inside = box.top >= 0 && box.left >= 0 && box.bottom <= innerHeight && box.right <= innerWidth;
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return { inside, uncovered: hit !== null && element.contains(hit), box: [box.top, box.bottom, innerHeight] };
  });
  expect(seen, `${await button.textContent()} at ${JSON.stringify(seen.box)}`).toMatchObject({ inside: true, uncovered: true });
}

/** Each of the dialog's action buttons, at both sizes, without scrolling anything. */
async function actionsInView(page: Page, dialog: Locator, shot?: string, actions = ".dialog-actions button") {
  for (const size of windowSizes) {
    await page.setViewportSize(size);
    const buttons = dialog.locator(actions);
    await expect(buttons.first()).toBeVisible();
    for (const button of await buttons.all()) await expectReachable(button);
    if (shot) await page.screenshot({ path: test.info().outputPath(`${shot}-${size.width}x${size.height}.png`) });
  }
  await page.setViewportSize(usual);
}

/** A page's button, once the page area has scrolled to it, at both sizes. */
async function pageButtonInView(page: Page, button: Locator, shot?: string) {
  for (const size of windowSizes) {
    await page.setViewportSize(size);
    await button.scrollIntoViewIfNeeded();
    await expectReachable(button);
    if (shot) await page.screenshot({ path: test.info().outputPath(`${shot}-${size.width}x${size.height}.png`) });
  }
  await page.setViewportSize(usual);
}

for (const lang of ["vi", "en"] as const) {
  test(`the dialogs and buttons of a shift fit the window at both sizes (${lang})`, async ({ page, host, server }) => {
    const w = words[lang];
    await signedIn(page, host, server, lang);

    await page.keyboard.press("F1");
    await actionsInView(page, page.locator("dialog.shortcut-help"), undefined, ":scope > button");
    await page.keyboard.press("Escape");

    await page.keyboard.press("F6");
    const open = page.getByRole("button", { name: w.open, exact: true });
    await pageButtonInView(page, open, `cash-open-${lang}`);
    await page.getByLabel(w.opening).fill("500000");
    await open.click();
    const close = page.getByRole("button", { name: w.close, exact: true });
    await pageButtonInView(page, close, `cash-page-${lang}`);

    await page.getByRole("button", { name: w.putIn }).click();
    await actionsInView(page, page.locator("dialog.cash-move-dialog"));
    await page.keyboard.press("Escape");

    await close.click();
    await actionsInView(page, page.locator("dialog.close-shift-dialog"), `close-shift-${lang}`);
    await page.keyboard.press("Escape");
    await expect(page.locator("dialog.close-shift-dialog")).toHaveCount(0);

    const [barcode] = (await host.call("db_query", {
      sql: `SELECT b.barcode FROM store_product_barcodes b JOIN store_products p ON p.id = b.store_product_id
            WHERE p.is_active = 1 AND p.sold_by_weight = 0 ORDER BY b.barcode LIMIT 1`,
      params: [],
    })) as { barcode: string }[];
    await page.locator(".main-nav .nav-item").nth(1).click();
    await expect(page.locator("#sale-search")).toBeFocused(slow);
    await scan(page, barcode!.barcode);
    await expect(page.locator(".cart-line")).toHaveCount(1);
    // F5 opens the payment once the cart can be paid, as its button shows.
    await expect(page.locator(".cart-panel button.pay")).toBeEnabled(slow);
    await page.keyboard.press("F5");
    const pay = page.locator("dialog.payment-dialog");
    await expect(pay.locator(".dialog-actions button").first()).toBeVisible(slow);
    await actionsInView(page, pay, `payment-cash-${lang}`);
    await pay.getByRole("button", { name: w.transfer, exact: true }).click();
    await expect(pay.locator("svg.qr-code")).toBeVisible();
    // The code the customer scans and the button that records the transfer too.
    await actionsInView(page, pay, `payment-transfer-${lang}`, ".dialog-actions button, .pay-add, svg.qr-code");
    await pay.getByRole("button", { name: new RegExp(`^${w.back}`) }).click();
    await expect(pay).toHaveCount(0);
  });
}

const unpairWords = {
  vi: { devices: "Thiết bị", unpair: "Hủy ghép máy này", pin: "PIN của chủ cửa hàng", confirm: "Hủy ghép" },
  en: { devices: "Devices", unpair: "Unpair this machine", pin: "Owner's PIN", confirm: "Unpair" },
};

for (const lang of ["vi", "en"] as const) {
  test(`an owner unpairs the till from the devices page (${lang})`, async ({ page, host, server }) => {
    const w = unpairWords[lang];
    await signedIn(page, host, server, lang);
    await page.getByRole("navigation").getByRole("button", { name: w.devices }).click();
    const unpair = page.getByRole("button", { name: w.unpair, exact: true });
    await pageButtonInView(page, unpair, `devices-unpair-${lang}`);
    await unpair.click();
    const dialog = page.locator("dialog.unpair-dialog");
    await dialog.getByLabel(w.pin).fill(owner.pin);
    await actionsInView(page, dialog, `unpair-dialog-${lang}`, ".staff-actions button");
    await dialog.getByRole("button", { name: w.confirm, exact: true }).click();
    await expect(page.locator(".pairing-page")).toBeVisible(slow);
    await expect(page.locator(".main-layout")).toHaveCount(0);
    expect(await host.call("secret_status", {})).toMatchObject({ paired: false });
    await page.screenshot({ path: test.info().outputPath(`unpaired-${lang}.png`) });
  });
}
