import type { Page } from "@playwright/test";
import { expect, test } from "../support/fixtures";

const inLanguage = (language: "vi" | "en") => {
  test.beforeEach(async ({ page }) => {
    await page.addInitScript((l) => localStorage.setItem("quillmere.pos.language", l), language);
  });
};

const texts = {
  vi: { home: "Trang chủ", help: "Phím tắt", close: "Đóng", sale: "Bán hàng", online: "Trực tuyến" },
  en: { home: "Home", help: "Keyboard shortcuts", close: "Close", sale: "Sale", online: "Online" },
};

/** Whether the page went away and came back since this was called. */
async function markPage(page: Page): Promise<() => Promise<boolean>> {
  await page.evaluate(() => ((window as unknown as { __mark: boolean }).__mark = true));
  return async () => !(await page.evaluate(() => (window as unknown as { __mark?: boolean }).__mark === true));
}

for (const language of ["vi", "en"] as const) {
  test.describe(`the frame, in ${language}`, () => {
    inLanguage(language);
    const s = texts[language];

    test("shows the home page in the layout with its tiles, shortcut bar and status bar", async ({ page }, info) => {
      await page.goto("/");
      await expect(page.getByRole("heading", { name: s.home })).toBeVisible({ timeout: 20_000 });
      await expect(page.locator(".home-tile")).toHaveCount(8);
      await expect(page.locator(".home-tile.is-primary")).toHaveText(s.sale);
      await expect(page.getByRole("status")).toContainText(s.online);
      await expect(page.locator(".about-line")).toContainText("1.0.5");
      await expect(page.getByRole("toolbar")).toContainText("F1");
      await page.screenshot({ path: info.outputPath(`home-${language}.png`) });
    });

    test("F1 opens the shortcut list, Escape closes it and never reaches the page", async ({ page }, info) => {
      await page.goto("/");
      await expect(page.getByRole("heading", { name: s.home })).toBeVisible({ timeout: 20_000 });
      const reloaded = await markPage(page);
      await page.keyboard.press("F1");
      const dialog = page.getByRole("dialog", { name: s.help });
      await expect(dialog).toBeVisible();
      for (const key of ["F1", "F6", "F8", "F9", "F10", "Escape"]) await expect(dialog).toContainText(key);
      await expect(dialog.getByRole("button", { name: s.close })).toBeFocused();
      await page.screenshot({ path: info.outputPath(`help-${language}.png`) });

      const prevented = await page.evaluate(() => {
        const seen: string[] = [];
        window.addEventListener("keydown", (e) => {
          if (e.key !== "Control" && e.key !== "Shift") seen.push(`${e.key}:${e.defaultPrevented}`);
        });
        (window as unknown as { __seen: string[] }).__seen = seen;
        return true;
      });
      expect(prevented).toBe(true);
      await page.keyboard.press("Escape");
      await expect(dialog).toBeHidden();
      // With the list closed, Escape still runs the hidden shortcut and is prevented.
      await page.keyboard.press("Escape");
      // F5 is blocked where no screen uses it: no reload.
      await page.keyboard.press("F5");
      await page.keyboard.press("Control+Shift+I");
      expect(await page.evaluate(() => (window as unknown as { __seen: string[] }).__seen)).toEqual([
        "Escape:true",
        "Escape:true",
        "F5:true",
        "I:true",
      ]);
      expect(await reloaded()).toBe(false);
    });

    test("F8 switches the language and the switch shows it", async ({ page }) => {
      await page.goto("/");
      await expect(page.getByRole("heading", { name: s.home })).toBeVisible({ timeout: 20_000 });
      await page.keyboard.press("F8");
      const other = language === "vi" ? texts.en : texts.vi;
      await expect(page.getByRole("heading", { name: other.home })).toBeVisible();
      await expect(page.locator("html")).toHaveAttribute("lang", language === "vi" ? "en" : "vi");
      const pressed = page.locator('.language-switch [aria-pressed="true"]');
      await expect(pressed).toHaveAttribute("title", language === "vi" ? "English" : "Tiếng Việt");
    });
  });
}

test("a tile leads to its page and the navigation keys work", async ({ page }) => {
  await page.addInitScript(() => localStorage.setItem("quillmere.pos.language", "en"));
  await page.goto("/");
  await page.getByRole("button", { name: "Print labels" }).click();
  await expect(page).toHaveURL(/\/inventory\/labels$/);
  await page.keyboard.press("F10");
  await expect(page).toHaveURL(/\/sync$/);
  await page.keyboard.press("F6");
  await expect(page).toHaveURL(/\/cash$/);
});
