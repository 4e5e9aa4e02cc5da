import type { Language } from "./table";

export const languages: readonly Language[] = ["vi", "en"];

export const languageStorageKey = "quillmere.pos.language";

function isLanguage(value: unknown): value is Language {
  return value === "vi" || value === "en";
}

/** The stored UI language; Vietnamese when none (or anything else) is stored. */
export function readStoredLanguage(): Language {
  try {
    const stored = globalThis.localStorage?.getItem(languageStorageKey);
    return isLanguage(stored) ? stored : "vi";
  } catch {
    return "vi";
  }
}

export function storeLanguage(language: Language): void {
  try {
    globalThis.localStorage?.setItem(languageStorageKey, language);
  } catch {
    // A full or blocked storage only costs the choice at the next start.
  }
}

export function otherLanguage(language: string): Language {
  return language === "vi" ? "en" : "vi";
}
