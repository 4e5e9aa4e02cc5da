// Number, money, quantity and date texts shared by screens, printouts and event payloads. Money
// and points use the till's own fixed format ("." between thousands, "," before decimals)
// whatever the UI language; plain numbers and the amount fields follow the UI language.

/** The locale of a UI language for the engine's number and date formats. */
export function localeOf(language: string): "vi-VN" | "en-GB" {
  return language.startsWith("vi") ? "vi-VN" : "en-GB";
}

/** A string of digits grouped by three: "2345678" → "2.345.678". */
export function groupThousands(digits: string, separator: "." | "," = "."): string {
  return digits.replace(/\B(?=(\d{3})+$)/g, separator);
}

/** What an amount field of the UI language puts between thousands: "." in Vietnamese, "," otherwise. */
export function amountSeparator(language: string): "." | "," {
  return language.startsWith("vi") ? "." : ",";
}

/** Amounts as a screen of the UI language writes them: "1.000.000" in Vietnamese, "1,000,000" in English. */
export function amountsIn(language: string) {
  const money = (n: number) => formatAmount(n, amountSeparator(language));
  return { money, moneyWithUnit: (n: number) => `${money(n)} ₫` };
}

/** `value` × 10^places rounded half upwards, shifted in decimal so 1.005 stays 1.005. */
function roundShifted(value: number, places: number): bigint {
  if (!Number.isFinite(value)) throw new RangeError(`not a finite number: ${value}`);
  const [mantissa, exponent = "0"] = String(value).split("e");
  return BigInt(Math.round(Number(`${mantissa}e${Number(exponent) + places}`)));
}

function signed(negative: boolean, text: string): string {
  return negative ? `-${text}` : text;
}

/**
 * Whole đồng: 2345678 → "2.345.678", 2.5 → "3"; a value that rounds to 0 is "0", never "-0".
 * Beside an amount field, pass the field's `amountSeparator`.
 */
export function formatAmount(value: number | bigint, separator: "." | "," = "."): string {
  const whole = typeof value === "bigint" ? value : roundShifted(value, 0);
  const negative = whole < 0n;
  return signed(negative, groupThousands(String(negative ? -whole : whole), separator));
}

/** Whole đồng as event payloads carry it, with ".00": 15000 → "15000.00"; a fraction is cut toward zero. */
export function moneyText(amount: number | bigint): string {
  const whole = typeof amount === "bigint" ? amount : BigInt(Math.trunc(amount));
  return `${whole}.00`;
}

/**
 * Thousandths as a decimal without trailing zeros: 1500 → "1.5", 2000 → "2", 125 → "0.125".
 * Payloads use "."; printouts pass ",".
 */
export function quantityText(milli: number | bigint, decimalMark: "." | "," = "."): string {
  const value = typeof milli === "bigint" ? milli : BigInt(Math.trunc(milli));
  const negative = value < 0n;
  const size = negative ? -value : value;
  const fraction = String(size % 1000n)
    .padStart(3, "0")
    .replace(/0+$/, "");
  return signed(negative, fraction ? `${size / 1000n}${decimalMark}${fraction}` : String(size / 1000n));
}

/** A printed document's quantity: 850 → "0,85", 1250500 → "1250,5", beside amounts with "." between thousands. */
export function formatQuantityText(milli: number | bigint): string {
  return quantityText(milli, ",");
}

/** Up to two decimals: 1234.5 → "1.234,5", 0.256 → "0,26", 2.004 → "2". */
export function formatPoints(value: number): string {
  const hundredths = roundShifted(value, 2);
  const negative = hundredths < 0n;
  const size = negative ? -hundredths : hundredths;
  const decimals = String(size % 100n)
    .padStart(2, "0")
    .replace(/0+$/, "");
  const integer = groupThousands(String(size / 100n));
  return signed(negative, decimals ? `${integer},${decimals}` : integer);
}

function characters(word: string): string[] {
  if (typeof Intl.Segmenter !== "function") return Array.from(word);
  // Whole graphemes, so a letter never loses its accent across a line break.
  return Array.from(new Intl.Segmenter(undefined, { granularity: "grapheme" }).segment(word), (s) => s.segment);
}

/** Lines of at most `maxWidth` as `measure` sees them; an empty text is one empty line. */
export function wrapWords(text: string, maxWidth: number, measure: (text: string) => number): string[] {
  const words = text.split(/\s+/).filter(Boolean);
  const lines: string[] = [];
  let line = "";
  let next = 0;
  // Words join the line while the joined text fits. A joined text only grows with each word, so
  // the longest run that fits is guessed from how much of the whole rest fits and confirmed by
  // measuring around the guess: about three measures a line instead of one a word, same lines.
  const joined = (count: number) => [line, ...words.slice(next, next + count)].filter(Boolean).join(" ");
  const fits = (count: number) => measure(joined(count)) <= maxWidth;
  const fittingRun = () => {
    const rest = words.length - next;
    const whole = joined(rest);
    const wholeWidth = measure(whole);
    if (wholeWidth <= maxWidth) return rest;
    if (rest === 1) return 0;
    const share = (whole.length * maxWidth) / wholeWidth;
    let count = 1;
    while (count < rest - 1 && joined(count + 1).length <= share) count++;
    if (fits(count)) {
      while (count + 1 < rest && fits(count + 1)) count++;
      return count;
    }
    while (--count > 0) if (fits(count)) return count;
    return 0;
  };
  while (next < words.length) {
    const count = fittingRun();
    if (count > 0) {
      line = joined(count);
      next += count;
      continue;
    }
    const word = words[next++]!;
    if (line) {
      lines.push(line);
      line = "";
      if (measure(word) <= maxWidth) {
        line = word;
        continue;
      }
    }
    for (const character of characters(word)) {
      // A character wider than the line still gets a line of its own.
      if (line && measure(line + character) > maxWidth) {
        lines.push(line);
        line = "";
      }
      line += character;
    }
  }
  lines.push(line);
  return lines;
}

const numberFormats = new Map<string, Intl.NumberFormat>();

function numberFormat(language: string): Intl.NumberFormat {
  const locale = localeOf(language);
  let format = numberFormats.get(locale);
  if (!format) {
    // "negative" keeps the minus off a value that rounds to zero.
    format = new Intl.NumberFormat(locale, { signDisplay: "negative" });
    numberFormats.set(locale, format);
  }
  return format;
}

/** The UI language's number format, at most three decimals: 1234.5 → "1.234,5" (vi), "1,234.5" (en). */
export function formatNumber(value: number | bigint, language: string = "vi"): string {
  return numberFormat(language).format(value);
}

/** Thousandths as a number of the UI language: 1500 → "1,5" (vi), "1.5" (en). */
export function formatMilli(milli: number, language: string = "vi"): string {
  return formatNumber(milli / 1000, language);
}

const entryFormats = new Map<string, Intl.NumberFormat>();

/** Thousandths as typed into a field: the UI language's decimal mark, no grouping (1500000 → "1500"). */
export function formatMilliEntry(milli: number, language: string = "vi"): string {
  const locale = localeOf(language);
  let format = entryFormats.get(locale);
  if (!format) {
    format = new Intl.NumberFormat(locale, { useGrouping: false, maximumFractionDigits: 3 });
    entryFormats.set(locale, format);
  }
  return format.format(milli / 1000);
}

/**
 * A number typed in the UI language's marks, rewritten with no grouping and "." as the point:
 * "1.600" and "1,5" in Vietnamese, "1,600" and "1.5" in English, give "1600" and "1.5". The other
 * language's point alone, where it cannot be grouping ("1.5" or "0.500" in Vietnamese), is taken as
 * the point.
 */
export function readNumberEntry(text: string, language: string = "vi"): string {
  const [group, point] = localeOf(language) === "vi-VN" ? [".", ","] : [",", "."];
  const typed = text.trim();
  const cut = typed.indexOf(point);
  const whole = cut < 0 ? typed : typed.slice(0, cut);
  const fraction = cut < 0 ? null : typed.slice(cut + 1);
  // No grouped number starts with a group of zeros: "0.500" in Vietnamese is half, not 500.
  const grouped = new RegExp(`^[1-9]\\d{0,2}(\\${group}\\d{3})+$`);
  if (grouped.test(whole)) return whole.split(group).join("") + (fraction === null ? "" : `.${fraction}`);
  if (fraction !== null) return `${whole}.${fraction}`;
  return whole.split(group).length === 2 ? whole.replace(group, ".") : whole;
}

const dateFormats = new Map<string, Intl.DateTimeFormat>();

/** The engine's date format for the locale and options, made once; an unknown time zone throws RangeError. */
export function dateTimeFormat(locale: string, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = JSON.stringify([locale, options]);
  let format = dateFormats.get(key);
  if (!format) {
    format = new Intl.DateTimeFormat(locale, options);
    dateFormats.set(key, format);
  }
  return format;
}

/** The parts of a time in a format, by type: `{ day: "03", month: "01", … }`. */
export function dateParts(
  format: Intl.DateTimeFormat,
  time: Date | string | number,
): Partial<Record<Intl.DateTimeFormatPartTypes, string>> {
  return Object.fromEntries(format.formatToParts(new Date(time)).map((part) => [part.type, part.value]));
}

/** The store's zone when its settings name none. */
export const defaultTimeZone = "Asia/Ho_Chi_Minh";

const receiptTimeOptions = {
  day: "2-digit",
  month: "2-digit",
  year: "numeric",
  hour: "2-digit",
  minute: "2-digit",
  hourCycle: "h23",
} as const;

function receiptTimeFormat(timeZone: string): Intl.DateTimeFormat {
  try {
    return dateTimeFormat("en-GB", { ...receiptTimeOptions, timeZone });
  } catch {
    // A zone name the engine does not know prints in the store's usual zone.
    return dateTimeFormat("en-GB", { ...receiptTimeOptions, timeZone: defaultTimeZone });
  }
}

/** day/month/year hours:minutes on a 24-hour clock in the store's zone. */
export function formatReceiptDateTime(timeZone: string, time: string | Date): string {
  const parts = dateParts(receiptTimeFormat(timeZone), time);
  return `${parts.day}/${parts.month}/${parts.year} ${parts.hour}:${parts.minute}`;
}
