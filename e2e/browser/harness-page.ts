// A page of its own on the page's origin that runs one bundled harness module,
// so a test drives the encoders in a real browser without starting the till.
import { fileURLToPath } from "node:url";
import type { Page } from "@playwright/test";
import { bundleForPage } from "../support/bundle";

const bundles = new Map<string, Promise<string>>();

/** Opens `name`.html running e2e/browser/`name`.ts and waits for it to set `window[global]`. */
export async function openHarnessPage(page: Page, name: string, global: string): Promise<void> {
  let code = bundles.get(name);
  if (!code) {
    code = bundleForPage(fileURLToPath(new URL(`./${name}.ts`, import.meta.url)));
    bundles.set(name, code);
  }
  const body = await code;
  await page.route(`**/${name}.js`, (route) => route.fulfill({ body, contentType: "text/javascript; charset=utf-8" }));
  await page.route(`**/${name}.html`, (route) =>
    route.fulfill({
      body: `<!doctype html><html lang="vi"><head><script src="/${name}.js"></script></head><body></body></html>`,
      contentType: "text/html; charset=utf-8",
    }),
  );
  await page.goto(`/${name}.html`);
  await page.waitForFunction((key) => key in window, global);
}
