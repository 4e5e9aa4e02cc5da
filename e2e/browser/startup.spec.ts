import { expect, freshTill, test } from "../support/fixtures";
import { latestSchemaVersion } from "../../web/data/schema/migrations";

const inLanguage = (language: "vi" | "en") => () => {
  test.beforeEach(async ({ page }) => {
    await page.addInitScript((l) => localStorage.setItem("quillmere.pos.language", l), language);
  });
};

freshTill.describe("a fresh till", () => {
  freshTill("is brought up to the latest schema behind a busy screen", async ({ page, host }, testInfo) => {
    await page.goto("/");
    await expect(page.locator(".pairing-page")).toBeVisible({ timeout: 20_000 });
    expect(await host.call("db_query", { sql: "PRAGMA user_version", params: [] })).toEqual([{ user_version: latestSchemaVersion }]);
    // A fresh database has nothing to protect: no backup before its migrations.
    expect(await host.call("db_query", { sql: "SELECT count(*) AS n FROM sync_outbox", params: [] })).toEqual([
      { n: 0 },
    ]);
    await page.screenshot({ path: testInfo.outputPath("migrated.png") });
  });
});

for (const language of ["vi", "en"] as const) {
  test.describe(`without a reachable keyring, in ${language}`, () => {
    test.use({ hostEnv: { DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/qpos-bus" } });
    inLanguage(language)();

    test("shows the fatal screen with the code and asks once to be shown", async ({ page, host }, testInfo) => {
      await page.goto("/");
      const alert = page.getByRole("alert");
      await expect(alert).toBeVisible();
      await expect(alert).toContainText(language === "vi" ? "Mã lỗi: DB_KEY_STORE" : "Error code: DB_KEY_STORE");
      await expect(alert).toContainText(
        language === "vi" ? "Không mở được dữ liệu của máy" : "Cannot open this machine's data",
      );
      await host.waitForLine((line) => "window_op" in line && line.window_op === "show");
      expect(host.windowOps().filter((op) => op.window_op === "show")).toHaveLength(1);
      await page.screenshot({ path: testInfo.outputPath(`fatal-${language}.png`) });
    });
  });
}
