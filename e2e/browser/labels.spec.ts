// The shelf-label page in Chromium behind the real host: picking and scanning goods, copies,
// templates, the preview, and printing the list to a capturing network suite.printer.
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { expect, test } from "../support/fixtures";
import { openHarnessPage } from "./harness-page";
import { labelCaseFindings } from "./labels-cases";
import type { LabelsHarness } from "./labels-harness";
import { keys } from "./sale-support";
import { devicesSuite, openDevicesHarness } from "./devices-support";
import type { Sql } from "./devices-support";
import { languagesAndWindows } from "./windows";

const suite = devicesSuite();

const store: Sql[] = [
  { sql: "INSERT INTO sync_state (key, value) VALUES ('device_id', 'dev-1'), ('branch_id', 'b1')" },
  {
    sql: `INSERT INTO store_products (id, display_name, selling_price, track_inventory, sold_by_weight, plu, search_text, is_active) VALUES
      ('milk', 'Sữa tươi Đà Lạt 1 lít', 32000, 1, 0, '77', 'sua tuoi da lat 1 lit', 1),
      ('pork', 'Thịt ba chỉ heo', 150000, 1, 1, '123', 'thit ba chi heo', 1),
      ('noodle', 'Mì Hảo Hảo tôm chua cay', 4500, 1, 0, NULL, 'mi hao hao tom chua cay', 1)`,
  },
  {
    sql: `INSERT INTO store_product_units (store_product_id, id, name, conversion_to_base_milli, is_base, price, sort_order) VALUES
      ('milk', 'milk-box', 'Hộp', 1000, 1, 32000, 0), ('milk', 'milk-pack', 'Lốc 4', 4000, 0, 120000, 1),
      ('pork', 'pork-kg', 'kg', 1000, 1, 150000, 0),
      ('noodle', 'noodle-1', 'Gói', 1000, 1, 4500, 0), ('noodle', 'noodle-30', 'Thùng', 30000, 0, 125000, 1)`,
  },
  {
    sql: `INSERT INTO store_product_barcodes (barcode, store_product_id, product_unit_id, is_primary, source) VALUES
      ('8934563138165', 'milk', 'milk-box', 1, 'GLOBAL'), ('MILK-LOC4', 'milk', 'milk-pack', 0, 'STORE'),
      ('8934563138172', 'noodle', NULL, 1, 'GLOBAL')`,
  },
];

const labelPrinter = (): Sql => ({
  sql: "INSERT INTO sync_state (key, value) VALUES ('label_printer_config', ?)",
  params: [JSON.stringify({ target: suite.printer.target, language: "TSPL", size: { widthMm: 50, heightMm: 30 } })],
});

const text = (bytes: Uint8Array) => Buffer.from(bytes).toString("latin1");

test("three entries in Vietnamese: scans add copies, units their own entry, and the list prints one job per entry", async ({
  page,
  host,
}, testInfo) => {
  await openDevicesHarness(page, host, suite.harness, "page=labels&lang=vi&perms=inventory.view", [
    ...store,
    labelPrinter(),
  ]);
  await expect(page.getByText("Quét mã hàng hoặc gõ vài chữ trong tên.")).toBeVisible();
  const entries = page.locator(".labels-entry");

  for (let i = 0; i < 3; i++) {
    await keys(page, "8934563138165", 5, "Enter");
    await expect(page.locator(".labels-total")).toHaveText(`Tổng cộng ${i + 1} tem`);
  }
  await expect(entries).toHaveCount(1);
  await expect(entries.first().getByRole("textbox")).toHaveValue("3");

  await page.getByPlaceholder("Gõ tên mặt hàng hoặc quét mã vạch").fill("sua");
  await page.getByRole("button", { name: "Lốc 4 · 120.000 ₫" }).click();
  await page.getByPlaceholder("Gõ tên mặt hàng hoặc quét mã vạch").fill("thit");
  await page.getByRole("button", { name: /Thịt ba chỉ heo/ }).click();
  await expect(entries).toHaveCount(3);
  await expect(entries.nth(1)).toContainText("MILK-LOC4");
  await expect(entries.nth(2)).toContainText("không có mã vạch");
  await expect(entries.nth(2)).toHaveClass(/labels-entry-chosen/);

  await page.getByRole("button", { name: "Giá theo kg" }).click();
  await expect(page.getByText("Giá một kilôgam và mã PLU, không có mã vạch — cho hàng bán theo cân.")).toBeVisible();
  await expect(page.getByRole("img", { name: "Bản xem trước của tem" })).toBeVisible();
  await page.screenshot({ path: testInfo.outputPath("labels-vi.png"), fullPage: true });

  const first = entries.first().getByRole("textbox");
  await first.fill("1500");
  await expect(first).toHaveValue("999");
  await first.fill("chữ");
  await expect(first).toHaveValue("0");
  await first.fill("2");
  await entries.nth(1).getByRole("textbox").fill("0");
  await expect(page.locator(".labels-total")).toHaveText("Tổng cộng 3 tem");

  const before = suite.printer.jobs.length;
  await page.getByRole("button", { name: "In 3 tem" }).click();
  await expect(page.getByText("Đã gửi 3 tem tới máy in.")).toBeVisible();
  const jobs = (await suite.printer.waitForJobs(before + 2)).slice(before).map(text);
  expect(jobs.map((job) => /PRINT (\d+),1\r\n$/.exec(job)?.[1])).toEqual(["2", "1"]);
  for (const job of jobs) expect(job.startsWith("SIZE 50 mm,30 mm\r\n")).toBe(true);
  await expect(entries).toHaveCount(3);
});

test("in English without a label printer: the preview of a shelf label, print held back and a link to set one up", async ({
  page,
  host,
}, testInfo) => {
  await openDevicesHarness(page, host, suite.harness, "page=labels&lang=en&perms=inventory.view", store);
  const search = page.getByPlaceholder("Type a product name or scan a barcode");
  await search.fill("mi hao");
  await page.getByRole("button", { name: /Mì Hảo Hảo tôm chua cay/ }).click();
  // A pick empties the search box, as a scan would.
  await expect(search).toHaveValue("");
  await search.fill("mi hao");
  // In English digits on the English screen.
  await page.getByRole("button", { name: "Thùng · 125,000 ₫" }).click();
  await search.fill("sua");
  await page.getByRole("button", { name: /Sữa tươi Đà Lạt/ }).click();
  const entries = page.locator(".labels-entry");
  await expect(entries).toHaveCount(3);
  // The carton has no barcode of its own: it takes the product's barcode of no unit.
  await expect(entries.nth(1)).toContainText("8934563138172");
  await expect(page.getByText("Preview (50 × 30 mm)")).toBeVisible();
  await expect(page.getByRole("img", { name: "Label preview" })).toBeVisible();
  await expect(page.getByText("No label printer chosen.")).toBeVisible();
  await expect(page.getByRole("link", { name: "Set up the label printer" })).toHaveAttribute("href", "/devices");
  await expect(page.getByRole("button", { name: "Print 3 labels" })).toBeDisabled();
  await page.screenshot({ path: testInfo.outputPath("labels-en.png"), fullPage: true });

  await page.getByRole("button", { name: "Remove from the list" }).first().click();
  await page.getByRole("button", { name: "Clear the list" }).click();
  await expect(page.getByText("No labels yet. Scan or pick products on the left.")).toBeVisible();
});

test("a scale's weighed label is no code here: it stands for a weight sold, not for the product", async ({
  page,
  host,
}, testInfo) => {
  await openDevicesHarness(page, host, suite.harness, "page=labels&lang=en&perms=inventory.view", [
    ...store,
    {
      sql: "INSERT INTO tenant_settings (tenant_id, order_prefix, scale_barcode) VALUES ('t1', 'HD', '{\"enabled\": true}')",
    },
  ]);
  const entries = page.locator(".labels-entry");
  // PLU 123 at 425 g: the product exists, but a weighed label does not name it on this page.
  await keys(page, "2000123004259", 5, "Enter");
  await expect(page.getByText("Code 2000123004259 was not found.")).toBeVisible();
  await expect(entries).toHaveCount(0);
  await page.screenshot({ path: testInfo.outputPath("labels-weighed-en.png"), fullPage: true });
});

for (const lang of ["vi", "en"] as const) {
  test(`the search keeps the typing (${lang}): Enter takes the first hit, a hit picked by the pointer gives the focus back`, async ({
    page,
    host,
  }) => {
    await openDevicesHarness(page, host, suite.harness, `page=labels&lang=${lang}&perms=inventory.view`, store);
    const search = page.getByRole("searchbox");
    const entries = page.locator(".labels-entry");
    await search.fill("mi hao");
    await expect(page.locator(".labels-hit")).toHaveCount(1);
    await search.press("Enter");
    await expect(entries).toHaveCount(1);
    await expect(entries.first()).toContainText("Mì Hảo Hảo");
    await expect(search).toHaveValue("");
    await search.fill("sua");
    await page.locator(".labels-unit").first().click();
    await expect(entries).toHaveCount(2);
    await expect(search).toBeFocused();
    // What is typed next goes into the search box.
    await page.keyboard.type("thit");
    await expect(search).toHaveValue("thit");
    await page.locator(".labels-hit").first().click();
    await expect(entries).toHaveCount(3);
    await expect(search).toBeFocused();
  });
}

const longCoded: Sql[] = [
  {
    sql: `INSERT INTO store_products (id, display_name, selling_price, track_inventory, sold_by_weight, search_text, is_active)
      VALUES ('danisa', 'Bánh quy bơ Danisa hộp thiếc 454g', 125000, 1, 0, 'banh quy bo danisa hop thiec 454g', 1)`,
  },
  {
    sql: `INSERT INTO store_product_units (store_product_id, id, name, conversion_to_base_milli, is_base, price, sort_order)
      VALUES ('danisa', 'danisa-1', 'Hộp', 1000, 1, 125000, 0)`,
  },
  {
    sql: `INSERT INTO store_product_barcodes (barcode, store_product_id, product_unit_id, is_primary, source)
      VALUES ('SKU-DANISA-454G-HOP-THIEC-NHAP-KHAU-0001', 'danisa', 'danisa-1', 1, 'STORE')`,
  },
];

const labelSize = (widthMm: number, heightMm: number): Sql => ({
  sql: "INSERT INTO sync_state (key, value) VALUES ('label_printer_config', ?)",
  params: [JSON.stringify({ target: suite.printer.target, language: "TSPL", size: { widthMm, heightMm } })],
});

test.describe("the preview tells what a label size leaves out", () => {
  for (const [lang, viewport, size, search, pick, warning] of [
    [
      "vi",
      { width: 1280, height: 800 },
      [50, 30],
      "danisa",
      /Bánh quy bơ Danisa/,
      "Mã vạch quá dài so với cỡ tem này nên tem không có mã vạch. Dùng tem rộng hơn hoặc mã ngắn hơn.",
    ],
    [
      "en",
      { width: 1024, height: 600 },
      [20.5, 15],
      "sua",
      /Sữa tươi Đà Lạt/,
      "This label is too small to hold the barcode, so the label has none. Use a bigger label.",
    ],
    [
      "vi",
      { width: 1024, height: 600 },
      [20.5, 15],
      "sua",
      /Sữa tươi Đà Lạt/,
      "Tem này quá nhỏ, không đủ chỗ cho mã vạch nên tem không có mã vạch. Dùng tem lớn hơn.",
    ],
    [
      "en",
      { width: 1280, height: 800 },
      [50, 30],
      "danisa",
      /Bánh quy bơ Danisa/,
      "The barcode is too long for this label size, so the label has none. Use a wider label or a shorter code.",
    ],
  ] as const) {
    test(`${lang} at ${viewport.width}×${viewport.height}: ${warning.slice(0, 30)}…`, async ({
      page,
      host,
    }, testInfo) => {
      await page.setViewportSize(viewport);
      await openDevicesHarness(page, host, suite.harness, `page=labels&lang=${lang}&perms=inventory.view`, [
        ...store,
        ...longCoded,
        labelSize(size[0], size[1]),
      ]);
      await page.getByRole("searchbox").fill(search);
      await page.getByRole("button", { name: pick }).first().click();
      await expect(page.locator(".labels-entry")).toHaveCount(1);
      const note = page.getByRole("note");
      await expect(note).toHaveText(warning);
      await note.scrollIntoViewIfNeeded();
      await page.screenshot({
        path: testInfo.outputPath(`labels-warning-${lang}-${viewport.width}.png`),
        fullPage: true,
      });
    });
  }
});

test.describe("the search field shows its whole hint", () => {
  for (const { lang, viewport } of languagesAndWindows) {
    test(`${lang} at ${viewport.width}×${viewport.height}`, async ({ page, host }, testInfo) => {
      await page.setViewportSize(viewport);
      await openDevicesHarness(page, host, suite.harness, `page=labels&lang=${lang}&perms=inventory.view`, [
        ...store,
        labelPrinter(),
      ]);
      await keys(page, "8934563138165", 5, "Enter");
      await expect(page.locator(".labels-entry")).toHaveCount(1);
      await page.screenshot({ path: testInfo.outputPath(`labels-search-${lang}-${viewport.width}.png`) });

      // The hint typed into a field just like it: when the text scrolls, the hint is cut. The field's
      // own clear button takes its room whether it shows or not, so a width sum would miss it.
      const fit = await page.getByRole("searchbox").evaluate((input: HTMLInputElement) => {
        const twin = input.cloneNode() as HTMLInputElement;
        twin.value = input.placeholder;
        input.after(twin);
        const fit = { hint: input.placeholder, needs: twin.scrollWidth, has: twin.clientWidth };
        twin.remove();
        return fit;
      });
      expect(fit.hint).toBe(
        lang === "vi" ? "Gõ tên mặt hàng hoặc quét mã vạch" : "Type a product name or scan a barcode",
      );
      expect(fit.needs, `the hint needs ${fit.needs} px, the field has ${fit.has} px`).toBeLessThanOrEqual(fit.has);

      // Everything else still stands inside its column and the window.
      const outside = await page.evaluate(() =>
        [...document.querySelectorAll(".labels-find, .labels-queue")].flatMap((column) => {
          const edge = column.getBoundingClientRect();
          return [...column.querySelectorAll("input, button, h2, p, figure")]
            .filter((e) => {
              const box = e.getBoundingClientRect();
              return box.left < edge.left - 0.5 || box.right > edge.right + 0.5;
            })
            .map((e) => e.outerHTML.slice(0, 80));
        }),
      );
      expect(outside).toEqual([]);
      expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(viewport.width);
    });
  }
});

test("a member without stock rights sees only the title and the no-permission text", async ({ page, host }) => {
  await openDevicesHarness(page, host, suite.harness, "page=labels&lang=en&perms=sale.create");
  await expect(page.locator("h1")).toHaveText("Print labels");
  await expect(page.getByText("You may not print labels. Ask the owner or a manager.")).toBeVisible();
  await expect(page.getByRole("searchbox")).toHaveCount(0);
});

test("every label of every size, resolution and template keeps its ink on the label, apart, and its bars readable", async ({
  page,
}, testInfo) => {
  test.setTimeout(120_000);
  await openHarnessPage(page, "labels-harness", "labelsHarness");
  const result = await page.evaluate(() =>
    (window as unknown as { labelsHarness: LabelsHarness }).labelsHarness.drawLabelCases(),
  );
  expect(result.faults).toEqual([]);
  expect(labelCaseFindings(result)).toEqual([]);

  // Every barcode drawn reads back as its code.
  const unread: string[] = [];
  for (const [i, label] of result.labels.entries()) {
    if (!label.png) continue;
    const file = testInfo.outputPath(`label-${i}.png`);
    writeFileSync(file, Buffer.from(label.png.slice(label.png.indexOf(",") + 1), "base64"));
    let scanned: string;
    try {
      scanned = execFileSync("zbarimg", ["--quiet", "--raw", file], { encoding: "utf8" }).trim();
    } catch {
      scanned = "(nothing)";
    }
    if (scanned !== label.code) unread.push(`${label.name}: ${scanned}`);
  }
  expect(unread).toEqual([]);
});
