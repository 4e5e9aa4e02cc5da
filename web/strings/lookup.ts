import type { Language, StringKey, StringTable, StringValues } from "./table";

type Listener = (language: Language) => void;

function textAt(table: StringTable, key: string): string | undefined {
  let node: unknown = table;
  for (const part of key.split(".")) {
    if (node === null || typeof node !== "object" || !Object.hasOwn(node, part)) return undefined;
    node = (node as Record<string, unknown>)[part];
  }
  return typeof node === "string" ? node : undefined;
}

// Values go in as they are: screens render texts as text, never as markup.
function fill(text: string, values: StringValues | undefined): string {
  if (!values) return text;
  return text.replace(/\{\{(\w+)\}\}/g, (placeholder, name: string) =>
    Object.hasOwn(values, name) ? String(values[name]) : placeholder,
  );
}

/**
 * The translation instance: a dotted-key lookup over one table per language,
 * falling back to another language, then to the key itself.
 */
export class Translator {
  #tables: Readonly<Record<Language, StringTable>>;
  #fallback: Language;
  #language: Language;
  #listeners = new Set<Listener>();

  constructor(tables: Readonly<Record<Language, StringTable>>, language: Language, fallback: Language) {
    this.#tables = tables;
    this.#language = language;
    this.#fallback = fallback;
  }

  get language(): Language {
    return this.#language;
  }

  t(key: StringKey, values?: StringValues): string {
    const count = values?.count;
    for (const language of new Set([this.#language, this.#fallback])) {
      const table = this.#tables[language];
      const candidates =
        typeof count === "number"
          ? [`${key}_${new Intl.PluralRules(language).select(count)}`, `${key}_other`, key]
          : [key];
      for (const candidate of candidates) {
        const text = textAt(table, candidate);
        if (text !== undefined) return fill(text, values);
      }
    }
    return key;
  }

  /** Whether a text exists under `key` in the current or the fallback language. */
  has(key: string): boolean {
    return (
      textAt(this.#tables[this.#language], key) !== undefined || textAt(this.#tables[this.#fallback], key) !== undefined
    );
  }

  changeLanguage(language: Language): void {
    if (language === this.#language) return;
    this.#language = language;
    for (const listener of [...this.#listeners]) listener(language);
  }

  /** Subscribes to "languageChanged"; returns the function that ends it. */
  on(_event: "languageChanged", listener: Listener): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }
}
