// The sale screen in Chromium behind the real host: scanning, searching, weighed labels, unknown codes.
import {
  buildSaleHarness,
  exec,
  expect,
  goOffline,
  keys,
  lines,
  openSale,
  query,
  scan,
  search,
  test,
} from "./sale-support";

buildSaleHarness();

test("a scanner's burst adds the product and leaves the search box as it was; typing at a person's pace only searches", async ({
  page,
  host,
}) => {
  await openSale(page, host);
  // Every text the list's place shows while the burst comes in, with the text its list answers: the
  // burst's first characters reach the box before it is known as a scan, and no list may claim that
  // nothing matches them unless a search for them answered (on a loaded machine one may).
  await page.evaluate(() => {
    const seen: [string, string][] = [];
    const note = () => {
      const list = document.querySelector(".sale-left .sale-hint, .sale-left .sale-results");
      const entry: [string, string] = [list?.textContent ?? "", list?.getAttribute("data-query") ?? ""];
      if (seen.at(-1)?.join("\n") !== entry.join("\n")) seen.push(entry);
    };
    note();
    new MutationObserver(note).observe(document.querySelector(".sale-left")!, {
      subtree: true,
      childList: true,
      characterData: true,
      attributes: true,
      attributeFilter: ["data-query"],
    });
    (window as unknown as { hintsSeen: [string, string][] }).hintsSeen = seen;
  });
  await scan(page, "8934563138165");
  await expect(lines(page)).toHaveCount(1);
  await expect(lines(page).first()).toContainText("Sữa tươi Đà Lạt 1 lít");
  await expect(search(page)).toHaveValue("");
  await expect(page.locator(".sale-feedback")).toHaveText("Đã thêm Sữa tươi Đà Lạt 1 lít (Hộp).");
  const seen = await page.evaluate(() => (window as unknown as { hintsSeen: [string, string][] }).hintsSeen);
  expect(seen[0]).toEqual(["Quét mã vạch, hoặc gõ vài chữ trong tên hàng.", ""]);
  expect(seen.at(-1)).toEqual(["Quét mã vạch, hoặc gõ vài chữ trong tên hàng.", ""]);
  expect(seen.filter(([text, answers]) => text === "Không có mặt hàng nào có tên này." && answers === "")).toEqual([]);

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

  // Keys closer together than the quiet time are one search, for the whole text (the keys are
  // stamped 150 ms apart, a person's pace to the scanner, and arrive at once).
  await page.evaluate(() => (window as unknown as { hintsSeen: [string, string][] }).hintsSeen.splice(0));
  await keys(page, "sua", 150);
  await expect(page.locator(".sale-results")).toHaveAttribute("data-query", "sua");
  const answered = await page.evaluate(() =>
    (window as unknown as { hintsSeen: [string, string][] }).hintsSeen.map(([, answers]) => answers),
  );
  expect(answered.filter((q) => q !== "" && q !== "sua")).toEqual([]);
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

test("online, a lookup that gets no answer is given up at the page's own four seconds: the create dialog with the offline note", async ({
  page,
  host,
  server,
}) => {
  await page.clock.install();
  await openSale(page, host, { pairWith: server });
  // The host's request never answers, so only the page's own cap can end the lookup; the page
  // notes by its own clock when it was asked.
  await page.evaluate(() => {
    const seen = window as unknown as { lookupAskedAt?: number };
    const ipc = (window as unknown as { __QUILLMERE_IPC__: { post(c: string, a: unknown): Promise<unknown> } })
      .__QUILLMERE_IPC__;
    const post = ipc.post.bind(ipc);
    ipc.post = (command, args) => {
      if (command === "http_request" && JSON.stringify(args).includes("/products/barcode/")) {
        seen.lookupAskedAt = Date.now();
        return new Promise(() => {});
      }
      return post(command, args);
    };
  });
  // The page's time stands still from before the scan and moves only in steps of 10 ms, so however
  // slowly this machine runs, the page's own timer is the only one that can end the lookup.
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 100);
  await scan(page, "96385074");
  const askedAt = async () => page.evaluate(() => (window as unknown as { lookupAskedAt?: number }).lookupAskedAt);
  for (let step = 0; step < 500 && !(await askedAt()); step++) await page.clock.runFor(10);
  const asked = await askedAt();
  expect(asked).toBeGreaterThan(0);
  const dialog = page.locator("dialog.product-dialog");
  // Just short of four seconds after it asked, the page still waits.
  await page.clock.runFor(asked! + 4_000 - 50 - (await page.evaluate(() => Date.now())));
  await expect(page.locator(".sale-search-label")).toBeVisible();
  await expect(dialog).toHaveCount(0);
  await page.clock.runFor(100);
  await expect(dialog).toBeVisible();
  await expect(dialog).toContainText("Mã mới — tạo mặt hàng");
  await expect(dialog).toContainText("Máy đang mất mạng");
});

test("online, a code the server sells here is added with no dialog", async ({ page, host, server }) => {
  server.store.catalog = [
    {
      id: "g-tea",
      name: "Trà ô long",
      barcodes: [{ barcode: "96385074" }],
      units: [{ id: "tea-1", name: "Chai", conversion_to_base: "1", is_base: true }],
    },
  ];
  server.store.storeProducts.set("96385074", {
    id: "sp-tea",
    display_name: "Trà ô long 450ml",
    selling_price: "12000.00",
  });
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
  // Each transaction's statements: the page's own loops may write one of their own meanwhile.
  const transactions: string[] = [];
  await page.exposeFunction("__noteTransaction", (sql: string) => transactions.push(sql));
  await page.evaluate(() => {
    const ipc = (window as unknown as { __QUILLMERE_IPC__: { post(c: string, a: unknown): Promise<unknown> } })
      .__QUILLMERE_IPC__;
    const post = ipc.post.bind(ipc);
    ipc.post = (command, args) => {
      if (command === "db_transaction")
        (window as unknown as { __noteTransaction(s: string): void }).__noteTransaction(JSON.stringify(args));
      return post(command, args);
    };
  });
  await dialog.getByRole("button", { name: "Tạo và bán" }).click();
  await expect(lines(page)).toHaveCount(1);
  await expect(lines(page).first()).toContainText("Nước suối Lavie 500ml");
  const creating = transactions.filter((t) => /INSERT INTO (store_products|product_barcodes|sync_outbox)/.test(t));
  expect(creating).toHaveLength(1);
  for (const table of ["store_products", "product_barcodes", "sync_outbox"]) expect(creating[0]).toContain(table);
  expect(await query(host, "SELECT event_type, entity_type FROM sync_outbox")).toEqual([
    { event_type: "PRODUCT_CREATED_LOCAL", entity_type: "PRODUCT" },
  ]);
  expect(await query(host, "SELECT barcode, barcode_type FROM product_barcodes")).toEqual([
    { barcode: "96385074", barcode_type: "EAN8" },
  ]);
});

for (const lang of ["vi", "en"] as const) {
  test(`the sale screen with a cart of mixed lines, and the product dialog (${lang})`, async ({
    page,
    host,
  }, testInfo) => {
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
