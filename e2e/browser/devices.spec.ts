// The devices page in Chromium behind the real host: every section, the receipt printer poll,
// the label printer's test label at a capturing network printer, and the permission rule.
import type { Page } from "@playwright/test";
import { expect, test } from "../support/fixtures";
import type { HeadlessHost } from "../support/headless";
import { devicesSuite, openDevicesHarness, syncState } from "./devices-support";
import { statusBytes } from "./receipt-printer";

const suite = devicesSuite();

const receiptPrinter = () => ({
  sql: "INSERT INTO sync_state (key, value) VALUES ('printer_config', ?)",
  params: [JSON.stringify({ target: suite.printer.target, paper: "80mm", mode: "text" })],
});

async function lastCheck(host: HeadlessHost): Promise<{ state: string; at: string } | null> {
  const text = await syncState(host, "printer_last_check");
  return text ? (JSON.parse(text) as { state: string; at: string }) : null;
}

const text = (bytes: Uint8Array) => Buffer.from(bytes).toString("latin1");

/** Room for a loaded machine: a reading's way from the page through the host to the printer and back. */
const roomMs = 60_000;

/**
 * Moves the page's clock a second at a time until `reached` holds: the poll sets its next timer only
 * once its run has ended, which a loaded machine delays, so one long move could pass before it.
 */
async function runClockUntil(page: Page, reached: () => boolean | Promise<boolean>): Promise<void> {
  await expect
    .poll(
      async () => {
        if (await reached()) return true;
        await page.clock.runFor(1_000);
        return reached();
      },
      { timeout: roomMs },
    )
    .toBe(true);
}

async function sectionHeadings(page: Page): Promise<string[]> {
  return page.locator(".devices-page section > h2").allTextContents();
}

test("the owner's devices page in Vietnamese: the poll records a steady printer once and a change at the next poll", async ({
  page,
  host,
}, testInfo) => {
  test.setTimeout(4 * roomMs);
  suite.printer.status = statusBytes.READY;
  const before = suite.printer.probes;
  // The page's clock stands still unless the test moves it.
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 1_000);
  await openDevicesHarness(page, host, suite.harness, "page=devices&lang=vi&owner=1", [receiptPrinter()]);
  const receiptHost = page.locator(".device-section").first().getByLabel("Địa chỉ IP");
  await expect(receiptHost).toHaveValue("127.0.0.1");
  expect(await sectionHeadings(page)).toEqual([
    "Máy in hóa đơn",
    "Két đựng tiền",
    "Máy quét mã vạch",
    "Màn hình khách hàng",
    "Cột hiển thị giá (VFD)",
    "Cân in tem",
    "Cân điện tử tại quầy (cổng COM)",
    "Máy in tem",
    "Phần mềm và khởi động",
  ]);

  await page.clock.runFor(399);
  expect(suite.printer.probes - before).toBe(0);
  await page.clock.runFor(1);
  await expect.poll(() => suite.printer.probes - before, { timeout: roomMs }).toBe(1);
  await expect.poll(() => lastCheck(host), { timeout: roomMs }).toMatchObject({ state: "READY" });
  const first = (await lastCheck(host))!;
  await expect(page.getByText("Máy in sẵn sàng.")).toBeVisible({ timeout: roomMs });

  // Still ready at the next poll, five seconds on: looked at again, not written again.
  await page.clock.runFor(4_000);
  expect(suite.printer.probes - before).toBe(1);
  await runClockUntil(page, () => suite.printer.probes - before === 2);
  await page.waitForTimeout(300);
  expect(await lastCheck(host)).toEqual(first);

  // A change is written at the poll after it, and only then.
  suite.printer.status = statusBytes.PAPER_OUT;
  const changedAt = suite.printer.probes;
  await page.clock.runFor(4_000);
  expect(suite.printer.probes).toBe(changedAt);
  await runClockUntil(page, () => suite.printer.probes === changedAt + 1);
  await expect.poll(() => lastCheck(host), { timeout: roomMs }).toMatchObject({ state: "PAPER_OUT" });
  expect(suite.printer.probes).toBe(changedAt + 1);
  expect((await lastCheck(host))!.at > first.at).toBe(true);
  await expect(page.getByText("Máy in hết giấy hoặc kẹt giấy. Mở nắp, kiểm tra cuộn giấy.")).toBeVisible({ timeout: roomMs });
  suite.printer.status = statusBytes.READY;

  // A host that is not valid stops the poll; fixing it starts a new one 400 ms later.
  await receiptHost.fill("not a host!");
  const stopped = suite.printer.probes;
  await page.clock.runFor(10_000);
  await page.waitForTimeout(200);
  expect(suite.printer.probes).toBe(stopped);
  await receiptHost.fill("127.0.0.1");
  await page.clock.runFor(400);
  await expect.poll(() => suite.printer.probes, { timeout: roomMs }).toBe(stopped + 1);

  await page.screenshot({ path: testInfo.outputPath("devices-vi.png"), fullPage: true });
});

test("the label printer section sends a TSPL and a ZPL test label to a network printer and saves it", async ({
  page,
  host,
}, testInfo) => {
  await openDevicesHarness(page, host, suite.harness, "page=devices&lang=en&perms=cash.session.manage");
  const section = page.locator(".label-printer-section");
  await expect(section.getByRole("heading", { name: "Label printer" })).toBeVisible();
  await expect(section.getByRole("img", { name: "Preview" })).toBeVisible();
  const test = section.getByRole("button", { name: "Print a test label" });
  await expect(test).toBeDisabled();

  await section.getByRole("button", { name: "Network (IP)" }).click();
  await section.getByLabel("IP address").fill("127.0.0.1");
  await section.getByLabel("Port").fill(String(suite.printer.port));
  const jobs = suite.printer.jobs.length;
  await test.click();
  await expect(section.getByText("Test label sent to the printer.")).toBeVisible();
  const [tspl] = (await suite.printer.waitForJobs(jobs + 1)).slice(jobs);
  expect(tspl!.length).toBe(12_112);
  expect(text(tspl!.subarray(0, 99))).toContain(
    "SIZE 50 mm,30 mm\r\nGAP 2 mm,0 mm\r\nDIRECTION 1,0\r\nREFERENCE 0,0\r\nDENSITY 8\r\nCLS\r\nBITMAP 0,0,50,240,0,",
  );
  expect(text(tspl!.subarray(-13))).toBe("\r\nPRINT 1,1\r\n");
  // A real drawing: some dots are black (0 in TSPL), most are white.
  const dots = tspl!.subarray(99, 99 + 12_000);
  const black = dots.reduce((n, b) => n + 8 - (b.toString(2).split("1").length - 1), 0);
  expect(black).toBeGreaterThan(2_000);
  expect(black).toBeLessThan(48_000);

  await section.getByLabel("Printer language").selectOption("ZPL");
  await section.getByLabel("Darkness: 8").fill("15");
  await test.click();
  const [zpl] = (await suite.printer.waitForJobs(jobs + 2)).slice(jobs + 1);
  expect(zpl!.length).toBe(24_090);
  expect(text(zpl!)).toContain("~SD30\r\n^FO0,0^GFA,12000,12000,50,");
  expect(/^[0-9A-F]{24000}\^FS/.test(text(zpl!).slice(text(zpl!).indexOf("50,") + 3))).toBe(true);

  await section.getByRole("button", { name: "Save" }).click();
  await expect(section.getByText("Label printer saved.")).toBeVisible();
  expect(JSON.parse((await syncState(host, "label_printer_config"))!)).toMatchObject({
    target: { kind: "tcp", host: "127.0.0.1", port: suite.printer.port },
    language: "ZPL",
    darkness: 15,
  });
  await expect(section.getByRole("button", { name: "Save" })).toBeDisabled();

  await page.screenshot({ path: testInfo.outputPath("devices-en.png"), fullPage: true });
});

test("a cashier without the two permissions sees only the title and the no-permission text", async ({
  page,
  host,
}, testInfo) => {
  await openDevicesHarness(page, host, suite.harness, "page=devices&lang=en&perms=sale.create,inventory.view");
  await expect(page.locator("h1")).toHaveText("Devices at this counter");
  await expect(page.getByText("Only the owner or a manager can set up devices. Ask them to sign in.")).toBeVisible();
  expect(await sectionHeadings(page)).toEqual([]);
  await page.screenshot({ path: testInfo.outputPath("devices-no-permission-en.png") });
});
