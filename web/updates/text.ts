import { dateTimeFormat, hasText, localeOf, type StringKey } from "../strings";

/** The text of an update failure code, else the general one. */
export function updateErrorKey(code: string): StringKey {
  const key = `update.errors.${code}`;
  return (hasText(key) ? key : "update.errors.other") as StringKey;
}

/** Two-digit hours and minutes in the UI language. */
export function checkTimeText(at: number, language: string): string {
  return dateTimeFormat(localeOf(language), { hour: "2-digit", minute: "2-digit" }).format(new Date(at));
}

const mebibyte = 1_048_576;

export function megabytesText(bytes: number, language: string): string {
  return new Intl.NumberFormat(localeOf(language), { minimumFractionDigits: 1, maximumFractionDigits: 1 }).format(
    bytes / mebibyte,
  );
}

/** The bar's fill in percent, or null for a download of unknown size. */
export function progressPercent(
  progress:
    { phase: "preparing" } | { phase: "install" } | { phase: "download"; downloaded: number; total: number | null },
): number | null {
  if (progress.phase === "preparing") return 0;
  if (progress.phase === "install") return 100;
  if (!progress.total) return null;
  return Math.min(100, Math.floor((progress.downloaded * 100) / progress.total));
}

/** "37% · 12.3 / 33.0 MB", or "12.3 MB" without a total. */
export function downloadLine(downloaded: number, total: number | null, language: string): string {
  const received = megabytesText(downloaded, language);
  if (!total) return `${received} MB`;
  const percent = Math.min(100, Math.floor((downloaded * 100) / total));
  return `${percent}% · ${received} / ${megabytesText(total, language)} MB`;
}
