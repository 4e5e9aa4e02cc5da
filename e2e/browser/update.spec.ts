// The update pieces in Chromium against the real host, run from an installation
// folder, and a loopback update server: the ask dialog, the banner, the required
// dialog, the progress screen, the install that restarts into the new version, a
// package signed with another key, and the settings section with start-up.
import {
  copyFileSync,
  existsSync,
  linkSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  symlinkSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { HeadlessHost, repoRoot } from "../support/headless";
import { expect, test as base } from "../support/fixtures";
import { buildUpdateHarness, type BuiltHarness } from "./update-harness";
import { newerPackage, SigningKey, UpdateServer } from "./update-server";

let harness: BuiltHarness;
let updates: UpdateServer;
let key: SigningKey;
let otherKey: SigningKey;
let smallPackage: Buffer;
let bigPackage: Buffer;

/** <root>/current -> app-1.0.5 holding the real headless host. */
function installFolder(): string {
  const root = mkdtempSync(join(tmpdir(), "qpos-install-"));
  const folder = join(root, "app-1.0.5");
  mkdirSync(folder);
  const host = process.env.POS_HEADLESS ?? join(repoRoot, "build", "pos-headless");
  try {
    linkSync(host, join(folder, "pos-headless"));
  } catch {
    copyFileSync(host, join(folder, "pos-headless"));
  }
  symlinkSync("app-1.0.5", join(root, "current"));
  return root;
}

const test = base.extend<{ installRoot: string; configHome: string }>({
  installRoot: async ({}, use) => {
    const root = installFolder();
    await use(root);
    rmSync(root, { recursive: true, force: true });
  },
  configHome: async ({}, use) => {
    const dir = mkdtempSync(join(tmpdir(), "qpos-config-"));
    await use(dir);
    rmSync(dir, { recursive: true, force: true });
  },
  hostEnv: async ({ configHome }, use) => {
    await use({
      QPOS_TEST_UPDATE_ENDPOINT: updates.endpoint,
      QPOS_TEST_UPDATE_PUBKEY: key.publicKey,
      XDG_CONFIG_HOME: configHome,
    });
  },
  host: async ({ hostEnv, installRoot }, use) => {
    const host = HeadlessHost.start({ executable: join(installRoot, "current", "pos-headless"), env: hostEnv });
    await use(host);
    await host.stop();
  },
});

test.describe.configure({ timeout: 60_000 });

test.beforeAll(async () => {
  harness = await buildUpdateHarness();
  updates = await UpdateServer.start();
  key = new SigningKey();
  otherKey = new SigningKey();
  smallPackage = newerPackage("1.0.6", 64 * 1024);
  bigPackage = newerPackage("1.0.6", 6 * 1024 * 1024);
});

test.afterEach(async ({ page }) => {
  updates.release();
  await page.close();
});

test.afterAll(async () => {
  await updates?.close();
  key?.remove();
  otherKey?.remove();
  harness?.remove();
});

const open = (page: Page, language: "vi" | "en", view: string) => harness.open(page, language, view);

type Harness = {
  useUpdateStore: { getState(): { check(): Promise<unknown>; status: string } };
  useSessionStore: { getState(): { setSaleInProgress(open: boolean): void } };
  useStatusStore: { getState(): { setStatus(s: object): void } };
};

const check = (page: Page) =>
  page.evaluate(() =>
    (window as unknown as { updateHarness: Harness }).updateHarness.useUpdateStore.getState().check(),
  );

const setSaleOpen = (page: Page, open: boolean) =>
  page.evaluate(
    (o) =>
      (window as unknown as { updateHarness: Harness }).updateHarness.useSessionStore.getState().setSaleInProgress(o),
    open,
  );

const setRequired = (page: Page) =>
  page.evaluate(() =>
    (window as unknown as { updateHarness: Harness }).updateHarness.useStatusStore
      .getState()
      .setStatus({ heartbeat: { updateRequired: true, leaseExpiresAt: null, leaseExpiring: false } }),
  );

async function addUnsent(host: HeadlessHost, count: number): Promise<void> {
  const statements = Array.from({ length: count }, (_, i) => ({
    sql:
      "INSERT INTO sync_outbox (event_id, device_seq, event_type, entity_type, entity_id, actor_member_id, branch_id, " +
      "occurred_at, payload) VALUES (?, ?, 'SALE_CREATED', 'sale', ?, 'm1', 'b1', '2026-12-14T09:00:00.000Z', '{}')",
    params: [`unsent-${i}`, i + 1, `s${i}`],
  }));
  await host.call("db_transaction", { statements });
}

function backupNames(host: HeadlessHost): string[] {
  const found: string[] = [];
  const walk = (dir: string) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      if (entry.isDirectory()) walk(join(dir, entry.name));
      else found.push(entry.name);
    }
  };
  walk(host.dataHome);
  return found.filter((name) => name.includes("pre_update"));
}

const words = {
  vi: {
    ask: "Có phiên bản mới 1.0.6.",
    later: "Để sau",
    now: "Cập nhật",
    retry: "Thử lại",
    installNow: "Cập nhật ngay",
    waitSale: "Hoàn tất đơn đang bán rồi mới cập nhật được.",
    waitUnsent: "Cần gửi hết giao dịch lên máy chủ trước (xem trang Đồng bộ).",
    required: "Cần cập nhật phần mềm để tiếp tục bán",
    downloading: "Đang tải bản mới…",
    installing: "Đang cài đặt. Phần mềm sẽ đóng vài giây rồi tự mở lại.",
    installFailed: "Cài bản cập nhật chưa được. Bản đang dùng vẫn nguyên vẹn; hãy thử lại sau.",
    settings: "Phần mềm và khởi động",
    check: "Kiểm tra cập nhật",
    upToDate: /Đang dùng bản mới nhất \(kiểm tra lúc \d\d:\d\d\)\./,
    autostart: "Tự mở khi tôi đăng nhập vào máy tính này",
    installVersion: "Cập nhật lên 1.0.6",
    export: "Xuất thông tin chẩn đoán",
  },
  en: {
    ask: "Version 1.0.6 is available.",
    later: "Later",
    now: "Update",
    retry: "Try again",
    installNow: "Update now",
    waitSale: "Finish the sale in progress first, then you can update.",
    waitUnsent: "All transactions must be sent to the server first (see the Sync page).",
    required: "The software must be updated to keep selling",
    downloading: "Downloading the new version…",
    installing: "Installing. The app will close for a few seconds and reopen by itself.",
    installFailed: "The update could not be installed. The version you have is untouched; try again later.",
    settings: "Software and start-up",
    check: "Check for updates",
    upToDate: /You have the latest version \(checked at \d\d:\d\d\)\./,
    autostart: "Start when I sign in to this computer",
    installVersion: "Update to 1.0.6",
    export: "Export diagnostics",
  },
};

for (const language of ["vi", "en"] as const) {
  const w = words[language];
  test.describe(`updates, in ${language}`, () => {
    test("an offered version is asked for, waits for the sale, comes back after it, and waits for unsent events", async ({
      page,
      host,
    }, info) => {
      updates.publish(key, smallPackage, { version: "1.0.6", notes: "Faster search\nReceipts with the store logo" });
      await open(page, language, "frame");
      await check(page);
      const ask = page.getByRole("dialog", { name: w.ask });
      await expect(ask).toBeVisible();
      await expect(ask).toContainText("Receipts with the store logo");
      await expect(ask.getByRole("button", { name: w.later })).toBeFocused();
      await page.screenshot({ path: info.outputPath(`ask-${language}.png`) });

      await setSaleOpen(page, true);
      await expect(ask).toBeHidden({ timeout: 5_000 });
      const banner = page.locator(".update-banner");
      await expect(banner).toContainText(w.ask);
      await expect(banner).toContainText(w.waitSale);
      await expect(banner.getByRole("button", { name: w.installNow })).toBeDisabled();
      await page.screenshot({ path: info.outputPath(`banner-sale-${language}.png`) });

      await setSaleOpen(page, false);
      // At the blockers' next 4 s look; on a loaded machine their read through the host may take seconds more.
      await expect(ask).toBeVisible({ timeout: 10_000 });
      await ask.getByRole("button", { name: w.later }).click();
      await expect(ask).toBeHidden();
      await expect(banner).toBeVisible();

      await addUnsent(host, 3);
      await expect(banner).toContainText(w.waitUnsent, { timeout: 5_000 });
      await expect(banner.getByRole("button", { name: w.installNow })).toBeDisabled();
      await page.screenshot({ path: info.outputPath(`banner-unsent-${language}.png`) });
      expect(updates.packageRequests).toEqual([]);
    });

    test("a required update installs with unsent events, not during a sale, shows its download and restarts into the new version", async ({
      page,
      host,
    }, info) => {
      updates.publish(key, bigPackage, { version: "1.0.6", holdAfter: Math.floor(bigPackage.length / 2) });
      await open(page, language, "frame");
      await addUnsent(host, 3);
      await setRequired(page);
      const required = page.getByRole("dialog", { name: w.required });
      await expect(required).toBeVisible();
      await expect(required).toContainText(w.ask);
      await expect(required.getByRole("button", { name: w.export })).toBeVisible();
      const install = required.getByRole("button", { name: w.installNow });
      await expect(install).toBeEnabled();
      await expect(page.locator(".update-banner")).toHaveCount(0);
      await page.keyboard.press("Escape");
      await expect(required).toBeVisible();
      await page.screenshot({ path: info.outputPath(`required-${language}.png`) });

      await setSaleOpen(page, true);
      await expect(required).toContainText(w.waitSale, { timeout: 5_000 });
      await expect(install).toBeDisabled();
      await setSaleOpen(page, false);
      await expect(install).toBeEnabled({ timeout: 5_000 });
      await install.click();

      const progress = page.locator(".update-progress");
      await expect(progress).toContainText(w.downloading, { timeout: 15_000 });
      await expect(progress.locator(".update-progress-figures")).toContainText(
        /^(4\d|5\d)% · \d[.,]\d \/ 6[.,]\d MB$/,
        {
          timeout: 15_000,
        },
      );
      const bar = progress.getByRole("progressbar");
      expect(Number(await bar.getAttribute("aria-valuenow"))).toBeGreaterThan(30);
      await page.screenshot({ path: info.outputPath(`progress-download-${language}.png`) });
      expect(backupNames(host).some((name) => name.startsWith("pos-pre_update-"))).toBe(true);

      updates.release();
      await expect(progress).toContainText(w.installing, { timeout: 15_000 });
      await expect(bar).toHaveAttribute("aria-valuenow", "100");
      await page.screenshot({ path: info.outputPath(`progress-install-${language}.png`) });
      // A call the old process had read but not answered when it was replaced is never answered:
      // each probe waits a while, not for ever.
      const version = () =>
        Promise.race([
          host.call("app_info").then(
            (info) => (info as { version?: string }).version,
            () => "no answer",
          ),
          new Promise<string>((resolve) => setTimeout(() => resolve("no answer in 2 s"), 2_000)),
        ]);
      await expect
        .poll(version, { timeout: 20_000 })
        .toBe("1.0.6")
        .catch(async (error: Error) => {
          const screen = await progress.innerText().catch(() => "(no progress screen)");
          throw new Error(`${error.message}\nthe progress screen: ${screen}\nthe host's output: ${host.stderr.slice(-3000)}`);
        });
    });

    test("the settings section checks, offers the version, and switches start-up on and off", async ({
      page,
      host,
      configHome,
      installRoot,
    }, info) => {
      updates.publishCurrent();
      await open(page, language, "settings");
      const section = page.getByRole("region", { name: w.settings });
      await expect(section).toContainText("1.0.5");
      await section.getByRole("button", { name: w.check }).click();
      await expect(section).toContainText(w.upToDate);

      const entry = join(configHome, "autostart", "com.quillmere.pos.desktop");
      const autostart = section.getByRole("checkbox", { name: w.autostart });
      await expect(autostart).toBeEnabled();
      await expect(autostart).not.toBeChecked();
      await autostart.click();
      await expect(autostart).toBeChecked();
      const exec = readFileSync(entry, "utf8")
        .split("\n")
        .find((line) => line.startsWith("Exec="));
      expect(exec).toBe(`Exec="${join(installRoot, "current", "pos-headless")}"`);
      expect(await host.call("autostart_get")).toBe(true);
      await page.screenshot({ path: info.outputPath(`settings-${language}.png`), fullPage: true });

      await autostart.click();
      await expect(autostart).not.toBeChecked();
      expect(existsSync(entry)).toBe(false);

      updates.publish(key, smallPackage, { version: "1.0.6" });
      await section.getByRole("button", { name: w.check }).click();
      await expect(section.getByRole("button", { name: w.installVersion })).toBeEnabled({ timeout: 5_000 });
      await page.screenshot({ path: info.outputPath(`settings-offer-${language}.png`), fullPage: true });
    });
  });
}

test("a download of unknown size shows the pulsing bar and only the megabytes received", async ({ page }, info) => {
  updates.publish(key, bigPackage, { version: "1.0.6", announceSize: false, holdAfter: 3 * 1024 * 1024 });
  await open(page, "en", "frame");
  await check(page);
  await page.getByRole("dialog", { name: words.en.ask }).getByRole("button", { name: words.en.now }).click();
  const progress = page.locator(".update-progress");
  await expect(progress.locator(".update-progress-figures")).toHaveText(/^[23]\.\d MB$/, { timeout: 15_000 });
  await expect(progress.locator(".update-bar.is-pulsing")).toBeVisible();
  await page.screenshot({ path: info.outputPath("progress-unknown-size-en.png") });
  updates.release();
  await expect(progress).toContainText(words.en.installing, { timeout: 15_000 });
});

test("a package signed with another key is refused: the installed version stays and the dialog offers Try again", async ({
  page,
  host,
}, info) => {
  updates.publish(otherKey, smallPackage, { version: "1.0.6" });
  await open(page, "vi", "frame");
  await check(page);
  const ask = page.getByRole("dialog", { name: words.vi.ask });
  await ask.getByRole("button", { name: words.vi.now }).click();
  await expect(ask.getByRole("alert")).toHaveText(words.vi.installFailed, { timeout: 15_000 });
  await expect(ask.getByRole("button", { name: words.vi.retry })).toBeVisible();
  await expect(page.locator(".update-banner")).toContainText(words.vi.installFailed);
  expect(((await host.call("app_info")) as { version: string }).version).toBe("1.0.5");
  await page.screenshot({ path: info.outputPath("install-refused-vi.png") });
});

test("a start-up entry that cannot be written shows the failure and leaves the switch as the system holds it", async ({
  page,
  configHome,
}, info) => {
  // A file where the autostart folder should be: nothing can be written under it.
  writeFileSync(join(configHome, "autostart"), "");
  await open(page, "vi", "settings");
  const section = page.getByRole("region", { name: words.vi.settings });
  const autostart = section.getByRole("checkbox", { name: words.vi.autostart });
  await expect(autostart).toBeEnabled();
  await autostart.click();
  await expect(section.getByRole("alert")).toHaveText("Chưa đổi được. Hãy thử lại hoặc báo bộ phận hỗ trợ.");
  await expect(autostart).not.toBeChecked();
  await page.screenshot({ path: info.outputPath("settings-autostart-failed-vi.png"), fullPage: true });
});
