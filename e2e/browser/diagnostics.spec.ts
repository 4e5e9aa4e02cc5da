// The diagnostics export in Chromium against the real host: from the fatal screen of a
// till whose keyring is unreachable (the short summary), and from a working till
// (the full summary, with a long token redacted).
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { demo } from "../../fixtures/store-server/demo";
import type { StoreServer } from "../../fixtures/store-server/server";
import type { HeadlessHost } from "../support/headless";
import { expect, pairAndRegister, pairedTill, test } from "../support/fixtures";
import { buildUpdateHarness, type BuiltHarness } from "./update-harness";

const words = {
  vi: {
    export: "Xuất thông tin chẩn đoán",
    exported: "Đã xuất thông tin chẩn đoán vào thư mục:",
    note: "Hãy gửi thư mục này cho bộ phận hỗ trợ. Thư mục không chứa PIN hay mật khẩu.",
    who: "Ai đang bán hàng?",
  },
  en: {
    export: "Export diagnostics",
    exported: "Diagnostics exported to the folder:",
    note: "Send this folder to support. It holds no PINs or passwords.",
    who: "Who is selling?",
  },
};

/** The one export folder the host wrote, and its files. */
function exported(host: HeadlessHost): { folder: string; files: string[] } {
  const find = (dir: string): string | null => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      if (!entry.isDirectory()) continue;
      const path = join(dir, entry.name);
      if (entry.name.startsWith("diagnostics-")) return path;
      const deeper = find(path);
      if (deeper) return deeper;
    }
    return null;
  };
  const folder = find(host.dataHome);
  if (!folder) throw new Error("no export folder");
  return { folder, files: readdirSync(folder).sort() };
}

for (const language of ["vi", "en"] as const) {
  test.describe(`the fatal screen of a till without its keyring, in ${language}`, () => {
    test.use({ hostEnv: { DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/qpos-bus" } });

    test("exports the short summary naming the start-up failure, and the failed database copy", async ({
      page,
      host,
    }, info) => {
      await page.addInitScript((l) => localStorage.setItem("quillmere.pos.language", l), language);
      await page.goto("/");
      const fatal = page.locator(".fatal-screen");
      await expect(fatal).toContainText("DB_KEY_STORE");
      await fatal.getByRole("button", { name: words[language].export }).click();
      await expect(fatal.getByRole("status")).toContainText(words[language].exported);
      const { folder, files } = exported(host);
      await expect(fatal.getByRole("status")).toContainText(folder);
      expect(files).toEqual(expect.arrayContaining(["database-copy-failed.txt", "summary.json"]));
      const text = readFileSync(join(folder, "summary.json"), "utf8");
      const summary = JSON.parse(text);
      expect(summary).toEqual({
        generated_at: expect.stringMatching(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/),
        app_version: "1.0.5",
        database: "unreadable",
        start_up_failure: "DB_KEY_STORE",
      });
      expect(text).toBe(JSON.stringify(summary, null, 2));
      expect(readFileSync(join(folder, "database-copy-failed.txt"), "utf8")).toContain('"DB_UNAVAILABLE"');
      await page.screenshot({ path: info.outputPath(`fatal-exported-${language}.png`) });
    });
  });
}

test.describe("a working till", () => {
  let harness: BuiltHarness;
  test.beforeAll(async () => {
    harness = await buildUpdateHarness();
  });
  test.afterAll(() => harness?.remove());

  test("exports the full summary with a long token in the register redacted", async ({ page, host }, info) => {
    await harness.open(page, "en", "frame");
    const token = "Zx9Qw8Er7Ty6Ui5Op4As3Df2Gh1Jk0LzXcVbNm12";
    await host.call("db_transaction", {
      statements: [
        { sql: "INSERT OR REPLACE INTO sync_state (key, value) VALUES ('device_code', 'Q07')", params: [] },
        { sql: "INSERT OR REPLACE INTO sync_state (key, value) VALUES ('catalog_snapshot', ?)", params: [token] },
      ],
    });
    await page.getByRole("button", { name: words.en.export }).click();
    await expect(page.getByRole("status")).toContainText(words.en.exported);
    const { folder, files } = exported(host);
    expect(files).toContain("summary.json");
    expect(files.some((f) => /^pos-diagnostics-.*\.db$/.test(f))).toBe(true);
    const text = readFileSync(join(folder, "summary.json"), "utf8");
    expect(text).not.toContain(token);
    const summary = JSON.parse(text);
    expect(summary).toMatchObject({
      app_version: "1.0.5",
      schema_version: 23,
      state: { device_code: "Q07", catalog_snapshot: "[redacted]" },
      outbox: { counts: { PENDING: 0, SENDING: 0, ACKNOWLEDGED: 0, NEEDS_REVIEW: 0, FAILED: 0 }, oldest_unsent: null },
      events_needing_attention: [],
    });
    await page.screenshot({ path: info.outputPath("frame-exported-en.png") });
  });
});

// A till of the demo store, on a keyring of its own.
const pairedTest = pairedTill.extend({ demoStore: true });

/** Pairs the till as the demo store's device and reloads into its sign-in screen, in the language. */
async function pairInLanguage(page: Page, host: HeadlessHost, server: StoreServer, language: "vi" | "en") {
  await page.addInitScript((l) => localStorage.setItem("quillmere.pos.language", l), language);
  await page.goto("/");
  await expect(page.locator(".pairing-page")).toBeVisible({ timeout: 20_000 });
  await pairAndRegister(host, server, demo.deviceCode);
  await page.reload();
}

for (const language of ["vi", "en"] as const) {
  pairedTest(`the login screen offers the export, in ${language}`, async ({ page, host, server }, info) => {
    pairedTest.setTimeout(90_000);
    await pairInLanguage(page, host, server, language);
    await expect(page.getByRole("heading", { name: words[language].who })).toBeVisible({ timeout: 30_000 });
    const footer = page.locator(".login-screen footer");
    await footer.getByRole("button", { name: words[language].export }).click();
    await expect(footer.getByRole("status")).toContainText(words[language].exported);
    await expect(footer.getByRole("status")).not.toContainText(words[language].note);
    const { folder } = exported(host);
    const summary = JSON.parse(readFileSync(join(folder, "summary.json"), "utf8"));
    expect(summary).toMatchObject({
      schema_version: 23,
      state: { device_code: demo.deviceCode, store_slug: server.store.slug },
    });
    await page.screenshot({ path: info.outputPath(`login-exported-${language}.png`) });
  });
}

for (const language of ["vi", "en"] as const) {
  pairedTest(
    `the sync page writes the full summary and says what to do with the folder, in ${language}`,
    async ({ page, host, server }, info) => {
      pairedTest.setTimeout(90_000);
      await pairInLanguage(page, host, server, language);
      const cashier = demo.staff[1]!;
      await page.getByRole("button", { name: cashier.name }).click({ timeout: 30_000 });
      await page.keyboard.type(cashier.pin);
      await page.keyboard.press("Enter");
      await expect(page.locator(".main-layout")).toBeVisible({ timeout: 20_000 });
      await page.keyboard.press("F10");
      await expect(page).toHaveURL(/\/sync$/);
      await page.getByRole("button", { name: words[language].export }).click();
      const status = page.getByRole("status").filter({ hasText: words[language].exported });
      await expect(status).toBeVisible({ timeout: 20_000 });
      const { folder } = exported(host);
      // The note follows the folder's path.
      await expect(status).toHaveText(`${words[language].exported} ${folder}${words[language].note}`);
      const summary = JSON.parse(readFileSync(join(folder, "summary.json"), "utf8"));
      expect(summary).toMatchObject({
        schema_version: 23,
        state: { device_code: demo.deviceCode },
        outbox: { counts: { PENDING: expect.any(Number), FAILED: 0 } },
        events_needing_attention: [],
      });
      await page.screenshot({ path: info.outputPath(`sync-exported-${language}.png`) });
      await page.setViewportSize({ width: 1024, height: 600 });
      await page.screenshot({ path: info.outputPath(`sync-exported-${language}-1024.png`) });
    },
  );
}
