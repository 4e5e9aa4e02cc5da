// What a press, or a notice coming by itself, does to the place the pointer rests on: the controls named
// stay where they were, and for a while nothing pressable but the pressed control (or what the press
// opened) comes under the pointer. Sampled every animation frame, so a control that only passes through
// the point on its way is caught too.
import type { Locator, Page } from "@playwright/test";

type Box = { x: number; y: number; width: number; height: number };

/** Where each named control stands, in window coordinates (null when it is not shown). */
export async function boxesOf(controls: Record<string, Locator>): Promise<Record<string, Box | null>> {
  const entries = await Promise.all(
    Object.entries(controls).map(
      async ([name, control]) => [name, (await control.count()) > 0 ? await control.boundingBox() : null] as const,
    ),
  );
  return Object.fromEntries(entries);
}

/** The named controls whose box changed by more than half a pixel, with their boxes before and after. */
export function moved(before: Record<string, Box | null>, after: Record<string, Box | null>) {
  const far = (a: Box | null, b: Box | null) =>
    !a || !b ? a !== b : (["x", "y", "width", "height"] as const).some((k) => Math.abs(a[k] - b[k]) > 0.5);
  return Object.keys(before)
    .filter((name) => far(before[name] ?? null, after[name] ?? null))
    .map((name) => ({ name, before: before[name], after: after[name] }));
}

/**
 * Each named control inside the window and drawn at its centre and a little in from two opposite
 * corners ("ok"), or what keeps it from the pointer.
 */
export async function inSight(controls: Record<string, Locator>): Promise<Record<string, string>> {
  const entries = await Promise.all(
    Object.entries(controls).map(async ([name, control]) => {
      const seen = await control.evaluate((element) => {
        const r = element.getBoundingClientRect();
        if (r.top < 0 || r.left < 0 || r.bottom > innerHeight || r.right > innerWidth)
          return `outside the window (${[r.left, r.top, r.right, r.bottom].map(Math.round).join(", ")})`;
        const points = [
          [r.x + r.width / 2, r.y + r.height / 2],
          [r.left + 4, r.top + 4],
          [r.right - 4, r.bottom - 4],
        ] as const;
        for (const [x, y] of points) {
          const top = document.elementFromPoint(x, y);
          if (!top || !element.contains(top))
            return `under ${top ? top.className || top.tagName : "nothing"} at (${Math.round(x)}, ${Math.round(y)})`;
        }
        return "ok";
      });
      return [name, seen] as const;
    }),
  );
  return Object.fromEntries(entries);
}

export interface PointerWatch {
  /** Every other enabled control seen under the pointer since the watch began, once each, with when. */
  strangers(): Promise<string[]>;
  /** Controls that came after the watch began (outside a dialog it opened) where another one stood. */
  newcomers(): Promise<string[]>;
}

type Watched = { pointerWatch: Promise<string[]>; newcomers(): string[] };

/**
 * Rests the pointer on `control`'s centre and watches that point for `ms`: the control itself, anything
 * inert, or a control inside a dialog that opened after the watch began may stand there.
 */
export async function watchPointer(page: Page, control: Locator, ms = 1500): Promise<PointerWatch> {
  const box = await control.boundingBox();
  if (!box) throw new Error("the control to watch is not shown");
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await control.evaluate(
    (own, [x, y, ms]) => {
      const pressable = "button, input, select, textarea, a[href], [role=button], [tabindex]:not([tabindex='-1'])";
      const openBefore = new Set(document.querySelectorAll("dialog[open]"));
      const controlAt = (element: Element | null) => {
        const found = element?.closest(pressable);
        if (!found || found.closest("[inert]")) return null;
        return (found as HTMLButtonElement).disabled ? null : found;
      };
      const ownControl = own.closest(pressable) ?? own;
      const opened = (element: Element) => {
        const dialog = element.closest("dialog[open]");
        return dialog !== null && !openBefore.has(dialog);
      };
      const describe = (element: Element) =>
        `${element.tagName.toLowerCase()} "${(element.getAttribute("aria-label") ?? element.textContent ?? "").trim().slice(0, 50)}"`;
      const shown = () =>
        [...document.querySelectorAll(pressable)]
          .filter((element) => !element.closest("[inert]"))
          .map((element) => ({ element, box: element.getBoundingClientRect() }))
          .filter(({ box }) => box.width > 0 && box.height > 0);
      // Only what could be pressed before: a control hidden under a sticky foot stood nowhere.
      const earlier = shown().filter(({ element, box }) =>
        element.contains(document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2)),
      );
      const known = new Set(shown().map(({ element }) => element));
      const overlap = (a: DOMRect, b: DOMRect) =>
        Math.min(a.right, b.right) - Math.max(a.left, b.left) > 1 &&
        Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 1;
      const start = performance.now();
      const seen = new Map<string, number>();
      const watched = window as unknown as Watched;
      // The same control drawn again in its own place is no newcomer.
      watched.newcomers = () =>
        shown()
          .filter(({ element }) => !known.has(element) && !opened(element))
          .filter(({ element, box }) =>
            earlier.some((before) => overlap(before.box, box) && describe(before.element) !== describe(element)),
          )
          .map(({ element }) => describe(element));
      watched.pointerWatch = new Promise((resolve) => {
        const look = () => {
          const now = controlAt(document.elementFromPoint(x, y));
          if (now && now !== ownControl && !opened(now)) {
            const what = describe(now);
            if (!seen.has(what)) seen.set(what, Math.round(performance.now() - start));
          }
          if (performance.now() - start < ms) requestAnimationFrame(look);
          else resolve([...seen].map(([what, at]) => `${what} at ${at} ms`));
        };
        requestAnimationFrame(look);
      });
    },
    [x, y, ms] as const,
  );
  return {
    strangers: () => page.evaluate(() => (window as unknown as Watched).pointerWatch),
    newcomers: () => page.evaluate(() => (window as unknown as Watched).newcomers()),
  };
}

/**
 * Presses `control` where a cashier would (its centre) and returns what came under the pointer in the
 * `ms` after, and which of `keep` moved once the press has done its work (`settled`).
 */
export async function pressAndWatch(
  page: Page,
  control: Locator,
  keep: Record<string, Locator>,
  settled: () => Promise<void>,
  ms = 1500,
) {
  const before = await boxesOf(keep);
  const watch = await watchPointer(page, control, ms);
  await page.mouse.down();
  await page.mouse.up();
  await settled();
  const strangers = await watch.strangers();
  return { strangers, newcomers: await watch.newcomers(), moved: moved(before, await boxesOf(keep)) };
}
