// Reading what the cashier types into the discount and points dialogs.
import type { KeyboardEvent } from "react";
import type { Discount } from "./cart";

/** A percent (one to three digits, at most two decimals, a comma read as the point) or an amount of whole đồng. */
export function parseDiscountInput(kind: Discount["kind"], text: string): Discount | null {
  const t = text.trim();
  if (kind === "percent") {
    const match = /^(\d{1,3})(?:[.,](\d{1,2}))?$/.exec(t);
    if (!match) return null;
    // Whole and hundredths are read as integers, so 12.5 is exactly 1250 basis points.
    const basisPoints = Number(match[1]) * 100 + Number((match[2] ?? "").padEnd(2, "0"));
    return basisPoints >= 1 && basisPoints <= 10_000 ? { kind: "percent", basisPoints } : null;
  }
  const digits = t.replace(/[.,\s]/g, "");
  if (!/^\d{1,12}$/.test(digits)) return null;
  const value = Number(digits);
  return value > 0 ? { kind: "amount", value } : null;
}

/** The discount as its field shows it: the amount, or the percent with up to two decimals. */
export function discountFieldText(discount: Discount | null): string {
  if (!discount) return "";
  if (discount.kind === "amount") return String(discount.value);
  const whole = Math.trunc(discount.basisPoints / 100);
  const rest = discount.basisPoints % 100;
  return rest === 0 ? String(whole) : `${whole}.${String(rest).padStart(2, "0").replace(/0$/, "")}`;
}

/** Points as typed: digits with at most two decimals after a point or a comma; null when unreadable or not above 0. */
export function parsePointsInput(text: string): number | null {
  const match = /^(\d+)(?:[.,](\d{1,2}))?$/.exec(text.trim());
  if (!match) return null;
  const hundredths = Number(match[1]) * 100 + Number((match[2] ?? "").padEnd(2, "0"));
  return Number.isSafeInteger(hundredths) && hundredths > 0 ? hundredths / 100 : null;
}

/** The search text as the first guess of a new customer's name or phone. */
export function newCustomerPrefill(search: string): { name: string; phone: string } {
  const t = search.trim();
  return {
    name: /\d/.test(t) ? "" : t,
    phone: /^[+\d][\d\s.-]*$/.test(t) ? t : "",
  };
}

/** A field's key handler that runs `action` on Enter. */
export function onEnter(action: () => void) {
  return (event: KeyboardEvent) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    action();
  };
}
