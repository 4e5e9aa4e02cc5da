// How the display page takes a new state on: part by part, so that each step changes one place
// of the screen. This web view lays out only the box around a change, but when two far-apart
// boxes changed at once it lays out and repaints the whole screen; a new state that changes a
// line and the total is laid out as two small steps before the frame instead.
import type { CustomerDisplayState } from "./state";

/** The screen's parts that change on their own during a sale, in the order they take a state. */
export const displayParts = ["lines", "footer", "pay", "header"] as const;
export type DisplayPart = (typeof displayParts)[number];

/** The state each part shows. */
export type DisplayView = Readonly<Record<DisplayPart, CustomerDisplayState>>;

export function wholeView(state: CustomerDisplayState): DisplayView {
  return { lines: state, footer: state, pay: state, header: state };
}

// What each part reads of a state: a part whose reading is unchanged keeps its state.
const reads: Record<DisplayPart, (s: CustomerDisplayState) => unknown[]> = {
  lines: (s) => [s.lines],
  footer: (s) => [s.subtotal, s.discount, s.points, s.total, s.payment],
  pay: (s) => (s.mode === "payment" && s.qr ? [s.qr, s.payment?.remaining, s.total] : []),
  header: (s) => [s.logoUrl, s.storeName, s.customer],
};

const sameReading = (part: DisplayPart, a: CustomerDisplayState, b: CustomerDisplayState) =>
  JSON.stringify(reads[part](a)) === JSON.stringify(reads[part](b));

/**
 * The views to show one after the other for a new state, the last showing it whole. A change of
 * mode or language changes the whole screen at once; otherwise each step gives one part its state.
 */
export function viewSteps(shown: DisplayView, next: CustomerDisplayState): DisplayView[] {
  const now = shown.lines;
  const sale = next.mode === "cart" || next.mode === "payment";
  if (!sale || next.mode !== now.mode || next.language !== now.language) return [wholeView(next)];
  const steps: DisplayView[] = [];
  let view = shown;
  for (const part of displayParts) {
    if (sameReading(part, view[part], next)) continue;
    view = { ...view, [part]: next };
    steps.push(view);
  }
  // Parts that read nothing new still take the state, so the view ends on it whole.
  const whole = wholeView(next);
  if (steps.length === 0) return [whole];
  steps[steps.length - 1] = whole;
  return steps;
}
