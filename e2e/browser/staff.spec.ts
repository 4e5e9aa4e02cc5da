// The staff screens in Chromium against the real host and the fake store server:
// pairing, the login screen, manager approval and unpairing, in both languages.
import type { Page } from "@playwright/test";
import { roles, staffStatements } from "../../fixtures/store-server/staff";
import type { HeadlessHost } from "../support/headless";
import { expect, pairedTill as test } from "../support/fixtures";
import { buildViteHarness, type ViteHarness } from "../support/viteHarness";
import { latestSchemaVersion } from "../../web/data/schema/migrations";
import { windowSizes } from "./windows";

// Each test starts a keyring, a host and a page, and pairs: on a loaded machine that takes a while.
test.describe.configure({ timeout: 90_000 });

let harness: ViteHarness;

test.beforeAll(async () => {
  harness = await buildViteHarness("staff-harness", new URL("./staff-harness", import.meta.url));
});

// Closed before its host stops, so no late call of the page meets a stopped host.
test.afterEach(async ({ page }) => {
  await page.close();
});

test.afterAll(() => harness?.remove());

async function open(page: Page, language: "vi" | "en", query: string): Promise<void> {
  await page.addInitScript((l) => localStorage.setItem("quillmere.pos.language", l), language);
  await harness.route(page);
  await page.goto(harness.url(query));
}

/** A till paired with the fake server, with the store's staff on it. */
async function staffedTill(host: HeadlessHost, pair: () => Promise<unknown>): Promise<void> {
  await pair();
  // The page migrates first; wait for it before writing rows.
  await expect
    .poll(async () => host.call("db_query", { sql: "PRAGMA user_version", params: [] }), { timeout: 30_000 })
    .toEqual([{ user_version: latestSchemaVersion }]);
  const statements = [
    { sql: "INSERT OR REPLACE INTO sync_state (key, value) VALUES ('branch_id', 'b1')", params: [] },
    ...staffStatements([
      { id: "m1", name: "Nguyễn Thị Lan", pin: "123456" },
      {
        id: "m2",
        name: "Trần Văn Bình",
        pin: "654321",
        leaseExpiresAt: new Date(Date.now() - 86_400_000).toISOString(),
      },
      { id: "mgr", name: "Phạm Thu Hà", role: roles.manager, pin: "111111" },
      { id: "own", name: "Lê Minh Tâm", role: roles.owner, owner: true, pin: "222222" },
    ]),
  ];
  await host.call("db_transaction", {
    statements: statements.map((s) => ({ sql: s.sql, params: s.params ?? [] })),
  });
}

const words = {
  vi: {
    pair: "Ghép máy",
    wrongCode: "Mã không đúng",
    who: "Ai đang bán hàng?",
    wrongPin: "PIN không đúng. Còn 4 lần thử.",
    needsNetwork: "Cần có mạng để đăng nhập",
    approval: "Cần quản lý duyệt",
    unpair: "Hủy ghép",
  },
  en: {
    pair: "Pair",
    wrongCode: "The code is wrong",
    who: "Who is selling?",
    wrongPin: "Wrong PIN. 4 tries left.",
    needsNetwork: "Needs a network to sign in",
    approval: "Manager approval needed",
    unpair: "Unpair",
  },
};

for (const language of ["vi", "en"] as const) {
  const w = words[language];
  test.describe(`the staff screens, in ${language}`, () => {
    test("the pairing page refuses a wrong code, then pairs, keeping only the slug in local storage", async ({
      page,
      host,
      server,
    }, info) => {
      server.store.pairingCodes.set("246810", "Q10");
      await open(page, language, `view=pairing&origin=${encodeURIComponent(server.origin)}`);
      const submit = page.getByRole("button", { name: w.pair, exact: true });
      await expect(submit).toBeDisabled({ timeout: 30_000 });
      const store = page.locator('input[name="store"]');
      await store.fill("Cua_Hang");
      await expect(page.locator(".field-error")).toBeVisible();
      await store.fill(`https://${server.store.slug}.quillmere.com`);
      await expect(page.locator(".field-error")).toHaveCount(0);
      const code = page.locator('input[name="code"]');
      await code.fill("13-57 9x1");
      await expect(code).toHaveValue("135791");
      await submit.click();
      await expect(page.getByRole("alert")).toContainText(w.wrongCode);
      await expect(code).toHaveValue("");
      await page.screenshot({ path: info.outputPath(`pairing-failed-${language}.png`) });

      await code.fill("246810");
      await submit.click();
      await expect
        .poll(async () => ((await host.call("secret_status")) as { paired: boolean }).paired, { timeout: 10_000 })
        .toBe(true);
      const stored = await page.evaluate(() => ({ ...localStorage }));
      expect(JSON.parse(stored["quillmere.pos.pairing.draft"]!)).toEqual({
        custom: false,
        address: "",
        slug: `https://${server.store.slug}.quillmere.com`,
      });
      const device = [...server.store.devices.values()].find((d) => d.code === "Q10")!;
      for (const secret of ["246810", device.key, device.token]) expect(JSON.stringify(stored)).not.toContain(secret);
    });

    test("the login screen lists the staff, counts a wrong PIN and signs in", async ({
      page,
      host,
      server,
      pair,
    }, info) => {
      await open(page, language, "view=login");
      await staffedTill(host, pair);
      server.store.members = [];
      // The server says nothing useful: the till's own list is shown.
      server.faults.next("pin-members", { status: 500 }, 5);
      await page.reload();
      await expect(page.getByRole("heading", { name: w.who })).toBeVisible({ timeout: 30_000 });
      await expect(page.locator(".member-button")).toHaveCount(4);
      await expect(page.locator(".member-button", { hasText: "Trần Văn Bình" })).toContainText(w.needsNetwork);
      await page.screenshot({ path: info.outputPath(`login-list-${language}.png`) });

      await page.locator(".member-button", { hasText: "Nguyễn Thị Lan" }).click();
      // Every sign-in of this test is checked on the till: the transport may retry a cut on a
      // kept-alive connection, so one attempt can use up more than one cut.
      server.faults.next("pin-login", { cutAfterBytes: 0 }, 20);
      await page.keyboard.type("999999");
      await page.keyboard.press("Enter");
      await expect(page.getByRole("alert")).toHaveText(w.wrongPin);
      await expect(page.locator(".pin-dot.filled")).toHaveCount(0);
      await page.keyboard.type("123");
      await page.screenshot({ path: info.outputPath(`login-pin-${language}.png`) });
      await page.keyboard.type("456");
      await page.keyboard.press("Enter");
      await expect(page.locator("#result")).toHaveText("Nguyễn Thị Lan");
    });

    test("the whole PIN pad is in the window at both sizes", async ({ page, host, pair }, info) => {
      await open(page, language, "view=login");
      await staffedTill(host, pair);
      await page.reload();
      await page.locator(".member-button").first().click({ timeout: 30_000 });
      const keys = {
        "0": page.locator(".pin-key", { hasText: /^0$/ }),
        "⌫": page.locator(".pin-erase"),
        "✓": page.locator(".pin-submit"),
        another: page.locator(".login-pin .staff-link"),
      };
      for (const size of windowSizes) {
        await page.setViewportSize(size);
        for (const [name, key] of Object.entries(keys)) {
          // Inside the window, and the element drawn at its centre: not cut, not covered.
          const seen = await key.evaluate((el) => {
            const r = el.getBoundingClientRect();
            const top = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
            return r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth && !!top && el.contains(top);
          });
          expect(seen, `${name} at ${size.width}×${size.height}`).toBe(true);
        }
        await page.screenshot({ path: info.outputPath(`login-pad-${language}-${size.width}.png`) });
      }
      await keys["0"].click();
      await expect(page.locator(".pin-dot.filled")).toHaveCount(1);
    });

    test("the approval dialog leaves the cashier out and approves by a manager's PIN", async ({
      page,
      host,
      server,
      pair,
    }, info) => {
      await open(page, language, "view=approval");
      await staffedTill(host, pair);
      await page.reload();
      const dialog = page.getByRole("dialog", { name: w.approval });
      await expect(dialog).toBeVisible({ timeout: 30_000 });
      await expect(dialog.locator(".member-button")).toHaveCount(2);
      await expect(dialog).not.toContainText("Nguyễn Thị Lan");
      await page.screenshot({ path: info.outputPath(`approval-list-${language}.png`) });
      await dialog.locator(".member-button", { hasText: "Phạm Thu Hà" }).click();
      // Every sign-in of this test is checked on the till: the transport may retry a cut on a
      // kept-alive connection, so one attempt can use up more than one cut.
      server.faults.next("pin-login", { cutAfterBytes: 0 }, 20);
      await page.keyboard.type("000000");
      await page.keyboard.press("Enter");
      await expect(dialog.getByRole("alert")).toHaveText(w.wrongPin);
      await page.keyboard.type("11");
      await page.screenshot({ path: info.outputPath(`approval-pin-${language}.png`) });
      await page.keyboard.type("1111");
      await page.keyboard.press("Enter");
      await expect(page.locator("#result")).toHaveText("approved by mgr");
    });

    test("the unpair dialog asks for the owner's PIN and unpairs", async ({ page, host, pair }, info) => {
      await open(page, language, "view=unpair");
      await staffedTill(host, pair);
      await page.reload();
      const dialog = page.getByRole("dialog");
      const pin = dialog.locator('input[type="password"]');
      await expect(pin).toBeVisible({ timeout: 30_000 });
      const confirm = dialog.getByRole("button", { name: w.unpair, exact: true });
      await expect(confirm).toBeDisabled();
      await pin.fill("98a7654");
      await expect(pin).toHaveValue("987654");
      await confirm.click();
      await expect(dialog.getByRole("alert")).toHaveText(
        language === "vi" ? "PIN không đúng. Còn 4 lần thử." : "Wrong PIN. 4 tries left.",
      );
      await expect(pin).toHaveValue("");
      await page.screenshot({ path: info.outputPath(`unpair-${language}.png`) });
      await pin.fill("222222");
      await confirm.click();
      await expect(page.locator("#result")).toHaveText("closed");
      expect(await host.call("secret_status")).toMatchObject({ paired: false });
      expect(await host.call("db_query", { sql: "SELECT count(*) AS n FROM tenant_members", params: [] })).toEqual([
        { n: 0 },
      ]);
    });
  });
}
