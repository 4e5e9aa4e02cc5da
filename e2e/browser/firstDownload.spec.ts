// The first-download screen of a freshly paired till, against the fake store server.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import type { Page } from "@playwright/test";
import { fillStore } from "../../fixtures/store-server/storeData";
import { bundleForPage } from "../support/bundle";
import { expect, pairedTill as test } from "../support/fixtures";

let harnessCode = "";
const styles = ["../../web/app/styles.css", "../../web/sync/firstDownload.css"]
  .map((path) => readFileSync(fileURLToPath(new URL(path, import.meta.url)), "utf8").replace(/^@import .*$/m, ""))
  .join("\n");

test.beforeAll(async () => {
  harnessCode = await bundleForPage(fileURLToPath(new URL("./first-download-harness.tsx", import.meta.url)));
});

// One worker for these: each migrates a fresh till and downloads a store, which weighs on the tests beside them.
test.describe.configure({ mode: "default" });

// Each test pairs its own host with a store of its own.
async function pairAndOpen(page: Page, pair: () => Promise<unknown>, language: "vi" | "en"): Promise<void> {
  await pair();
  await page.addInitScript((l) => localStorage.setItem("quillmere.pos.language", l), language);
  await page.route("**/first-download-harness.js", (route) =>
    route.fulfill({ body: harnessCode, contentType: "text/javascript; charset=utf-8" }),
  );
  await page.route("**/first-download.html", (route) =>
    route.fulfill({
      body:
        `<!doctype html><html lang="${language}"><head><meta charset="utf-8"><style>${styles}</style></head>` +
        '<body><div id="root"></div><script src="/first-download-harness.js"></script></body></html>',
      contentType: "text/html; charset=utf-8",
    }),
  );
  await page.goto("/first-download.html");
}

const text = {
  vi: {
    title: "Đang chuẩn bị máy bán hàng",
    products: "3.000 sản phẩm",
    customers: "Khách hàng",
    retry: "Thử lại",
    data: "Dữ liệu tải về không hợp lệ.",
  },
  en: {
    title: "Getting this register ready",
    products: "3,000 products",
    customers: "Customers",
    retry: "Try again",
    data: "The downloaded data is not valid.",
  },
};

for (const language of ["vi", "en"] as const) {
  test.describe(`in ${language}`, () => {
    test("shows the catalogue count, then the store tables, then the application", async ({
      page,
      server,
      pair,
    }, testInfo) => {
      test.setTimeout(60_000);
      fillStore(server.store, { catalog: 3000, storeProducts: 40, customers: 30 });
      server.faults.next("catalog-snapshot", { chunk: { lines: 500, pauseMs: 700 } });
      server.faults.next("bootstrap", { delayMs: 0 }, 4).next("bootstrap", { delayMs: 2500 });
      await pairAndOpen(page, pair, language);
      // The start-up gate's migrations come first.
      await expect(page.getByRole("heading", { name: text[language].title })).toBeVisible({ timeout: 20_000 });
      await expect(page.locator(".first-download-count")).toContainText(text[language].products, { timeout: 15_000 });
      await page.screenshot({ path: testInfo.outputPath(`catalog-${language}.png`) });
      await expect(page.locator(".first-download-step")).toHaveText(text[language].customers, { timeout: 15_000 });
      await page.screenshot({ path: testInfo.outputPath(`tables-${language}.png`) });
      await expect(page.locator("#application")).toBeVisible({ timeout: 15_000 });
    });

    test("retries a miscounted snapshot, shows the data failure, and goes on after Try again", async ({
      page,
      server,
      pair,
    }, testInfo) => {
      test.setTimeout(90_000);
      fillStore(server.store, { catalog: 200, storeProducts: 40, customers: 30 });
      server.faults.next("catalog-snapshot", { endCount: 199 }, 4);
      await pairAndOpen(page, pair, language);
      const alert = page.getByRole("alert");
      await expect(alert).toContainText(text[language].data, { timeout: 50_000 });
      expect(server.requests("catalog-snapshot")).toHaveLength(4);
      await page.screenshot({ path: testInfo.outputPath(`failed-${language}.png`) });
      await page.getByRole("button", { name: text[language].retry }).click();
      await expect(page.locator("#application")).toBeVisible({ timeout: 20_000 });
      expect(server.requests("catalog-snapshot")).toHaveLength(5);
    });
  });
}
