// The devices page in the whole till at both window sizes in both languages: the receipt printer's
// actions are in view when the page opens, and what a press there and in the label-scale section
// answers shows in view, where the press was.
import { expect, pairedTill as test } from "../support/fixtures";
import { expectSeen, pressStays, tillAt } from "./pressed-support";
import { languagesAndWindows } from "./windows";

test.use({ demoStore: true });
test.describe.configure({ timeout: 120_000 });

const words = {
  vi: { devices: "Thiết bị", testPrint: "In trang thử", save: "Lưu", read: "Đọc mã" },
  en: { devices: "Devices", testPrint: "Print a test page", save: "Save", read: "Read" },
};

for (const { lang, viewport } of languagesAndWindows) {
  test(`the devices page's actions and their outcomes are in view (${lang} ${viewport.width}×${viewport.height})`, async ({
    page,
    host,
    server,
  }) => {
    const w = words[lang];
    const shot = await tillAt(page, { host, server, info: test.info() }, lang, viewport);
    await page.getByRole("navigation").getByRole("button", { name: w.devices }).click();
    const printer = page.locator(".device-section").first();
    await expect(printer.getByRole("button", { name: w.testPrint, exact: true })).toBeVisible();
    await shot("devices-open");
    await expectSeen(printer.getByRole("button", { name: w.save, exact: true }), "the receipt printer's Save");
    const testPrint = printer.getByRole("button", { name: w.testPrint, exact: true });
    await pressStays(page, testPrint, "Print a test page");
    const outcome = printer.locator(".device-message");
    await expect(outcome).not.toHaveText("");
    await expectSeen(outcome, "the test print's outcome");
    await shot("devices-test-print");

    // The label scale's code read, with its button at the bottom of the window: its outcome in view.
    const scale = page.locator(".label-scale-section");
    const read = scale.getByRole("button", { name: w.read, exact: true });
    await read.evaluate((b) => b.scrollIntoView({ block: "end" }));
    await scale.locator("input[data-scan-code]").fill("2000001004259");
    await pressStays(page, read, "Read the code");
    const line = scale.locator(".label-scale-outcome");
    await expect(line).not.toHaveText("");
    await expectSeen(line, "the code read's outcome");
    await shot("label-scale-read");
  });
}
