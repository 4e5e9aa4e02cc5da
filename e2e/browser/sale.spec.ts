// The sale screen in Chromium behind the real host: scanning, searching, weighed labels, unknown codes.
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

const test = base.extend<{ server: StoreServer }>({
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
test.describe.configure({ timeout: 90_000 });

let harnessDir = "";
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

const types: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".woff2": "font/woff2",
};

type Sql = { sql: string; params?: (string | number | null)[] };
const exec = (host: HeadlessHost, ...statements: Sql[]) =>
  host.call("db_transaction", { statements: statements.map((s) => ({ sql: s.sql, params: s.params ?? [] })) });
const query = (host: HeadlessHost, sql: string) =>
  host.call("db_query", { sql, params: [] }) as Promise<Record<string, unknown>[]>;

const store: Sql[] = [
  { sql: "INSERT INTO sync_state (key, value) VALUES ('device_id', 'dev-1'), ('device_code', 'Q01'), ('branch_id', 'b1'), ('next_device_seq', '1'), ('require_open_shift', '0')" },
  { sql: `INSERT INTO tenant_settings (tenant_id, order_prefix, timezone, allow_negative_stock, scale_barcode) VALUES ('t1', 'HD', 'Asia/Ho_Chi_Minh', 0, '{"enabled": true}')` },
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
  { sql: "INSERT INTO stock_balances (branch_id, store_product_id, quantity_milli) VALUES ('b1', 'milk', 24000), ('b1', 'pork', 8500), ('b1', 'noodle', 2000)" },
  { sql: "INSERT INTO store_product_barcodes (barcode, store_product_id, product_unit_id, is_primary, source) VALUES ('8934563138165', 'milk', 'milk-box', 1, 'GLOBAL'), ('8934563138172', 'noodle', 'noodle-1', 1, 'GLOBAL'), ('8934563138189', 'bag', NULL, 1, 'GLOBAL')" },
];

async function openSale(page: Page, host: HeadlessHost, options: { lang?: "vi" | "en"; pairWith?: StoreServer } = {}) {
  await page.route("**/sale-harness/**", (route) => {
    const path = new URL(route.request().url()).pathname.slice("/sale-harness/".length) || "index.html";
    const file = join(harnessDir, path.split("?")[0]!);
    route.fulfill({ body: readFileSync(file), contentType: types[extname(file)] ?? "application/octet-stream" });
  });
  await page.goto(`/sale-harness/index.html?lang=${options.lang ?? "vi"}`);
  await page.waitForFunction(() => "saleHarness" in window, undefined, { timeout: 15_000 });
  await exec(host, ...store);
  if (options.pairWith) {
    const device = options.pairWith.store.addDevice("Q01");
    await host.call("secret_store_pairing", {
      pairing: { origin: options.pairWith.origin, deviceId: device.id, deviceKey: device.key, deviceToken: device.token },
    });
  }
  await page.evaluate(() => (window as unknown as { saleHarness: { mount(): Promise<void> } }).saleHarness.mount());
  await expect(page.locator("#sale-search")).toBeFocused();
}

const search = (page: Page) => page.locator("#sale-search");
const lines = (page: Page) => page.locator(".cart-line");

/**
 * Key presses with explicit time stamps, through the browser's own input pipeline, so the page sees
 * the gaps it would see from a device whatever the load on this machine.
 */
async function keys(page: Page, text: string, gapMs: number, end?: "Enter") {
  const cdp = await page.context().newCDPSession(page);
  let at = Date.now() / 1000;
  const press = async (key: string, code: string, keyCode: number, typed?: string) => {
    const common = { key, code, windowsVirtualKeyCode: keyCode, nativeVirtualKeyCode: keyCode, timestamp: at };
    await cdp.send("Input.dispatchKeyEvent", { type: typed ? "keyDown" : "rawKeyDown", ...common, ...(typed ? { text: typed } : {}) });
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
async function goOffline(page: Page) {
  await page.evaluate(() => (window as unknown as { saleHarness: { setOnline(on: boolean): void } }).saleHarness.setOnline(false));
}

/** A scanner: characters 5 ms apart, then Enter. */
const scan = (page: Page, code: string) => keys(page, code, 5, "Enter");

test("a scanner's burst adds the product and leaves the search box as it was; typing at a person's pace only searches", async ({
  page,
  host,
}) => {
  await openSale(page, host);
  await scan(page, "8934563138165");
  await expect(lines(page)).toHaveCount(1);
  await expect(lines(page).first()).toContainText("Sữa tươi Đà Lạt 1 lít");
  await expect(search(page)).toHaveValue("");
  await expect(page.locator(".sale-feedback")).toHaveText("Đã thêm Sữa tươi Đà Lạt 1 lít (Hộp).");

  // The same digits at 150 ms a key are typing: they stay in the box and look like a code.
  await keys(page, "8934563138172", 150);
  await expect(search(page)).toHaveValue("8934563138172");
  await expect(page.locator(".sale-hint")).toHaveText("Bấm Enter để tra mã này.");
  await expect(lines(page)).toHaveCount(1);
  await search(page).fill("");
  await keys(page, "8934", 150);
  await expect(page.locator(".sale-hint")).toHaveText("Không có mặt hàng nào có tên này.");
  await search(page).fill("");
  await keys(page, "sua", 150);
  await expect(page.locator(".sale-results li")).toHaveCount(1);
  await page.keyboard.press("Enter");
  await expect(lines(page).first().locator(".cart-qty")).toHaveValue("2");
  await expect(search(page)).toHaveValue("");
});

test("weighed labels add the weight and its total, for weight and for price labels", async ({ page, host }) => {
  await openSale(page, host);
  await scan(page, "2000123004259");
  await expect(lines(page)).toHaveCount(1);
  await expect(lines(page).first().locator(".cart-qty")).toHaveValue("0,425");
  await expect(lines(page).first().locator(".cart-total")).toHaveText("63.750");
  await expect(page.locator(".sale-feedback")).toHaveText("Đã thêm Thịt ba chỉ heo: 0,425 kg.");

  await exec(host, { sql: `UPDATE tenant_settings SET scale_barcode = '{"enabled": true, "value_kind": "PRICE"}'` });
  // PLU 123 with a printed price of 15,000 đ at 150,000 đ per kg: 0.1 kg.
  await scan(page, "2000123150000");
  await expect(lines(page).first().locator(".cart-qty")).toHaveValue("0,525");
  await expect(lines(page).first().locator(".cart-total")).toHaveText("78.750");
});

test("an unknown code offline opens the create dialog with the offline note and sends nothing", async ({
  page,
  host,
  server,
}) => {
  await openSale(page, host, { pairWith: server });
  await goOffline(page);
  await scan(page, "96385074");
  const dialog = page.locator("dialog.product-dialog");
  await expect(dialog).toBeVisible();
  await expect(dialog).toContainText("Mã mới — tạo mặt hàng");
  await expect(dialog).toContainText("Máy đang mất mạng");
  await expect(dialog.locator("code")).toHaveText("96385074");
  expect(server.journal.filter((e) => e.route === "barcode")).toEqual([]);
});

test("online, a code the server sells here is added with no dialog", async ({ page, host, server }) => {
  server.store.catalog = [
    { id: "g-tea", name: "Trà ô long", barcodes: [{ barcode: "96385074" }], units: [{ id: "tea-1", name: "Chai", conversion_to_base: "1", is_base: true }] },
  ];
  server.store.storeProducts.set("96385074", { id: "sp-tea", display_name: "Trà ô long 450ml", selling_price: "12000.00" });
  await openSale(page, host, { pairWith: server });
  await scan(page, "96385074");
  await expect(lines(page)).toHaveCount(1);
  await expect(lines(page).first()).toContainText("Trà ô long 450ml");
  await expect(page.locator("dialog")).toHaveCount(0);
  expect(server.journal.filter((e) => e.route === "barcode").map((e) => e.path)).toEqual([
    "/api/v1/products/barcode/96385074",
  ]);
});

test("creating a product writes its rows and its one event in one transaction, then sells it", async ({
  page,
  host,
  server,
}) => {
  await openSale(page, host, { pairWith: server });
  await goOffline(page);
  await scan(page, "96385074");
  const dialog = page.locator("dialog.product-dialog");
  await expect(dialog.getByLabel("Tên mặt hàng")).toBeFocused();
  await dialog.getByLabel("Tên mặt hàng").fill("Nước suối Lavie 500ml");
  await dialog.getByLabel("Giá bán (đ)").fill("6000");
  const commands: string[] = [];
  await page.exposeFunction("__noteCommand", (name: string) => commands.push(name));
  await page.evaluate(() => {
    const ipc = (window as unknown as { __QUILLMERE_IPC__: { post(c: string, a: unknown): Promise<unknown> } }).__QUILLMERE_IPC__;
    const post = ipc.post.bind(ipc);
    ipc.post = (command, args) => {
      (window as unknown as { __noteCommand(c: string): void }).__noteCommand(command);
      return post(command, args);
    };
  });
  await dialog.getByRole("button", { name: "Tạo và bán" }).click();
  await expect(lines(page)).toHaveCount(1);
  await expect(lines(page).first()).toContainText("Nước suối Lavie 500ml");
  expect(commands.filter((c) => c === "db_transaction")).toHaveLength(1);
  expect(await query(host, "SELECT event_type, entity_type FROM sync_outbox")).toEqual([
    { event_type: "PRODUCT_CREATED_LOCAL", entity_type: "PRODUCT" },
  ]);
  expect(await query(host, "SELECT barcode, barcode_type FROM product_barcodes")).toEqual([
    { barcode: "96385074", barcode_type: "EAN8" },
  ]);
});

for (const lang of ["vi", "en"] as const) {
  test(`the sale screen with a cart of mixed lines, and the product dialog (${lang})`, async ({ page, host }, testInfo) => {
    await openSale(page, host, { lang });
    for (const [i, code] of ["8934563138165", "2000123004259", "8934563138189"].entries()) {
      await scan(page, code);
      await expect(lines(page)).toHaveCount(i + 1);
    }
    await keys(page, "mi hao", 150);
    await expect(search(page)).toHaveValue("mi hao");
    await expect(page.locator(".sale-results li")).toHaveCount(1);
    await page.locator(".hit-unit-button").first().click();
    await page.locator(".cart-line").nth(3).locator(".cart-qty").fill("3");
    await page.keyboard.press("Enter");
    await keys(page, "mi", 150);
    await expect(page.locator(".sale-results li")).toHaveCount(1);
    await expect(lines(page)).toHaveCount(4);
    await expect(page.locator(".issue.blocking")).toHaveCount(1);
    await page.screenshot({ path: testInfo.outputPath(`sale-${lang}.png`) });

    await page.locator(".sale-search-label button").click();
    await expect(page.locator("dialog.product-dialog")).toBeVisible();
    await page.screenshot({ path: testInfo.outputPath(`product-dialog-${lang}.png`) });
  });
}
