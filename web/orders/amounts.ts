import { amountSeparator, formatAmount, type Language } from "../strings";

/** Amounts as the screen's language writes them: "1.000.000" in Vietnamese, "1,000,000" in English. */
export function amountsIn(language: Language) {
  const money = (n: number) => formatAmount(n, amountSeparator(language));
  return { money, moneyWithUnit: (n: number) => `${money(n)} ₫` };
}
