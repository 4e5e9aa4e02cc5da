// The cash and customers pages alone in Chromium behind the real host: the harness build and the page's set-up.
import type { Page } from "@playwright/test";
import type { HeadlessHost } from "../support/headless";
import { buildViteHarness, type ViteHarness } from "../support/viteHarness";

let harness: ViteHarness;
export async function buildCashHarness(): Promise<void> {
  harness = await buildViteHarness("cash-harness", new URL("./cash-harness", import.meta.url));
}

export type Sql = { sql: string; params?: (string | number | null)[] };
export const exec = (host: HeadlessHost, ...statements: Sql[]) =>
  host.call("db_transaction", { statements: statements.map((s) => ({ sql: s.sql, params: s.params ?? [] })) });
export const query = (host: HeadlessHost, sql: string) =>
  host.call("db_query", { sql, params: [] }) as Promise<Record<string, unknown>[]>;

const store: Sql[] = [
  {
    sql: "INSERT INTO sync_state (key, value) VALUES ('device_id', 'dev-1'), ('device_code', 'Q01'), ('branch_id', 'b1'), ('next_device_seq', '1')",
  },
  { sql: "INSERT INTO tenant_settings (tenant_id, order_prefix, timezone) VALUES ('t1', 'HD', 'Asia/Ho_Chi_Minh')" },
  { sql: "INSERT INTO tenant_members (id, role_id, display_name) VALUES ('m1', 'r', 'Nguyễn Thị Lan')" },
  { sql: "INSERT INTO store_profile (id, name) VALUES ('s', 'Tạp hóa Minh An')" },
];

export async function openPage(
  page: Page,
  host: HeadlessHost,
  which: "cash" | "customers",
  options: { lang?: "vi" | "en"; permissions?: string[]; before?: Sql[] } = {},
) {
  await page.setViewportSize({ width: 1280, height: 800 });
  await harness.route(page);
  await page.goto(harness.url(`lang=${options.lang ?? "vi"}`));
  await page.waitForFunction(() => "cashHarness" in window, undefined, { timeout: 15_000 });
  await exec(host, ...store, ...(options.before ?? []));
  await page.evaluate(
    ([w, p]) => (window as unknown as { cashHarness: { mount(w: string, p: string[]): void } }).cashHarness.mount(w, p),
    [which, options.permissions ?? ["cash.session", "customer.view", "customer.debt.collect"]] as const,
  );
}
