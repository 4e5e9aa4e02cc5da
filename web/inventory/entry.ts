// The two typed-entry rules the stock documents share with the sale screen and returns.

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
