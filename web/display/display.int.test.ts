// The customer display and the pole display against the real host: the
// display window's commands and event, the stored settings, and the pole
// display's bytes read from the far end of a pseudo-terminal pair.
import { type ChildProcess, spawn } from "node:child_process";
import { createReadStream, existsSync, mkdirSync, type ReadStream } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, expect, it } from "vitest";
import type { EventLine } from "../../e2e/support/headless";
import { withMigratedHost } from "../../e2e/support/migratedHost";
import { dbClient } from "../data";
import { serialPortSender } from "../devices";
import { loadCustomerDisplayConfig, saveCustomerDisplayConfig } from "./config";
import { createCustomerDisplayController } from "./controller";
import { createVfdController } from "./pole/controller";
import { sendTestFrames } from "./pole/PoleDisplaySection";
import { loadVfdConfig, saveVfdConfig, vfdRuler } from "./pole/vfd";
import { cartDisplayState, displayPayloadLimit, sanitizeDisplayState, type DisplayCart } from "./state";

const state = withMigratedHost();
let socat: ChildProcess;
let reader: ReadStream;
let received: number[] = [];

beforeAll(async () => {
  // The host finds COM3 as a link in its data folder; the test reads what reaches the other end.
  const serial = join(state.host.dataHome, "com.quillmere.pos", "serial");
  mkdirSync(serial, { recursive: true });
  const poleEnd = join(state.host.dataHome, "pole-end");
  socat = spawn("socat", [`pty,raw,echo=0,link=${join(serial, "COM3")}`, `pty,raw,echo=0,link=${poleEnd}`], {
    stdio: "ignore",
  });
  const deadline = Date.now() + 5000;
  while (!(existsSync(join(serial, "COM3")) && existsSync(poleEnd))) {
    if (Date.now() > deadline) throw new Error("socat made no pseudo-terminals");
    await new Promise((r) => setTimeout(r, 20));
  }
  reader = createReadStream(poleEnd);
  reader.on("data", (chunk) => received.push(...(chunk as Buffer)));
  // The pair ends with the test: a read then fails with EIO.
  reader.on("error", () => undefined);
});

afterAll(() => {
  reader?.destroy();
  socat?.kill();
});

const until = async (check: () => boolean, what: string, ms = 5000) => {
  const deadline = Date.now() + ms;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`never: ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
};

const hex = (bytes: readonly number[]) => bytes.map((b) => b.toString(16).padStart(2, "0").toUpperCase()).join(" ");
const ascii = (text: string) => Array.from(text.padEnd(20, " "), (c) => c.charCodeAt(0));

const cart: DisplayCart = {
  lines: [
    {
      name: "Nước ngọt",
      unitName: "lon",
      quantityMilli: 6000,
      unitPrice: 9_000,
      listPrice: 9_000,
      lineDiscount: 0,
      total: 54_000,
    },
  ],
  subtotal: 54_000,
  discountTotal: 0,
  pointsDiscount: 0,
  redeemPoints: 0,
  total: 54_000,
};

it("settings are kept in the register and read back with their defaults", async () => {
  expect(await loadCustomerDisplayConfig(dbClient)).toEqual({ enabled: false, monitor: "" });
  await saveCustomerDisplayConfig(dbClient, { enabled: true, monitor: "HDMI-1" });
  expect(await loadCustomerDisplayConfig(dbClient)).toEqual({ enabled: true, monitor: "HDMI-1" });
  expect(await loadVfdConfig(dbClient)).toMatchObject({ enabled: false, protocol: "CD5220", width: 20 });
  const saved = await saveVfdConfig(dbClient, {
    enabled: true,
    port: " COM3 ",
    protocol: "PLAIN",
    width: 16,
    greeting: "Chào",
  });
  expect(saved.port).toBe("COM3");
  expect(await loadVfdConfig(dbClient)).toEqual(saved);
});

it("the controller opens the window, and each state reaches it as display:update; a 300 KB logo never blanks it", async () => {
  const display = createCustomerDisplayController();
  await display.configure({ enabled: true, monitor: "" });
  expect(
    state.host.windowOps().find((op) => op.window_op === "create" && op.window === "customer-display"),
  ).toMatchObject({
    window: "customer-display",
    width: 520,
    height: 720,
  });
  // The window's page listens, as the display page does once it has loaded.
  await state.host.call("plugin:event|listen", { event: "display:update" }, "customer-display");
  const events = () => state.host.lines.filter((l): l is EventLine => "event" in l && l.event === "display:update");
  const logo = `data:image/png;base64,${Buffer.alloc(300_000, 7).toString("base64")}`;
  await display.show(cartDisplayState({ storeName: "Minh An", language: "vi", logoUrl: logo }, cart));
  await until(() => events().length === 1, "the cart reached the window");
  const [event] = events();
  expect(event!.window).toBe("customer-display");
  expect(Buffer.byteLength(event!.payload as string)).toBeLessThanOrEqual(displayPayloadLimit);
  expect(sanitizeDisplayState(event!.payload)).toMatchObject({
    mode: "cart",
    total: 54_000,
    lines: [{ quantity: "6 lon" }],
  });
  // The window's first page load is given its replays.
  await until(() => events().length === 3, "two replays", 3000);
  await display.close();
  expect(state.host.windowOps().at(-1)).toMatchObject({ window_op: "close", window: "customer-display" });
});

it("a sale reaches the pole display byte for byte: the item, then the total 2.5 s later", async () => {
  received = [];
  const pole = createVfdController(serialPortSender);
  pole.configure({ enabled: true, port: "com3 ", protocol: "CD5220", width: 20, greeting: "" });
  const shownAt = Date.now();
  pole.show(cartDisplayState({ storeName: "Minh An", language: "vi" }, cart));
  const item = [27, 64, 27, 81, 65, ...ascii("Nuoc ngot"), 13, 27, 81, 66, ...ascii("6 lon         54.000"), 13];
  const total = [27, 81, 65, ...ascii("TONG CONG"), 13, 27, 81, 66, ...ascii("              54.000"), 13];
  await until(() => received.length >= item.length, "the item frame");
  expect(hex(received)).toBe(hex(item));
  await until(() => received.length >= item.length + total.length, "the total frame", 5000);
  expect(Date.now() - shownAt).toBeGreaterThanOrEqual(2_400);
  expect(hex(received.slice(item.length))).toBe(hex(total));
});

it("the section's ruler test sends PLAIN with its initialisation to the form's port", async () => {
  received = [];
  await sendTestFrames(
    { enabled: false, port: " COM3", protocol: "PLAIN", width: 16, greeting: "" },
    [vfdRuler(16)],
    serialPortSender,
    0,
  );
  const expected = [
    12,
    12,
    ...Array.from("QUILLMERE POS   ", (c) => c.charCodeAt(0)),
    13,
    10,
    ...Array.from("1234567890123456", (c) => c.charCodeAt(0)),
  ];
  await until(() => received.length >= expected.length, "the ruler");
  expect(hex(received)).toBe(hex(expected));
  const refused = await sendTestFrames(
    { enabled: false, port: "COM9", protocol: "PLAIN", width: 16, greeting: "" },
    [vfdRuler(16)],
    serialPortSender,
    0,
  ).catch((e: unknown) => e);
  expect(refused).toMatchObject({ code: expect.stringMatching(/^PRINT_/) });
});
