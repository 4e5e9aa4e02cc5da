// The stock pages in the whole till, signed in, at the smallest window and the usual one in both
// languages: what the cashier pressed stays where it was, no other control comes under the pointer,
// and the work and every outcome are in view.
import type { Page } from "@playwright/test";
import { expect, pairedTill as test } from "../support/fixtures";
import type { HeadlessHost } from "../support/headless";
import { scan } from "../support/keys";
import { controlBoxes, expectSeen, pressStays, pressWatched, tillAt } from "./pressed-support";
import { languagesAndWindows } from "./windows";

test.use({ demoStore: true });
test.describe.configure({ timeout: 150_000 });

const slow = { timeout: 20_000 };

/** Shelf codes of tracked goods sold by the piece. */
async function shelfCodes(host: HeadlessHost, count: number): Promise<string[]> {
  const rows = (await host.call("db_query", {
    sql: `SELECT min(b.barcode) AS barcode FROM store_product_barcodes b JOIN store_products p ON p.id = b.store_product_id
          WHERE p.is_active = 1 AND p.sold_by_weight = 0 AND p.track_inventory = 1
          GROUP BY p.id ORDER BY p.id LIMIT ${count}`,
    params: [],
  })) as { barcode: string }[];
  return rows.map((r) => r.barcode);
}

async function stockTab(page: Page, path: string, focused = ".stock-search") {
  await page.locator(".page-area").evaluate((area) => area.scrollTo(0, 0));
  await page.locator(`.stock-tab[href$="${path}"]`).click();
  await expect(page.locator(focused)).toBeVisible(slow);
}

const words = {
  vi: { voidOf: "Hủy phiếu", startCount: "Bắt đầu kiểm kê" },
  en: { voidOf: "Void", startCount: "Start counting" },
};

for (const { lang, viewport } of languagesAndWindows) {
  const size = `${viewport.width}×${viewport.height}`;
  test(`the stock pages hold still after a save and keep the work in view (${lang} ${size})`, async ({
    page,
    host,
    server,
  }) => {
    const shot = await tillAt(page, { host, server, info: test.info() }, lang, viewport);
    const codes = await shelfCodes(host, 4);
    await page.locator(".main-nav .nav-item").nth(4).click();

    // An adjustment of one line: its reason is in reach, and Save stays under the pointer after saving.
    await stockTab(page, "/inventory/adjust");
    await scan(page, codes[0]!);
    await expect(page.locator(".stock-line")).toHaveCount(1, slow);
    await page.locator(".stock-line .stock-qty").click();
    const reason = page.locator(".stock-draft .stock-field input").first();
    await expectSeen(reason, "the adjustment's reason");
    await expectSeen(page.locator(".stock-quick button").first(), "a ready reason");
    await page.locator(".stock-quick button").first().click();
    const save = page.locator(".stock-foot .stock-primary");
    await expect(save).toBeEnabled();
    await shot("adjust-before-save");
    await pressStays(page, save, "Save");
    await expect(page.locator(".stock-saved")).toBeVisible();
    await expectSeen(page.locator(".stock-saved"), "the saved notice");
    await shot("adjust-saved");
    // A second press where Save was opens nothing.
    await page.mouse.click(...(await middle(page, ".stock-foot .stock-primary")));
    await expect(page.locator("dialog")).toHaveCount(0);

    // Receiving: a second scan keeps the search box in view, saving keeps the foot still.
    await stockTab(page, "/inventory/receive");
    await scan(page, codes[1]!);
    await expect(page.locator(".stock-line")).toHaveCount(1, slow);
    await scan(page, codes[2]!);
    await expect(page.locator(".stock-line")).toHaveCount(2, slow);
    await expectSeen(page.locator(".stock-search"), "the receiving search box after a second scan");
    await expectSeen(page.locator(".stock-line.last .stock-qty"), "the line just scanned");
    // Three problems on the line just scanned move none of its fields.
    const line = page.locator(".stock-line.last");
    const fields = () => controlBoxes(page, ".stock-line.last");
    await line.locator(".stock-lot").scrollIntoViewIfNeeded();
    const still = await fields();
    await line.locator(".stock-qty").fill("1x");
    await line.locator(".stock-lot").fill("L".repeat(51));
    await line.locator(".stock-expiry").fill("31/02/2028");
    await expect(line.locator(".stock-problems")).toContainText(" · ");
    expect(await fields(), "the line's fields under three problems").toEqual(still);
    await shot("receive-problems");
    await line.locator(".stock-qty").fill("1");
    await line.locator(".stock-lot").fill("");
    await line.locator(".stock-expiry").fill("");
    await expect(line.locator(".stock-problems")).toHaveText("");
    const finish = page.locator(".stock-foot .stock-primary");
    await pressStays(page, finish, "Finish receiving");
    await expect(page.locator(".stock-saved")).toBeVisible();
    await expectSeen(page.locator(".stock-saved"), "the receipt's saved notice");
    await shot("receive-saved");
    await expect(page.getByRole("button", { name: words[lang].voidOf, exact: true }).first()).toBeVisible();

    // A stocktake of four goods: several counted lines in view at once, and the finished notice in view.
    await stockTab(page, "/inventory/stocktake", ".stock-start");
    // Counting starts with nothing of the count under the pointer, none of the goods to count with a press.
    const started = await pressWatched(page, page.getByRole("button", { name: words[lang].startCount }));
    expect(started.others, "Start counting: other controls under the pointer").toEqual([]);
    await expect(page.locator(".stock-search")).toBeFocused(slow);
    for (const [i, code] of codes.entries()) {
      await scan(page, code);
      await expect(page.locator(".stock-line")).toHaveCount(i + 1, slow);
    }
    await shot("stocktake-counting");
    // Two at once with the page as it stands, more with the menu scrolled away.
    for (const i of [0, 1]) await expectSeen(page.locator(".stock-line .stock-qty").nth(i), `counted line ${i + 1}`);
    await page.locator(".stock-count-caption").evaluate((caption) => caption.scrollIntoView({ block: "start" }));
    for (const i of [0, 1, 2]) await expectSeen(page.locator(".stock-line .stock-qty").nth(i), `counted line ${i + 1}`);
    await page.locator(".stock-foot .stock-primary").click();
    await page.locator("dialog.stock-confirm-dialog .stock-primary").click();
    await expect(page.locator(".stock-saved")).toBeVisible(slow);
    await expectSeen(page.locator(".stock-saved"), "the stocktake's finished notice");
    await shot("stocktake-done");

    // Labels without a label printer: why "Print N labels" is held back stands beside it.
    await stockTab(page, "/inventory/labels", ".labels-search");
    await scan(page, codes[0]!);
    await expect(page.locator(".labels-entry")).toHaveCount(1, slow);
    await expect(page.locator(".labels-print")).toBeDisabled();
    await expectSeen(page.locator(".labels-no-printer"), "why the labels cannot print");
    await expectSeen(page.locator(".labels-print"), "Print N labels");
    await expectSeen(page.locator(".labels-entry-chosen .labels-copies input"), "the label's copies");
    await shot("labels-no-printer");
  });
}

async function middle(page: Page, selector: string): Promise<[number, number]> {
  const r = (await page.locator(selector).boundingBox())!;
  return [r.x + r.width / 2, r.y + r.height / 2];
}
