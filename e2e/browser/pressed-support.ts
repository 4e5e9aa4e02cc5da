// What the cashier pressed stays where it was: the checks the "still" specs share.
import type { Locator, Page, TestInfo } from "@playwright/test";
import { demo } from "../../fixtures/store-server/demo";
import { expect, pairAndRegister } from "../support/fixtures";
import type { HeadlessHost } from "../support/headless";

const owner = demo.staff[0]!;
const slow = { timeout: 20_000 };

/** The whole till paired with the demo store and its owner signed in, in the window's present size. */
export async function signedIn(
  page: Page,
  host: HeadlessHost,
  server: Parameters<typeof pairAndRegister>[1],
  lang: "vi" | "en",
) {
  await page.addInitScript((l) => localStorage.setItem("quillmere.pos.language", l), lang);
  await page.goto("/");
  await expect(page.locator(".pairing-page")).toBeVisible(slow);
  await pairAndRegister(host, server, demo.deviceCode);
  await host.call("db_transaction", {
    statements: [{ sql: "INSERT OR REPLACE INTO sync_state (key, value) VALUES ('next_device_seq', '1')", params: [] }],
  });
  await page.reload();
  await page.getByRole("button", { name: owner.name }).click(slow);
  await page.keyboard.type(owner.pin);
  await page.keyboard.press("Enter");
  await expect(page.locator(".main-layout")).toBeVisible(slow);
}

type Box = { x: number; y: number; width: number; height: number };

export interface Watched {
  /** Enabled controls other than the one pressed that came under the pointer after the press. */
  others: string[];
  /** The pressed control's box before the press and once the watch was over. */
  before: Box;
  after: Box | null;
}

/** The box's edges, a move of less than a pixel (the page's own rounding) left out. */
const moved = (a: Box, b: Box | null) =>
  !b || (["x", "y", "width", "height"] as const).some((k) => Math.abs(a[k] - b[k]) >= 1);

/**
 * Presses `target` at its middle and watches that point for `ms`: what comes under the pointer must be
 * the pressed control, something inert, or a dialog the press opened; never another enabled control.
 * With `dialogsToo` the dialog opened may show only its surface there, as the real-window walks ask:
 * none of its controls, nor a label that holds one.
 */
export async function pressWatched(page: Page, target: Locator, ms = 2000, dialogsToo = false): Promise<Watched> {
  const r = (await target.boundingBox())!;
  const x = r.x + r.width / 2;
  const y = r.y + r.height / 2;
  await page.evaluate(
    ({ x, y, ms, dialogsToo }) => {
      const controls = "button, input, select, textarea, a[href], [role=button]";
      const pressed = document.elementFromPoint(x, y)?.closest(controls) ?? null;
      const dialogsBefore = new Set(document.querySelectorAll("dialog[open]"));
      const seen: string[] = [];
      const end = performance.now() + ms;
      const w = window as unknown as { pressWatch?: Promise<string[]> };
      w.pressWatch = new Promise((resolve) => {
        const look = () => {
          const hit = document.elementFromPoint(x, y);
          const control = (hit?.closest(controls) ??
            (dialogsToo ? (hit?.closest("label")?.control ?? null) : null)) as HTMLButtonElement | null;
          if (control && control !== pressed && !control.disabled && !control.closest("[inert]")) {
            const dialog = control.closest("dialog");
            if (dialogsToo || !dialog || dialogsBefore.has(dialog)) {
              const what = `${control.tagName.toLowerCase()} "${(control.innerText || control.getAttribute("aria-label") || control.className).trim()}"`;
              if (!seen.includes(what)) seen.push(what);
            }
          }
          if (performance.now() < end) requestAnimationFrame(look);
          else resolve(seen);
        };
        requestAnimationFrame(look);
      });
    },
    { x, y, ms, dialogsToo },
  );
  await page.mouse.click(x, y);
  const others = await page.evaluate(() => (window as unknown as { pressWatch: Promise<string[]> }).pressWatch);
  // A press may take its own control away (a start that shows the work): then it has no box.
  return { others, before: r, after: (await target.count()) > 0 ? await target.boundingBox() : null };
}

/** Pressed, and nothing but the pressed control under the pointer, which stayed where it was. */
export async function pressStays(page: Page, target: Locator, what: string) {
  const watched = await pressWatched(page, target);
  expect(watched.others, `${what}: other controls under the pointer`).toEqual([]);
  expect(
    moved(watched.before, watched.after),
    `${what}: from ${JSON.stringify(watched.before)} to ${JSON.stringify(watched.after)}`,
  ).toBe(false);
}

/** Inside the window and what the window shows at its middle is the element itself, without scrolling. */
export async function expectSeen(element: Locator, what: string) {
  await expect(element, what).toBeVisible();
  const seen = await element.evaluate((e) => {
    const r = e.getBoundingClientRect();
    const inside = r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth;
    // The top and bottom edges too, so a notice half under a bar is not taken as seen.
    const points = [r.top + 2, r.top + r.height / 2, r.bottom - 2].map((y) =>
      document.elementFromPoint(r.left + r.width / 2, y),
    );
    const uncovered = points.every((hit) => hit !== null && (e === hit || e.contains(hit)));
    // Not cut off by the area it scrolls in either.
    let clipped = false;
    for (let p = e.parentElement; p; p = p.parentElement) {
      const s = getComputedStyle(p);
      if (s.overflowY === "visible") continue;
      const c = p.getBoundingClientRect();
      if (r.top < c.top - 1 || r.bottom > c.bottom + 1) clipped = true;
    }
    return { inside, uncovered, clipped, at: [Math.round(r.top), Math.round(r.bottom), innerHeight] };
  });
  expect(seen, `${what} at ${JSON.stringify(seen.at)}`).toMatchObject({
    inside: true,
    uncovered: true,
    clipped: false,
  });
}

/** The boxes of every control within `scope`, in document order. */
export const controlBoxes = (page: Page, scope: string) =>
  page.evaluate(
    (s) =>
      [...document.querySelectorAll(`${s} :is(input, select, button, textarea)`)].map((e) => {
        const r = e.getBoundingClientRect();
        return `${e.className || e.tagName} ${Math.round(r.x)},${Math.round(r.y)} ${Math.round(r.width)}×${Math.round(r.height)}`;
      }),
    scope,
  );

/**
 * The till at `viewport`, signed in in `lang`; returns what saves a screenshot named for the pass,
 * for the developer to look at.
 */
export async function tillAt(
  page: Page,
  { host, server, info }: { host: HeadlessHost; server: Parameters<typeof pairAndRegister>[1]; info: TestInfo },
  lang: "vi" | "en",
  viewport: { width: number; height: number },
): Promise<(name: string) => Promise<Buffer>> {
  await page.setViewportSize(viewport);
  await signedIn(page, host, server, lang);
  return (name) =>
    page.screenshot({ path: info.outputPath(`${name}-${lang}-${viewport.width}x${viewport.height}.png`) });
}
