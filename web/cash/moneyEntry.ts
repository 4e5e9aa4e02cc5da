// How every amount field of the store screens reads and shows whole đồng.
import { amountSeparator, groupThousands } from "../strings";

const MAX_DIGITS = 12;

/** "1.000.000", "1,000,000" and "1 000 000" are all 1000000; separators are never a decimal mark. */
export function parseMoneyInput(text: string): number | null {
  const trimmed = text.trim();
  if (!/^\d[\d.,\s]*$/.test(trimmed)) return null;
  const digits = trimmed.replace(/[.,\s]/g, "");
  return digits.length > MAX_DIGITS ? null : Number(digits);
}

/** The digits only, without leading zeros, grouped by three: "." for Vietnamese, "," otherwise. */
export function groupDigits(text: string, language: string): string {
  const digits = text.replace(/\D/g, "").replace(/^0+(?=\d)/, "");
  return groupThousands(digits, amountSeparator(language));
}
