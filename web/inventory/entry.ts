// The typed-entry rules the stock documents share with the sale screen and returns, and their dates.
import { dateTimeFormat, localeOf } from "../strings";

/** Thousandths of a typed quantity: a comma reads as the point, at most three decimals, above 0. */
export function parseQuantity(text: string): number | null {
  const t = text.trim().replace(",", ".");
  if (!/^\d+(\.\d{1,3})?$/.test(t)) return null;
  const milli = Math.round(Number(t) * 1000);
  return milli > 0 && Number.isSafeInteger(milli) ? milli : null;
}

export type EnteredDiscount = { kind: "amount"; value: number } | { kind: "percent"; basisPoints: number };

/** A percent with up to two decimals (0.01 to 100), or a whole amount with any grouping marks. */
export function parseDiscountInput(text: string, percent: boolean): EnteredDiscount | null {
  if (percent) {
    const t = text.trim().replace(",", ".");
    if (!/^\d{1,3}(\.\d{1,2})?$/.test(t)) return null;
    const basisPoints = Math.round(Number(t) * 100);
    return basisPoints >= 1 && basisPoints <= 10_000 ? { kind: "percent", basisPoints } : null;
  }
  const digits = text.replace(/[.,\s]/g, "");
  if (!/^\d{1,12}$/.test(digits)) return null;
  const value = Number(digits);
  return value > 0 ? { kind: "amount", value } : null;
}

/** Thousandths of the base unit of a quantity in a unit, rounded half up. */
export function baseMilli(quantityMilli: number, conversionToBaseMilli: number): number {
  return Math.round((quantityMilli * conversionToBaseMilli) / 1000);
}

/** The order of day, month and year in the language's short date, and the mark between them. */
function dayPattern(language: string): { order: ("day" | "month" | "year")[]; mark: string } {
  const parts = dateTimeFormat(localeOf(language), { day: "2-digit", month: "2-digit", year: "numeric" }).formatToParts(
    new Date(Date.UTC(2001, 1, 3)),
  );
  const order = parts.flatMap((p) => (p.type === "day" || p.type === "month" || p.type === "year" ? [p.type] : []));
  return { order, mark: parts.find((p) => p.type === "literal")?.value ?? "/" };
}

/** What a day field shows when empty: "dd/mm/yyyy" in the language's order. */
export function dayPlaceholder(language: string): string {
  const { order, mark } = dayPattern(language);
  return order.map((part) => ({ day: "dd", month: "mm", year: "yyyy" })[part]).join(mark);
}

/** YYYY-MM-DD as the language writes a date; anything else as it is. */
export function dayText(iso: string, language: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(iso);
  if (!m) return iso;
  const { order, mark } = dayPattern(language);
  const value = { year: m[1]!, month: m[2]!, day: m[3]! };
  return order.map((part) => value[part]).join(mark);
}

/**
 * A date typed in the language's order (any of / . - as the mark, day and month of one or two
 * digits) as YYYY-MM-DD for the calendar check; an empty text stays empty, anything else stays as typed.
 */
export function typedDay(text: string, language: string): string {
  const t = text.trim();
  const m = /^(\d{1,4})[/.-](\d{1,2})[/.-](\d{1,4})$/.exec(t);
  if (!m) return t;
  const { order } = dayPattern(language);
  const got = Object.fromEntries(order.map((part, i) => [part, m[i + 1]!])) as Record<"day" | "month" | "year", string>;
  if (got.year.length !== 4 || got.day.length > 2 || got.month.length > 2) return t;
  return `${got.year}-${got.month.padStart(2, "0")}-${got.day.padStart(2, "0")}`;
}
