import { expect, test } from "vitest";
import type { CustomerDisplayState } from "./state";
import { viewSteps, wholeView, type DisplayPart, type DisplayView } from "./view";

const cart: CustomerDisplayState = {
  mode: "cart",
  storeName: "Tạp hóa Minh An",
  language: "vi",
  lines: [{ name: "Sữa tươi", quantity: "1 Hộp", total: 32_000, unitPrice: 32_000 }],
  subtotal: 32_000,
  total: 32_000,
};
const twoMilk: CustomerDisplayState = {
  ...cart,
  lines: [{ ...cart.lines[0]!, quantity: "2 Hộp", total: 64_000 }],
  subtotal: 64_000,
  total: 64_000,
};
const paying: CustomerDisplayState = {
  ...cart,
  mode: "payment",
  payment: { paid: 0, remaining: 32_000 },
  qr: "000201",
};

/** For each step, the parts that already show the new state. */
const shape = (steps: DisplayView[], next: CustomerDisplayState) =>
  steps.map((step) => (Object.keys(step) as DisplayPart[]).filter((part) => step[part] === next).sort());

const all = ["footer", "header", "lines", "pay"];

test.each<[string, CustomerDisplayState, CustomerDisplayState, string[][]]>([
  ["a line and the total: the lines first, then the rest", cart, twoMilk, [["lines"], all]],
  ["the same state again: one step", cart, { ...cart }, [all]],
  ["only the total", cart, { ...cart, total: 30_000 }, [all]],
  ["the customer and a line", cart, { ...twoMilk, customer: "Chị Lan" }, [["lines"], ["footer", "lines"], all]],
  ["a new mode: all at once", cart, paying, [all]],
  ["a new language: all at once", cart, { ...twoMilk, language: "en" }, [all]],
  ["back to the welcome: all at once", cart, { ...cart, mode: "idle", lines: [], total: 0 }, [all]],
  [
    "money taken while paying: the footer, then the payment side",
    paying,
    { ...paying, payment: { paid: 20_000, remaining: 12_000 } },
    [["footer"], all],
  ],
])("%s", (_, from, next, expected) => {
  const steps = viewSteps(wholeView(from), next);
  expect(shape(steps, next)).toEqual(expected);
  expect(steps.at(-1)).toEqual(wholeView(next));
});

test("a part left behind by an earlier step takes the state the next time", () => {
  const [first] = viewSteps(wholeView(cart), twoMilk);
  const steps = viewSteps(first!, twoMilk);
  expect(shape(steps, twoMilk)).toEqual([all]);
});
