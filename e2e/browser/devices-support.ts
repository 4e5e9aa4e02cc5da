// The devices-and-labels harness, built once per test file and served on the page's origin.
import type { Page } from "@playwright/test";
import type { HeadlessHost } from "../support/headless";
import { expect, test } from "../support/fixtures";
import { buildViteHarness, type ViteHarness } from "../support/viteHarness";
import { TestPrinter } from "./receipt-printer";

export type Sql = { sql: string; params?: (string | number | null)[] };

export const exec = (host: HeadlessHost, ...statements: Sql[]) =>
  host.call("db_transaction", { statements: statements.map((s) => ({ sql: s.sql, params: s.params ?? [] })) });

export async function syncState(host: HeadlessHost, key: string): Promise<string | null> {
  const rows = (await host.call("db_query", { sql: "SELECT value FROM sync_state WHERE key = ?", params: [key] })) as {
    value: string;
  }[];
  return rows[0]?.value ?? null;
}

/** Opens the harness, waits for its migrations, writes the rows, then mounts the page. */
export async function openDevicesHarness(
  page: Page,
  host: HeadlessHost,
  harness: ViteHarness,
  query: string,
  rows: Sql[] = [],
): Promise<void> {
  await harness.route(page);
  await page.goto(harness.url(query));
  await page.waitForFunction(() => "devicesHarness" in window, undefined, { timeout: 20_000 });
  if (rows.length) await exec(host, ...rows);
  await page.evaluate(() =>
    (window as unknown as { devicesHarness: { mount(): Promise<void> } }).devicesHarness.mount(),
  );
  await expect(page.locator("h1")).toBeVisible();
}

/** The file's harness and capturing network printer, made once for all its tests. */
export function devicesSuite(): { readonly harness: ViteHarness; readonly printer: TestPrinter } {
  test.describe.configure({ timeout: 90_000 });
  let harness: ViteHarness | undefined;
  let printer: TestPrinter | undefined;
  test.beforeAll(async () => {
    harness = await buildViteHarness("devices-harness", new URL("./devices-harness", import.meta.url));
    printer = await TestPrinter.start();
  });
  test.afterAll(async () => {
    harness?.remove();
    await printer?.close();
  });
  // Closed before its host stops, so no late call of the page meets a stopped host.
  test.afterEach(async ({ page }) => {
    await page.close();
  });
  return {
    get harness() {
      return harness!;
    },
    get printer() {
      return printer!;
    },
  };
}
