// Server pictures in Chromium against the real host and the fake store server: the page's
// policy lets images come only from the page itself, data: and blob:, so the store logo and
// the staff pictures reach it through the host's proxy.
import type { Page } from "@playwright/test";
import { staffStatements } from "../../fixtures/store-server/staff";
import { latestSchemaVersion } from "../../web/data/schema/migrations";
import { expect, pairedTill as test } from "../support/fixtures";
import { buildViteHarness, type ViteHarness } from "../support/viteHarness";

test.describe.configure({ timeout: 90_000 });

let harness: ViteHarness;

test.beforeAll(async () => {
  harness = await buildViteHarness("images-harness", new URL("./staff-harness", import.meta.url));
});

test.afterEach(async ({ page }) => {
  await page.close();
});

test.afterAll(() => harness?.remove());

async function open(page: Page, language: "vi" | "en"): Promise<void> {
  await page.addInitScript((l) => localStorage.setItem("quillmere.pos.language", l), language);
  await harness.route(page);
  await page.goto(harness.url("view=login"));
}

const who = { vi: "Ai đang bán hàng?", en: "Who is selling?" };

for (const language of ["vi", "en"] as const) {
  test(`the store logo and staff pictures come through the proxy (${language})`, async ({
    page,
    host,
    server,
    pair,
  }, info) => {
    const blocked: string[] = [];
    page.on("console", (m) => {
      if (/Content Security Policy/i.test(m.text())) blocked.push(m.text());
    });
    await open(page, language);
    await pair();
    await expect
      .poll(async () => host.call("db_query", { sql: "PRAGMA user_version", params: [] }), { timeout: 30_000 })
      .toEqual([{ user_version: latestSchemaVersion }]);
    const media = `${server.origin}/api/v1/media`;
    const statements = [
      { sql: "INSERT OR REPLACE INTO sync_state (key, value) VALUES ('branch_id', 'b1')", params: [] },
      {
        sql: "INSERT OR REPLACE INTO store_profile (id, name, logo_url) VALUES ('t1', 'Tạp hóa Minh An', ?)",
        params: [`${media}/store.png`],
      },
      ...staffStatements([
        { id: "m1", name: "Nguyễn Thị Lan", pin: "123456", avatarUrl: `${media}/m1.png` },
        { id: "m2", name: "Trần Văn Bình", pin: "654321", avatarUrl: `${server.origin}/api/v1/no-such-picture` },
      ]),
    ];
    await host.call("db_transaction", { statements: statements.map((s) => ({ sql: s.sql, params: s.params ?? [] })) });
    server.store.members = [];
    server.faults.next("pin-members", { status: 500 }, 5);
    await page.reload();
    await expect(page.getByRole("heading", { name: who[language] })).toBeVisible({ timeout: 30_000 });

    const logo = page.locator(".login-store img.store-logo");
    await expect(logo).toHaveAttribute("src", /^blob:/, { timeout: 15_000 });
    await expect.poll(() => logo.evaluate((img: HTMLImageElement) => img.naturalWidth)).toBe(16);
    const lan = page.locator(".member-button", { hasText: "Nguyễn Thị Lan" }).locator(".avatar img");
    await expect(lan).toHaveAttribute("src", /^blob:/);
    await expect.poll(() => lan.evaluate((img: HTMLImageElement) => img.naturalWidth)).toBe(16);
    // A picture the server does not have leaves the person icon.
    const binh = page.locator(".member-button", { hasText: "Trần Văn Bình" }).locator(".avatar");
    await expect(binh.locator("svg")).toBeVisible();
    await expect(binh.locator("img")).toHaveCount(0);
    await page.screenshot({ path: info.outputPath(`login-pictures-${language}.png`) });

    // The page itself can no longer load a picture from a server address.
    const direct = await page.evaluate(
      (src) =>
        new Promise<boolean>((resolve) => {
          const img = new Image();
          img.onload = () => resolve(true);
          img.onerror = () => resolve(false);
          img.src = src;
        }),
      `${media}/direct.png`,
    );
    expect(direct).toBe(false);
    expect(server.journal.some((e) => e.path.endsWith("/direct.png"))).toBe(false);
    expect(blocked.length).toBeGreaterThan(0);
  });
}

test("the page's policy keeps images to the page, data: and blob:, and shuts the rest", async ({ page }) => {
  await harness.route(page);
  const reply = await page.goto(harness.url("view=none"));
  const policy = (await reply!.allHeaders())["content-security-policy"];
  const directives = new Map(
    policy.split(";").map((d) => {
      const [name, ...values] = d.trim().split(/\s+/);
      return [name, values] as const;
    }),
  );
  expect(directives.get("img-src")).toEqual(["'self'", "data:", "blob:"]);
  for (const name of ["base-uri", "form-action", "object-src", "frame-ancestors"])
    expect(directives.get(name), name).toEqual(["'none'"]);
  expect(policy).not.toMatch(/\bhttps?:/);
});
