import { useSyncExternalStore } from "react";
import { en } from "./en";
import { readStoredLanguage, storeLanguage } from "./language";
import { Translator } from "./lookup";
import type { Language, StringKey, StringValues } from "./table";
import { vi } from "./vi";

export { languages, languageStorageKey, otherLanguage, readStoredLanguage, storeLanguage } from "./language";
export {
  amountSeparator,
  amountsIn,
  dateParts,
  dateTimeFormat,
  defaultTimeZone,
  formatAmount,
  formatReceiptDateTime,
  formatMilli,
  formatMilliEntry,
  formatNumber,
  formatPoints,
  formatQuantityText,
  groupThousands,
  localeOf,
  moneyText,
  readNumberEntry,
  quantityText,
  wrapWords,
} from "./format";
export { Translator } from "./lookup";

/** Both languages' tables. */
export const stringTables = { vi, en };
export type { Language, StringKey, StringTable, StringValues } from "./table";

export const i18n = new Translator(stringTables, typeof window === "undefined" ? "vi" : readStoredLanguage(), "en");

function markDocumentLanguage(language: Language): void {
  if (typeof document !== "undefined") document.documentElement.lang = language;
}
markDocumentLanguage(i18n.language);
i18n.on("languageChanged", markDocumentLanguage);

export function t(key: StringKey, values?: StringValues): string {
  return i18n.t(key, values);
}

/** Whether `key` names a text (in the current or the fallback language). */
export function hasText(key: string): boolean {
  return i18n.has(key);
}

/** Switches every mounted screen to the language and keeps the choice. */
export function setLanguage(language: Language): void {
  i18n.changeLanguage(language);
  storeLanguage(language);
}

const subscribe = (onChange: () => void) => i18n.on("languageChanged", onChange);
const currentLanguage = () => i18n.language;

/** The current language; the calling component re-renders on every switch. */
export function useLanguage(): Language {
  return useSyncExternalStore(subscribe, currentLanguage, currentLanguage);
}

/** `t` for components: re-renders them when the language changes. */
export function useT(): typeof t {
  useLanguage();
  return t;
}
