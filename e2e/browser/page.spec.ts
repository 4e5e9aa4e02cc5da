import type { HostBridge } from "../../web/shell/bridge";
import { expect, freshTill, test } from "../support/fixtures";

type Ipc = { __QUILLMERE_IPC__: HostBridge };

function collectProblems(page: import("@playwright/test").Page): string[] {
  const problems: string[] = [];
  page.on("console", (message) => {
    if (message.type() === "error" || message.type() === "warning") problems.push(message.text());
  });
  page.on("pageerror", (error) => problems.push(String(error)));
  page.on("requestfailed", (request) => problems.push(`failed: ${request.url()}`));
  return problems;
}

freshTill("the built page starts behind the real host and asks once to be shown", async ({ page, host }, testInfo) => {
  const problems = collectProblems(page);
  await page.goto("/");
  await expect(page).toHaveTitle("Quillmere POS");
  await expect(page.locator("html")).toHaveAttribute("lang", "vi");
  await expect(page.locator(".pairing-page")).toBeVisible({ timeout: 20_000 });
  await host.waitForLine((line) => "window_op" in line && line.window_op === "show");

  // Images and fonts come from the page's own origin under the shell's policy.
  await expect
    .poll(() => page.locator("img.staff-logo").evaluate((img: HTMLImageElement) => img.naturalWidth))
    .toBeGreaterThan(0);
  await page.evaluate(() => document.fonts.ready);
  expect(await page.evaluate(() => document.fonts.check('16px "Lexend Variable"', "Máy bán hàng"))).toBe(true);

  // A round trip after start-up: every earlier call has been answered by now.
  expect(await page.evaluate(() => (window as unknown as Ipc).__QUILLMERE_IPC__.post("app_info", {}))).toEqual({
    name: "Quillmere POS",
    version: "1.0.5",
    os: "linux",
    arch: "x86_64",
  });
  expect(host.windowOps().filter((op) => op.window_op === "show")).toEqual([{ window_op: "show", window: "main" }]);

  await page.screenshot({ path: testInfo.outputPath("main-window.png") });
  expect(problems).toEqual([]);
});

test.describe("in the customer display window", () => {
  test.use({ windowLabel: "customer-display" });

  test("shows the display page and never asks to be shown", async ({ page }, testInfo) => {
    const problems = collectProblems(page);
    // The host's own 3-second fallback may show the main window meanwhile, so
    // watch what the page asks for rather than what the host does.
    await page.addInitScript(() => {
      const ipc = (window as unknown as Ipc).__QUILLMERE_IPC__;
      const post = ipc.post.bind(ipc);
      const posted: string[] = [];
      (window as unknown as { __posted: string[] }).__posted = posted;
      ipc.post = (cmd, args) => {
        posted.push(cmd);
        return post(cmd, args);
      };
    });
    await page.goto("/");
    await expect(page.locator("main.customer-display")).toBeVisible();
    await page.screenshot({ path: testInfo.outputPath("customer-display.png") });
    await page.evaluate(() =>
      (window as unknown as Ipc).__QUILLMERE_IPC__.post("plugin:event|listen", { event: "display:update" }),
    );
    expect(await page.evaluate(() => (window as unknown as { __posted: string[] }).__posted)).not.toContain(
      "window_ready",
    );
    expect(problems).toEqual([]);
  });
});
