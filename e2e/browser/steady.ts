// What the cashier pressed stays where it was: after a press, what lies under the pointer is sampled
// every frame for a while, and a notice must show its whole text.
import { expect, type Locator, type Page } from "@playwright/test";

export type Box = { x: number; y: number; width: number; height: number };

/** What stood under the pointer in one frame after the press. */
export type Sample = { ms: number; what: string };

export interface Pressed {
  /** Where the press landed. */
  point: { x: number; y: number };
  /** Each frame's enabled control under the pointer other than the one pressed (none when it was
   * the pressed control, something inert or the veil). */
  others: Sample[];
}

/** How long after a press the pointer's place is watched. */
export const watchMs = 1_500;

/**
 * Presses `target` with the mouse at its centre (or at `point`) and watches the pointer's place for
 * `ms`. Controls inside `opened` (what the press itself opens) count as what was pressed.
 */
export async function pressAndWatch(
  page: Page,
  target: Locator,
  options: { ms?: number; opened?: string; point?: { x: number; y: number } } = {},
): Promise<Pressed> {
  await target.scrollIntoViewIfNeeded();
  const box = (await target.boundingBox())!;
  const point = options.point ?? { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  await target.evaluate((el) => el.setAttribute("data-pressed", ""));
  await page.mouse.move(point.x, point.y);
  await page.evaluate(
    ({ x, y, ms, opened }) => {
      const controls = 'button, input, select, textarea, a[href], [role="button"], [contenteditable="true"]';
      const others: { ms: number; what: string }[] = [];
      const start = performance.now();
      const note = () => {
        const at = document.elementFromPoint(x, y);
        const control = at?.closest<HTMLElement>(controls);
        const inert =
          !control ||
          control.hasAttribute("data-pressed") ||
          (control as HTMLButtonElement).disabled === true ||
          control.getAttribute("aria-disabled") === "true" ||
          control.closest("[inert]") !== null ||
          (opened !== undefined && control.closest(opened) !== null);
        if (!inert) {
          const label = control.getAttribute("aria-label") ?? control.textContent?.trim() ?? "";
          others.push({
            ms: Math.round(performance.now() - start),
            what: `${control.tagName.toLowerCase()} "${label}"`,
          });
        }
        if (performance.now() - start < ms) requestAnimationFrame(note);
        else (window as unknown as { __steady: unknown }).__steady = others;
      };
      (window as unknown as { __steady: unknown }).__steady = null;
      requestAnimationFrame(note);
    },
    { x: point.x, y: point.y, ms: options.ms ?? watchMs, opened: options.opened },
  );
  await page.mouse.down();
  await page.mouse.up();
  const others = await page
    .waitForFunction(() => (window as unknown as { __steady: Sample[] | null }).__steady, undefined, {
      timeout: (options.ms ?? watchMs) + 10_000,
    })
    .then((handle) => handle.jsonValue() as Promise<Sample[]>);
  await page.evaluate(() => document.querySelector("[data-pressed]")?.removeAttribute("data-pressed"));
  return { point, others };
}

/** The press left nothing else under the pointer: the first few frames that did, if any. */
export function expectSteady(pressed: Pressed, what: string) {
  const first = pressed.others.slice(0, 3);
  expect(first, `${what}: another control came under the pointer at ${JSON.stringify(pressed.point)}`).toEqual([]);
}

/** The boxes of the given elements, rounded to whole pixels, to be compared before and after. */
export async function boxesOf(...elements: Locator[]): Promise<(Box | null)[]> {
  return Promise.all(
    elements.map(async (element) => {
      if ((await element.count()) === 0) return null;
      const box = await element.boundingBox();
      return (
        box && {
          x: Math.round(box.x),
          y: Math.round(box.y),
          width: Math.round(box.width),
          height: Math.round(box.height),
        }
      );
    }),
  );
}

/**
 * Every line of the notice's text shows in the window, on top, inside its own box: nothing cut by a
 * fixed height, a line clamp, an ellipsis or something over it.
 */
export async function expectWhole(notice: Locator, what: string) {
  await expect(notice, what).toBeVisible();
  const cut = await notice.evaluate((el) => {
    const box = el.getBoundingClientRect();
    const range = document.createRange();
    range.selectNodeContents(el);
    const problems: string[] = [];
    if (el.scrollHeight > el.clientHeight + 1)
      problems.push(`taller than its box by ${el.scrollHeight - el.clientHeight}px`);
    if (el.scrollWidth > el.clientWidth + 1)
      problems.push(`wider than its box by ${el.scrollWidth - el.clientWidth}px`);
    for (const r of Array.from(range.getClientRects())) {
      if (r.width === 0 || r.height === 0) continue;
      const inside =
        r.left >= box.left - 1 && r.right <= box.right + 1 && r.top >= box.top - 1 && r.bottom <= box.bottom + 1;
      const inWindow = r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;
      const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      if (!inside) problems.push(`a line at y ${Math.round(r.top)} outside its box`);
      else if (!inWindow) problems.push(`a line at y ${Math.round(r.top)} outside the window`);
      else if (!top || !(el === top || el.contains(top))) problems.push(`a line at y ${Math.round(r.top)} covered`);
    }
    return problems;
  });
  expect(cut, `${what}: ${await notice.textContent()}`).toEqual([]);
}
