// The devices-and-labels harness, built once per test file and served on the page's origin.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "@playwright/test";
import react from "@vitejs/plugin-react";
import { build } from "vite";
import type { HeadlessHost } from "../support/headless";
import { contentTypes } from "../support/serve";
import { expect, test } from "../support/fixtures";
import { TestPrinter } from "./receipt-printer";

export type Sql = { sql: string; params?: (string | number | null)[] };

export async function buildDevicesHarness(): Promise<{ dir: string; remove(): void }> {
  const dir = mkdtempSync(join(tmpdir(), "qpos-devices-harness-"));
  await build({
    configFile: false,
    logLevel: "warn",
    root: fileURLToPath(new URL("./devices-harness", import.meta.url)),
    base: "/devices-harness/",
    plugins: [react()],
    define: { "import.meta.env.QPOS_DEVELOPMENT_BUILD": "false" },
    build: { outDir: dir, emptyOutDir: true, reportCompressedSize: false },
  });
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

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
  dir: string,
  query: string,
  rows: Sql[] = [],
): Promise<void> {
  await page.route("**/devices-harness/**", (route) => {
    const path = new URL(route.request().url()).pathname.slice("/devices-harness/".length) || "index.html";
    const file = join(dir, path);
    try {
      route.fulfill({
        body: readFileSync(file),
        contentType: contentTypes[extname(file)] ?? "application/octet-stream",
      });
    } catch {
      route.fulfill({ status: 404 });
    }
  });
  await page.goto(`/devices-harness/index.html?${query}`);
  await page.waitForFunction(() => "devicesHarness" in window, undefined, { timeout: 20_000 });
  if (rows.length) await exec(host, ...rows);
  await page.evaluate(() =>
    (window as unknown as { devicesHarness: { mount(): Promise<void> } }).devicesHarness.mount(),
  );
  await expect(page.locator("h1")).toBeVisible();
}

/** The file's harness and capturing network printer, made once for all its tests. */
export function devicesSuite(): { readonly dir: string; readonly printer: TestPrinter } {
  test.describe.configure({ timeout: 90_000 });
  let harness: Awaited<ReturnType<typeof buildDevicesHarness>> | undefined;
  let printer: TestPrinter | undefined;
  test.beforeAll(async () => {
    harness = await buildDevicesHarness();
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
    get dir() {
      return harness!.dir;
    },
    get printer() {
      return printer!;
    },
  };
}
