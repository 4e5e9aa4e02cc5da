// The main window's frame against the headless host and the fake store server
// serving the demo store: the pairing page, the login screen, the layout with
// its navigation, status bar, shortcut bar and help list, in both languages.
import type { Page } from "@playwright/test";
import { demo } from "../../fixtures/store-server/demo";
import type { StoreServer } from "../../fixtures/store-server/server";
import type { HeadlessHost } from "../support/headless";
import { expect, pairAndRegister, pairedTill as test } from "../support/fixtures";
import { windowSizes } from "./windows";

// Each test pairs its own host with a demo store of its own.
test.use({ demoStore: true });
test.describe.configure({ timeout: 90_000 });

const texts = {
  vi: { home: "Trang chủ", help: "Phím tắt", close: "Đóng", sale: "Bán hàng", online: "Trực tuyến", stock: "Kho" },
  en: { home: "Home", help: "Keyboard shortcuts", close: "Close", sale: "Sale", online: "Online", stock: "Stock" },
};
const cashier = demo.staff[1];
const slow = { timeout: 20_000 };

/** Pairs the till the way the pairing page leaves it: the vault and the device's register keys. */
async function pairThroughVault(page: Page, host: HeadlessHost, server: StoreServer): Promise<void> {
  await page.goto("/");
  await expect(page.locator(".pairing-page")).toBeVisible(slow);
  await pairAndRegister(host, server, demo.deviceCode);
  await page.reload();
}

async function signIn(page: Page, member: { name: string; pin: string } = cashier): Promise<void> {
  await page.getByRole("button", { name: member.name }).click(slow);
  await page.keyboard.type(member.pin);
  await page.keyboard.press("Enter");
  await expect(page.locator(".main-layout")).toBeVisible(slow);
}

for (const language of ["vi", "en"] as const) {
  test.describe(`in ${language}`, () => {
    test.beforeEach(async ({ page }) => {
      await page.addInitScript((l) => localStorage.setItem("quillmere.pos.language", l), language);
    });
    const s = texts[language];

    test("unpaired, the till shows the pairing page", async ({ page }, info) => {
      await page.goto("/");
      await expect(page.locator(".pairing-page")).toBeVisible(slow);
      await expect(page.locator(".main-layout")).toHaveCount(0);
      await page.screenshot({ path: info.outputPath(`pairing-${language}.png`) });
    });

    test("paired, it asks who is selling; signed in, it shows the layout", async ({ page, host, server }, info) => {
      await pairThroughVault(page, host, server);
      await expect(page.getByRole("button", { name: cashier.name })).toBeVisible(slow);
      await page.screenshot({ path: info.outputPath(`login-${language}.png`) });
      await signIn(page);

      await expect(page.getByRole("heading", { name: s.home })).toBeVisible();
      await expect(page.locator(".home-welcome")).toContainText(cashier.name);
      const nav = page.getByRole("navigation");
      await expect(nav.getByRole("button")).toHaveCount(8);
      await expect(nav.locator('.nav-item[aria-current="page"]')).toHaveText(s.home);
      const status = page.getByRole("status");
      await expect(status).toContainText(s.online);
      await expect(status).toContainText(cashier.name);
      await expect(status).toContainText(demo.deviceCode);
      await expect(status).toContainText(server.store.branch.name);
      await expect(page.getByRole("toolbar")).toContainText("F10");
      await expect(page.locator(".home-tile")).toHaveCount(8);
      await page.screenshot({ path: info.outputPath(`home-${language}.png`) });

      // An in-page move, as a screen's own link makes it: the session stays.
      await page.evaluate(() => {
        history.pushState({}, "", "/inventory/receive");
        dispatchEvent(new PopStateEvent("popstate"));
      });
      await expect(nav.locator('.nav-item[aria-current="page"]')).toHaveText(s.stock);
      await page.screenshot({ path: info.outputPath(`layout-${language}.png`) });
    });

    test("at each window size every navigation button and status item shows whole, none past the edge", async ({
      page,
      host,
      server,
    }, info) => {
      await pairThroughVault(page, host, server);
      // The member with the longest name, which the status bar shows.
      await signIn(page, demo.staff[0]);
      for (const size of windowSizes) {
        await page.setViewportSize(size);
        // What each strip needs beside what it has, and any item of it that ends past its right edge.
        const strips = await page.evaluate(() =>
          [".main-nav", ".status-bar"].map((selector) => {
            const strip = document.querySelector<HTMLElement>(selector)!;
            const right = strip.getBoundingClientRect().right;
            const items = [...strip.querySelectorAll<HTMLElement>(".nav-item, .status-item")];
            return {
              selector,
              overflow: strip.scrollWidth - strip.clientWidth,
              past: items.filter((item) => item.getBoundingClientRect().right > right + 0.5).map((i) => i.innerText),
            };
          }),
        );
        await page.screenshot({ path: info.outputPath(`frame-${language}-${size.width}x${size.height}.png`) });
        for (const strip of strips)
          expect(strip, `${strip.selector} at ${size.width}`).toEqual({ ...strip, overflow: 0, past: [] });
        await expect(page.getByRole("status")).toContainText(demo.deviceCode);
      }
    });

    test("F1 lists the shortcuts; Escape closes the list and never reaches the page", async ({
      page,
      host,
      server,
    }, info) => {
      await pairThroughVault(page, host, server);
      await signIn(page);
      await page.keyboard.press("F1");
      const dialog = page.getByRole("dialog", { name: s.help });
      await expect(dialog).toBeVisible();
      for (const key of ["F1", "F6", "F8", "F9", "F10", "Escape"]) await expect(dialog).toContainText(key);
      await expect(dialog.getByRole("button", { name: s.close })).toBeFocused();
      await page.screenshot({ path: info.outputPath(`help-${language}.png`) });

      await page.evaluate(() => {
        const seen: string[] = [];
        window.addEventListener("keydown", (e) => {
          if (e.key !== "Control" && e.key !== "Shift") seen.push(`${e.key}:${e.defaultPrevented}`);
        });
        (window as unknown as { __seen: string[]; __mark: boolean }).__seen = seen;
        (window as unknown as { __mark: boolean }).__mark = true;
      });
      await page.keyboard.press("Escape");
      await expect(dialog).toBeHidden();
      // With the list closed, Escape still runs the hidden shortcut and is prevented.
      await page.keyboard.press("Escape");
      // F5 is blocked where no screen uses it, and so are the developer tools.
      await page.keyboard.press("F5");
      await page.keyboard.press("Control+Shift+I");
      expect(await page.evaluate(() => (window as unknown as { __seen: string[] }).__seen)).toEqual([
        "Escape:true",
        "Escape:true",
        "F5:true",
        "I:true",
      ]);
      expect(await page.evaluate(() => (window as unknown as { __mark?: boolean }).__mark)).toBe(true);
    });
  });
}

test("F8 switches the language, F10 and F6 lead to their pages, F9 locks", async ({ page, host, server }) => {
  await page.addInitScript(() => localStorage.setItem("quillmere.pos.language", "en"));
  await pairThroughVault(page, host, server);
  await signIn(page);
  await page.keyboard.press("F8");
  await expect(page.getByRole("heading", { name: texts.vi.home })).toBeVisible();
  await expect(page.locator("html")).toHaveAttribute("lang", "vi");
  await page.keyboard.press("F10");
  await expect(page).toHaveURL(/\/sync$/);
  await page.keyboard.press("F6");
  await expect(page).toHaveURL(/\/cash$/);
  await page.keyboard.press("F9");
  await expect(page.locator(".main-layout")).toHaveCount(0);
  await expect(page.getByRole("status")).toHaveCount(0);
});

test("F8 and a new current page leave every navigation button where it was, at both sizes", async ({
  page,
  host,
  server,
}, info) => {
  await page.addInitScript(() => localStorage.setItem("quillmere.pos.language", "en"));
  await pairThroughVault(page, host, server);
  await signIn(page);
  const nav = page.locator(".main-nav .nav-item");
  const boxes = () =>
    nav.evaluateAll((items) =>
      items.map((item) => {
        const r = item.getBoundingClientRect();
        return [Math.round(r.left), Math.round(r.top), Math.round(r.right), Math.round(r.bottom)];
      }),
    );
  for (const size of windowSizes) {
    await page.setViewportSize(size);
    const before = await boxes();
    // A pointer resting on a tab stays on that tab through the switch.
    await nav.nth(3).hover();
    for (const language of ["vi", "en"] as const) {
      await page.keyboard.press("F8");
      await expect(page.locator("html")).toHaveAttribute("lang", language);
      expect(await boxes(), `the navigation in ${language} at ${size.width}`).toEqual(before);
      await page.screenshot({ path: info.outputPath(`nav-${language}-${size.width}.png`) });
    }
    await nav.nth(1).click();
    await expect(nav.nth(1)).toHaveAttribute("aria-current", "page");
    expect(await boxes(), `the navigation with another page current at ${size.width}`).toEqual(before);
    await nav.nth(0).click();
  }
});
