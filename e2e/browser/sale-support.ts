// The sale screen's harness in Chromium behind the real host, shared by the sale screen's browser tests.
import type { Page } from "@playwright/test";
import type { StoreServer } from "../../fixtures/store-server/server";
import type { HeadlessHost } from "../support/headless";
import { expect, pairedTill, pairWith } from "../support/fixtures";
import { buildViteHarness, type ViteHarness } from "../support/viteHarness";

export { keys, scan } from "../support/keys";

export { expect };

/** A till on a keyring of its own, so it can be paired with its own fake store. */
export const test = pairedTill;

// Each worker builds the page once, and the host and the browser share a busy machine with other suites.

let harness: ViteHarness;
/** Each test file builds the page once, before its tests. */
export function buildSaleHarness(): void {
  test.describe.configure({ timeout: 90_000 });
  test.beforeAll(async () => {
    harness = await buildViteHarness("sale-harness", new URL("./sale-harness", import.meta.url));
  });
  test.afterAll(() => harness?.remove());
}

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
  await harness.route(page);
  await page.goto(harness.url(`lang=${options.lang ?? "vi"}${options.query ? `&${options.query}` : ""}`));
  await page.waitForFunction(() => "saleHarness" in window, undefined, { timeout: 15_000 });
  await exec(host, ...store, ...(options.before ?? []));
  if (options.pairWith) await pairWith(host, options.pairWith);
  await page.evaluate(() => (window as unknown as { saleHarness: { mount(): Promise<void> } }).saleHarness.mount());
  await expect(page.locator("#sale-search")).toBeFocused();
}

export const search = (page: Page) => page.locator("#sale-search");
export const lines = (page: Page) => page.locator(".cart-line");

/** The operating system reports no network, as the window's offline event tells the page. */
export async function goOffline(page: Page) {
  await page.evaluate(() =>
    (window as unknown as { saleHarness: { setOnline(on: boolean): void } }).saleHarness.setOnline(false),
  );
}

/** The UI language switched while the screen stands, as F8 of the frame around it does. */
export async function switchLanguage(page: Page, language: "vi" | "en") {
  await page.evaluate(
    (l) => (window as unknown as { saleHarness: { setLanguage(l: string): void } }).saleHarness.setLanguage(l),
    language,
  );
}

/** Finds the one customer the text matches in the open customer picker and picks them with Enter. */
export async function pickCustomer(page: Page, text: string) {
  const picker = page.locator("dialog.customer-picker");
  await picker.getByRole("searchbox").fill(text);
  await expect(picker.locator(".picker-list li")).toHaveCount(1);
  await picker.getByRole("searchbox").press("Enter");
  await expect(picker).toHaveCount(0);
}
