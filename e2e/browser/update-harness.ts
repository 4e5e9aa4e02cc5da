// Builds the update harness page once per file and serves it to a test's page.
import type { Page } from "@playwright/test";
import { buildViteHarness } from "../support/viteHarness";

export interface BuiltHarness {
  open(page: Page, language: "vi" | "en", view: string): Promise<void>;
  remove(): void;
}

export async function buildUpdateHarness(): Promise<BuiltHarness> {
  const harness = await buildViteHarness("update-harness", new URL("./update-harness", import.meta.url));
  return {
    async open(page, language, view) {
      await page.addInitScript((l) => localStorage.setItem("quillmere.pos.language", l), language);
      await harness.route(page);
      await page.goto(harness.url(`view=${view}`));
      await page.waitForFunction(() => "updateHarness" in window, undefined, { timeout: 30_000 });
    },
    remove: () => harness.remove(),
  };
}
