// The sale screen's harness in Chromium behind the real host, shared by the sale screen's browser tests.
import { mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "@playwright/test";
import react from "@vitejs/plugin-react";
import { build } from "vite";
import { startPrivateKeyring } from "../../fixtures/store-server/keyring";
import { StoreServer } from "../../fixtures/store-server/server";
import type { HeadlessHost } from "../support/headless";
import { expect, test as base } from "../support/fixtures";

export { expect };

export const test = base.extend<{ server: StoreServer }>({
  // A private keyring per test, so the till can be paired with its own fake store.
  hostEnv: async ({}, use) => {
    const keyring = await startPrivateKeyring();
    await use(keyring.env);
    await keyring.stop();
  },
  server: async ({}, use) => {
    const server = await StoreServer.start();
    await use(server);
    await server.close();
  },
});

// Each worker builds the page once, and the host and the browser share a busy machine with other suites.

let harnessDir = "";
/** Each test file builds the page once, before its tests. */
export function buildSaleHarness(): void {
  test.describe.configure({ timeout: 90_000 });
  test.beforeAll(async () => {
    harnessDir = mkdtempSync(join(tmpdir(), "qpos-sale-harness-"));
    await build({
      configFile: false,
      logLevel: "warn",
      root: fileURLToPath(new URL("./sale-harness", import.meta.url)),
      base: "/sale-harness/",
      plugins: [react()],
      define: { "import.meta.env.QPOS_DEVELOPMENT_BUILD": "false" },
      build: { outDir: harnessDir, emptyOutDir: true },
    });
  });
}

const types: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".woff2": "font/woff2",
};

export type Sql = { sql: string; params?: readonly (string | number | boolean | null)[] | null };
export const exec = (host: HeadlessHost, ...statements: Sql[]) =>
  host.call("db_transaction", { statements: statements.map((s) => ({ sql: s.sql, params: s.params ?? [] })) });
export const query = (host: HeadlessHost, sql: string) =>
  host.call("db_query", { sql, params: [] }) as Promise<Record<string, unknown>[]>;

export const store: Sql[] = [
  {
    sql: "INSERT INTO sync_state (key, value) VALUES ('device_id', 'dev-1'), ('device_code', 'Q01'), ('branch_id', 'b1'), ('next_device_seq', '1'), ('require_open_shift', '0')",
  },
  {
    sql: `INSERT INTO tenant_settings (tenant_id, order_prefix, timezone, allow_negative_stock, scale_barcode) VALUES ('t1', 'HD', 'Asia/Ho_Chi_Minh', 0, '{"enabled": true}')`,
  },
  {
    sql: `INSERT INTO store_products (id, display_name, selling_price, track_inventory, sold_by_weight, plu, search_text, is_active) VALUES
      ('milk', 'Sữa tươi Đà Lạt 1 lít', 32000, 1, 0, NULL, 'sua tuoi da lat 1 lit', 1),
      ('pork', 'Thịt ba chỉ heo', 150000, 1, 1, '123', 'thit ba chi heo', 1),
      ('noodle', 'Mì Hảo Hảo tôm chua cay', 4500, 1, 0, NULL, 'mi hao hao tom chua cay', 1),
      ('bag', 'Túi vải canvas', 15000, 0, 0, NULL, 'tui vai canvas', 0)`,
  },
  {
    sql: `INSERT INTO store_product_units (store_product_id, id, name, conversion_to_base_milli, is_base, price, sort_order) VALUES
      ('milk', 'milk-box', 'Hộp', 1000, 1, 32000, 0), ('milk', 'milk-pack', 'Lốc 4', 4000, 0, 120000, 1),
      ('pork', 'pork-kg', 'kg', 1000, 1, 150000, 0),
      ('noodle', 'noodle-1', 'Gói', 1000, 1, 4500, 0), ('noodle', 'noodle-30', 'Thùng', 30000, 0, 125000, 1),
      ('bag', 'bag-1', 'Cái', 1000, 1, 15000, 0)`,
  },
  {
    sql: "INSERT INTO stock_balances (branch_id, store_product_id, quantity_milli) VALUES ('b1', 'milk', 24000), ('b1', 'pork', 8500), ('b1', 'noodle', 2000)",
  },
  {
    sql: "INSERT INTO store_product_barcodes (barcode, store_product_id, product_unit_id, is_primary, source) VALUES ('8934563138165', 'milk', 'milk-box', 1, 'GLOBAL'), ('8934563138172', 'noodle', 'noodle-1', 1, 'GLOBAL'), ('8934563138189', 'bag', NULL, 1, 'GLOBAL')",
  },
];

export async function openSale(
  page: Page,
  host: HeadlessHost,
  options: { lang?: "vi" | "en"; pairWith?: StoreServer; query?: string; before?: Sql[] } = {},
) {
  await page.route("**/sale-harness/**", (route) => {
    const path = new URL(route.request().url()).pathname.slice("/sale-harness/".length) || "index.html";
    const file = join(harnessDir, path.split("?")[0]!);
    route.fulfill({ body: readFileSync(file), contentType: types[extname(file)] ?? "application/octet-stream" });
  });
  await page.goto(`/sale-harness/index.html?lang=${options.lang ?? "vi"}${options.query ? `&${options.query}` : ""}`);
  await page.waitForFunction(() => "saleHarness" in window, undefined, { timeout: 15_000 });
  await exec(host, ...store, ...(options.before ?? []));
  if (options.pairWith) {
    const device = options.pairWith.store.addDevice("Q01");
    await host.call("secret_store_pairing", {
      pairing: {
        origin: options.pairWith.origin,
        deviceId: device.id,
        deviceKey: device.key,
        deviceToken: device.token,
      },
    });
  }
  await page.evaluate(() => (window as unknown as { saleHarness: { mount(): Promise<void> } }).saleHarness.mount());
  await expect(page.locator("#sale-search")).toBeFocused();
}

export const search = (page: Page) => page.locator("#sale-search");
export const lines = (page: Page) => page.locator(".cart-line");

/**
 * Key presses with explicit time stamps, through the browser's own input pipeline, so the page sees
 * the gaps it would see from a device whatever the load on this machine.
 */
export async function keys(page: Page, text: string, gapMs: number, end?: "Enter") {
  const cdp = await page.context().newCDPSession(page);
  let at = Date.now() / 1000;
  const press = async (key: string, code: string, keyCode: number, typed?: string) => {
    const common = { key, code, windowsVirtualKeyCode: keyCode, nativeVirtualKeyCode: keyCode, timestamp: at };
    await cdp.send("Input.dispatchKeyEvent", {
      type: typed ? "keyDown" : "rawKeyDown",
      ...common,
      ...(typed ? { text: typed } : {}),
    });
    await cdp.send("Input.dispatchKeyEvent", { type: "keyUp", ...common });
    at += gapMs / 1000;
  };
  for (const ch of text) {
    const code = ch === " " ? "Space" : /\d/.test(ch) ? `Digit${ch}` : `Key${ch.toUpperCase()}`;
    await press(ch, code, ch.toUpperCase().charCodeAt(0), ch);
  }
  if (end) await press("Enter", "Enter", 13, "\r");
  await cdp.detach();
}

/** The operating system reports no network, as the window's offline event tells the page. */
export async function goOffline(page: Page) {
  await page.evaluate(() =>
    (window as unknown as { saleHarness: { setOnline(on: boolean): void } }).saleHarness.setOnline(false),
  );
}

/** A scanner: characters 5 ms apart, then Enter. */
export const scan = (page: Page, code: string) => keys(page, code, 5, "Enter");
