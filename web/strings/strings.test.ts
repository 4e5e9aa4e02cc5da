import { afterEach, describe, expect, it } from "vitest";
import { en } from "./en";
import {
  i18n,
  languageStorageKey,
  otherLanguage,
  readStoredLanguage,
  setLanguage,
  Translator,
  type StringKey,
  type StringTable,
} from "./index";
import { vi } from "./vi";

const tables = {
  en: {
    orders: { itemCount_one: "{{count}} item", itemCount_other: "{{count}} items", only: "English only" },
    sale: { done: "Sale {{orderNo}} saved", change: "Change {{amount}} for {{name}}" },
  },
  vi: {
    orders: { itemCount_other: "{{count}} mặt hàng" },
    sale: { done: "Đã lưu đơn {{orderNo}}", change: "Thối {{amount}} cho {{name}}" },
  },
} as unknown as Record<"vi" | "en", StringTable>;

const key = (k: string) => k as StringKey;

describe("lookup", () => {
  it.each<[string, "vi" | "en", string, Record<string, string | number> | undefined, string]>([
    ["fills placeholders", "en", "sale.done", { orderNo: "HD-Q01-260102-000001" }, "Sale HD-Q01-260102-000001 saved"],
    [
      "puts values in as they are",
      "en",
      "sale.change",
      { amount: "<b>5.000</b>", name: "Tom & Jerry" },
      "Change <b>5.000</b> for Tom & Jerry",
    ],
    ["leaves a placeholder without a value", "en", "sale.change", { amount: "5.000" }, "Change 5.000 for {{name}}"],
    ["picks the one form", "en", "orders.itemCount", { count: 1 }, "1 item"],
    ["picks the other form", "en", "orders.itemCount", { count: 3 }, "3 items"],
    ["uses the other form in Vietnamese even for one", "vi", "orders.itemCount", { count: 1 }, "1 mặt hàng"],
    ["falls back to English", "vi", "orders.only", undefined, "English only"],
    ["gives the key when no table has it", "vi", "orders.nothing", undefined, "orders.nothing"],
    ["does not stop at a record", "en", "orders", undefined, "orders"],
  ])("%s", (_, language, k, values, expected) => {
    expect(new Translator(tables, language, "en").t(key(k), values)).toBe(expected);
  });

  it("tells listeners about a switch, once per change", () => {
    const translator = new Translator(tables, "vi", "en");
    const heard: string[] = [];
    const stop = translator.on("languageChanged", (language) => heard.push(language));
    translator.changeLanguage("en");
    translator.changeLanguage("en");
    stop();
    translator.changeLanguage("vi");
    expect(heard).toEqual(["en"]);
    expect(translator.t(key("sale.done"), { orderNo: "1" })).toBe("Đã lưu đơn 1");
  });
});

describe("language store", () => {
  afterEach(() => {
    setLanguage("vi");
    localStorage.clear();
  });

  it.each([
    [null, "vi"],
    ["en", "en"],
    ["vi", "vi"],
    ["EN", "vi"],
    ["fr", "vi"],
  ])("a stored %s starts in %s", (stored, expected) => {
    if (stored === null) localStorage.removeItem(languageStorageKey);
    else localStorage.setItem(languageStorageKey, stored);
    expect(readStoredLanguage()).toBe(expected);
  });

  it("switches the instance and the document, and keeps the choice", () => {
    setLanguage("en");
    expect(i18n.language).toBe("en");
    expect(i18n.t("error.retry")).toBe("Try again");
    expect(document.documentElement.lang).toBe("en");
    expect(localStorage.getItem(languageStorageKey)).toBe("en");
    setLanguage(otherLanguage(i18n.language));
    expect(i18n.t("error.retry")).toBe("Thử lại");
    expect(document.documentElement.lang).toBe("vi");
  });

  it("gives Vietnamese as the other language of anything but Vietnamese", () => {
    expect([otherLanguage("vi"), otherLanguage("en"), otherLanguage("fr")]).toEqual(["en", "vi", "vi"]);
  });
});

function leaves(node: unknown, prefix = ""): Map<string, string> {
  const found = new Map<string, string>();
  for (const [k, v] of Object.entries(node as Record<string, unknown>)) {
    if (typeof v === "string") found.set(prefix + k, v);
    else for (const [deep, text] of leaves(v, `${prefix}${k}.`)) found.set(deep, text);
  }
  return found;
}

const placeholders = (text: string) => [...text.matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]).sort();

describe("tables", () => {
  it("have the same keys, groups in the same order, and the same placeholders per key", () => {
    const viTexts = leaves(vi);
    const enTexts = leaves(en);
    expect([...viTexts.keys()].sort()).toEqual([...enTexts.keys()].sort());
    expect(Object.keys(vi)).toEqual(Object.keys(en));
    for (const [k, text] of enTexts) expect([k, placeholders(viTexts.get(k)!)]).toEqual([k, placeholders(text)]);
  });
});
