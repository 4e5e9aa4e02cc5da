// The customer display window's page and the two device sections, in Chromium
// against the real host: states pushed by the main window reach the display
// window as the host's event; the sections save, list and test for real.
import { type ChildProcess, spawn } from "node:child_process";
import { createReadStream, existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "@playwright/test";
import type { CustomerDisplayState } from "../../web/display";
import { bundleForPage } from "../support/bundle";
import type { HeadlessHost } from "../support/headless";
import { expect, test } from "../support/fixtures";

// The host and the browser share a busy machine with other suites.
test.describe.configure({ timeout: 90_000 });

const pushFromMain = async (host: HeadlessHost, state: CustomerDisplayState | string) => {
  await host.call("display_push", { payload: typeof state === "string" ? state : JSON.stringify(state) });
};

const tinyPng =
  "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

/** The footer's rows that reach outside it, which it would cut off. */
const footerOverflow = (page: Page) =>
  page.locator(".cd-footer").evaluate((footer) => {
    const box = footer.getBoundingClientRect();
    const bottom = box.bottom - parseFloat(getComputedStyle(footer).paddingBottom) + 0.5;
    return [...footer.children]
      .filter((row) => {
        const r = row.getBoundingClientRect();
        return r.top < box.top || r.bottom > bottom || row.scrollHeight > row.clientHeight;
      })
      .map((row) => row.textContent);
  });

function states(language: "vi" | "en"): Record<string, CustomerDisplayState> {
  const base = { storeName: "Tạp hóa Minh An", language, logoUrl: tinyPng };
  const lines = [
    {
      name: "Sữa tươi Đà Lạt 1 lít",
      quantity: language === "en" ? "2 Box" : "2 Hộp",
      total: 64_000,
      unitPrice: 32_000,
      groupName: "Khách sỉ",
      listPrice: 35_000,
    },
    {
      name: "Mì Hảo Hảo tôm chua cay",
      quantity: language === "en" ? "10 Pack" : "10 Gói",
      total: 40_500,
      unitPrice: 4_500,
      discount: 4_500,
    },
    { name: "Thịt ba chỉ heo", quantity: "0,425 kg", total: 63_750, unitPrice: 150_000 },
  ];
  const cart: CustomerDisplayState = {
    mode: "cart",
    ...base,
    customer: "Chị Lan",
    lines,
    subtotal: 177_500,
    discount: 4_500,
    points: { used: 12.5, value: 12_500 },
    total: 156_250,
  };
  return {
    idle: { mode: "idle", ...base, lines: [], total: 0 },
    cart,
    payment: {
      ...cart,
      mode: "payment",
      payment: { paid: 50_000, remaining: 106_250 },
      qr: "00020101021238570010A00000072701270006970436011300110123456780208QRIBFTTA53037045406106250580 2VN6304ABCD",
    },
    thanks: {
      mode: "thanks",
      ...base,
      lines: [],
      total: 156_250,
      change: 43_750,
      note: language === "en" ? "See you soon" : "Hẹn gặp lại",
    },
  };
}

test.describe("the customer display page", () => {
  test.use({ windowLabel: "customer-display" });

  for (const language of ["vi", "en"] as const) {
    test(`shows each state it is sent, in the state's language (${language})`, async ({ page, host }, testInfo) => {
      await page.goto("/");
      const root = page.locator("main.customer-display");
      await expect(root).toHaveAttribute("data-listening", "true");
      await expect(root).toHaveAttribute("data-mode", "idle");
      await host.call("display_open", { monitor: null });
      const all = states(language);
      const text = {
        vi: {
          welcome: "Xin chào quý khách",
          total: "156.250 ₫",
          group: "Giá Khách sỉ",
          thanks: "Cảm ơn quý khách!",
          scan: "Quét mã để thanh toán",
          remaining: "Còn phải trả",
        },
        en: {
          welcome: "Welcome",
          total: "156,250 ₫",
          group: "Khách sỉ price",
          thanks: "Thank you!",
          scan: "Scan to pay",
          remaining: "Still to pay",
        },
      }[language];

      await pushFromMain(host, all.idle!);
      await expect(root).toHaveAttribute("lang", language);
      await expect(root).toContainText(text.welcome);
      await expect(root).toContainText("Tạp hóa Minh An");
      await page.screenshot({ path: testInfo.outputPath(`display-idle-${language}.png`) });

      await pushFromMain(host, all.cart!);
      await expect(root).toHaveAttribute("data-mode", "cart");
      await expect(page.locator(".cd-line")).toHaveCount(3);
      await expect(page.locator(".cd-total .cd-amount")).toHaveText(text.total);
      await expect(page.locator(".cd-line-group").first()).toContainText(text.group);
      await expect(page.locator(".cd-line-group s")).toHaveText(language === "vi" ? "35.000 ₫" : "35,000 ₫");
      await expect(page.locator(".cd-line-discount")).toHaveText(language === "vi" ? "-4.500 ₫" : "-4,500 ₫");
      expect(await footerOverflow(page)).toEqual([]);
      await expect(root).toContainText(
        language === "vi" ? "Điểm tích lũy đã dùng (12,5)" : "Loyalty points used (12.5)",
      );
      await page.screenshot({ path: testInfo.outputPath(`display-cart-${language}.png`) });

      await pushFromMain(host, all.payment!);
      await expect(root).toHaveAttribute("data-mode", "payment");
      const qr = page.locator(".cd-pay svg.cd-qr");
      await expect(qr).toBeVisible();
      expect(await qr.boundingBox()).toMatchObject({ width: 360, height: 360 });
      await expect(page.locator(".cd-pay")).toContainText(text.scan);
      await expect(page.locator(".cd-pay-amount")).toHaveText(language === "vi" ? "106.250 ₫" : "106,250 ₫");
      await expect(page.locator(".cd-remaining")).toContainText(text.remaining);
      // The order takes three parts of the width and the QR two.
      const [order, pay] = [await page.locator(".cd-order").boundingBox(), await page.locator(".cd-pay").boundingBox()];
      expect(Math.round((order!.width / pay!.width) * 10) / 10).toBe(1.5);
      await page.screenshot({ path: testInfo.outputPath(`display-payment-${language}.png`) });

      // Paid in full: the footer's height follows its rows, and every row stays inside it.
      await pushFromMain(host, { ...all.payment!, payment: { paid: 156_250, remaining: 0 } });
      await expect(page.locator(".cd-paid-in-full")).toHaveText(language === "vi" ? "Đã trả đủ" : "Paid in full");
      await expect(page.locator(".cd-pay-amount")).toHaveText(text.total);
      expect(await footerOverflow(page)).toEqual([]);

      await pushFromMain(host, all.thanks!);
      await expect(root).toHaveAttribute("data-mode", "thanks");
      await expect(root).toContainText(text.thanks);
      await expect(page.locator(".cd-change .cd-amount")).toHaveText(language === "vi" ? "43.750 ₫" : "43,750 ₫");
      await page.screenshot({ path: testInfo.outputPath(`display-thanks-${language}.png`) });

      // What does not describe a state leaves the screen as it is; bad parts are left out.
      await pushFromMain(host, JSON.stringify({ ...all.cart, mode: "dance" }));
      await pushFromMain(host, "not json");
      await pushFromMain(host, { ...all.payment!, logoUrl: "http://shop.example/logo.png", qr: "x".repeat(1001) });
      await expect(root).toHaveAttribute("data-mode", "payment");
      await expect(page.locator(".cd-logo")).toHaveCount(0);
      await expect(page.locator(".cd-pay")).toHaveCount(0);
      await expect(page.locator(".cd-total .cd-amount")).toHaveText(text.total);
    });
  }

  test("a long cart scrolls to its newest line; a small test window keeps everything on screen", async ({
    page,
    host,
  }, testInfo) => {
    await page.setViewportSize({ width: 520, height: 720 });
    await page.goto("/");
    await expect(page.locator("main.customer-display")).toHaveAttribute("data-listening", "true");
    await host.call("display_open", { monitor: null });
    const lines = Array.from({ length: 30 }, (_, i) => ({
      name: `Mặt hàng số ${i + 1}`,
      quantity: "1 Cái",
      total: 10_000,
      unitPrice: 10_000,
    }));
    await pushFromMain(host, {
      mode: "payment",
      storeName: "Tạp hóa Minh An",
      lines,
      subtotal: 300_000,
      total: 300_000,
      payment: { paid: 0, remaining: 300_000 },
      qr: "QUILLMERE-300000",
    });
    await expect(page.locator(".cd-line")).toHaveCount(30);
    await expect(page.locator(".cd-line").last()).toBeInViewport();
    await expect(page.locator(".cd-total")).toBeInViewport();
    expect(await footerOverflow(page)).toEqual([]);
    await page.screenshot({ path: testInfo.outputPath("display-small-window.png") });
  });
});

test.describe("the customer screen and pole display sections", () => {
  const monitors = [
    { name: "eDP-1", x: 0, y: 0, width: 1920, height: 1080, primary: true },
    { name: "HDMI-1", x: 1920, y: 0, width: 1024, height: 768 },
  ];
  test.use({ hostEnv: { POS_HEADLESS_MONITORS: JSON.stringify(monitors) } });

  let code = "";
  const style = readFileSync(fileURLToPath(new URL("../../web/app/styles.css", import.meta.url)), "utf8").replace(
    /^@import .*$/m,
    "",
  );
  test.beforeAll(async () => {
    code = await bundleForPage(fileURLToPath(new URL("./display-harness.tsx", import.meta.url)));
  });

  let socat: ChildProcess | undefined;
  test.afterEach(() => {
    socat?.kill();
  });

  async function openSections(page: Page, host: HeadlessHost, language: "vi" | "en"): Promise<number[]> {
    // COM3 is a pseudo-terminal pair in the host's data folder; what reaches its far end is collected.
    const serial = join(host.dataHome, "com.quillmere.pos", "serial");
    mkdirSync(serial, { recursive: true });
    const far = join(host.dataHome, "pole-end");
    socat = spawn("socat", [`pty,raw,echo=0,link=${join(serial, "COM3")}`, `pty,raw,echo=0,link=${far}`], {
      stdio: "ignore",
    });
    await expect.poll(() => existsSync(join(serial, "COM3")) && existsSync(far)).toBe(true);
    const received: number[] = [];
    createReadStream(far)
      .on("data", (chunk) => received.push(...(chunk as Buffer)))
      .on("error", () => undefined);
    await page.addInitScript((l) => localStorage.setItem("quillmere.pos.language", l), language);
    await page.route("**/display-harness.js", (route) =>
      route.fulfill({ body: code, contentType: "text/javascript; charset=utf-8" }),
    );
    await page.route("**/display-harness.html", (route) =>
      route.fulfill({
        body:
          `<!doctype html><html lang="${language}"><head><meta charset="utf-8"><style>${style}` +
          ".display-harness{padding:1.5rem;max-width:52rem;display:grid;gap:2rem}.device-section label{display:block;margin:.5rem 0}</style></head>" +
          '<body><div id="root"></div><script src="/display-harness.js"></script></body></html>',
        contentType: "text/html; charset=utf-8",
      }),
    );
    await page.goto("/display-harness.html");
    await page.waitForFunction(() => "displayHarness" in window);
    return received;
  }

  for (const language of ["vi", "en"] as const) {
    test(`both sections in ${language}: save, monitors, demo states and the pole display's tests`, async ({
      page,
      host,
    }, testInfo) => {
      const received = await openSections(page, host, language);
      const t = {
        vi: {
          mine: "eDP-1 · 1920×1080 · màn hình thu ngân",
          found: "Máy này có 2 màn hình.",
          save: "Lưu",
          savedOn: "Đã lưu. Màn hình khách đang mở và sẽ tự mở mỗi lần bật máy.",
          payment: "Thanh toán + QR",
          sent: "Đã gửi tới màn hình khách.",
          choose: "Hãy chọn cổng COM của cột hiển thị.",
          ruler: "Hiện thước đo",
          poleSent: "Đã gửi tới cột hiển thị.",
          enabledPole: "Dùng cột hiển thị trên máy này",
          savedPole: "Đã lưu. Cột hiển thị đang được dùng.",
          placeholder: "XIN CHAO",
        },
        en: {
          mine: "eDP-1 · 1920×1080 · cashier's monitor",
          found: "This machine has 2 monitors.",
          save: "Save",
          savedOn: "Saved. The customer screen is open and will open every time the machine starts.",
          payment: "Payment + QR",
          sent: "Sent to the customer screen.",
          choose: "Choose the COM port of the pole display.",
          ruler: "Show a ruler",
          poleSent: "Sent to the pole display.",
          enabledPole: "Use a pole display on this machine",
          savedPole: "Saved. The pole display is in use.",
          placeholder: "WELCOME",
        },
      }[language];
      const screen = page.locator(".customer-display-settings");
      const pole = page.locator(".pole-display-section");
      await expect(screen.locator("option", { hasText: t.mine })).toHaveCount(1);
      await expect(screen).toContainText(t.found);
      await expect(screen.getByRole("button", { name: t.save })).toBeDisabled();
      await expect(pole.locator("select").first().locator("option", { hasText: "COM3" })).toHaveCount(1);
      await expect(pole.locator("input[maxlength='40']")).toHaveAttribute("placeholder", t.placeholder);
      await page.screenshot({ path: testInfo.outputPath(`sections-${language}.png`), fullPage: true });

      // The customer screen: saved on, it opens on the monitor that is not the cashier's.
      await screen.locator("input[type=checkbox]").check();
      await screen.getByRole("button", { name: t.save }).click();
      await expect(screen.locator(".device-message")).toHaveText(t.savedOn);
      const rows = (await host.call("db_query", {
        sql: "SELECT value FROM sync_state WHERE key = 'customer_display_config'",
        params: [],
      })) as { value: string }[];
      expect(JSON.parse(rows[0]!.value)).toEqual({ enabled: true, monitor: "" });
      expect(
        host.windowOps().find((op) => op.window === "customer-display" && op.window_op === "create"),
      ).toMatchObject({ width: 1024, height: 768 });

      await host.call("plugin:event|listen", { event: "display:update" }, "customer-display");
      await screen.getByRole("button", { name: t.payment }).click();
      await expect(screen.locator(".device-message")).toHaveText(t.sent);
      const update = await host.waitForLine((l) => "event" in l && l.event === "display:update");
      expect(JSON.parse((update as { payload: string }).payload)).toMatchObject({
        mode: "payment",
        language,
        payment: { paid: 50_000, remaining: 47_000 },
      });

      // The pole display: a test needs a port; the ruler reaches the port's far end byte for byte.
      await pole.getByRole("button", { name: t.ruler }).click();
      await expect(pole.locator(".device-message")).toHaveText(t.choose);
      await pole.locator("select").first().selectOption("COM3");
      await pole.getByRole("button", { name: t.ruler }).click();
      await expect(pole.locator(".device-message")).toHaveText(t.poleSent);
      const ruler = [
        27,
        64,
        27,
        81,
        65,
        ..."QUILLMERE POS       ".split("").map((c) => c.charCodeAt(0)),
        13,
        27,
        81,
        66,
        ..."12345678901234567890".split("").map((c) => c.charCodeAt(0)),
        13,
      ];
      await expect.poll(() => received.length).toBe(ruler.length);
      expect(received).toEqual(ruler);

      await pole.getByLabel(t.enabledPole).check();
      await pole.getByRole("button", { name: t.save }).click();
      await expect(pole.locator(".device-message")).toHaveText(t.savedPole);
      const vfd = (await host.call("db_query", {
        sql: "SELECT value FROM sync_state WHERE key = 'vfd_config'",
        params: [],
      })) as { value: string }[];
      expect(JSON.parse(vfd[0]!.value)).toEqual({
        enabled: true,
        port: "COM3",
        protocol: "CD5220",
        width: 20,
        greeting: "",
      });
      await page.screenshot({ path: testInfo.outputPath(`sections-saved-${language}.png`), fullPage: true });
    });
  }
});
