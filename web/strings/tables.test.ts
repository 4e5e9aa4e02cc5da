import { describe, expect, it } from "vitest";
import { en } from "./en";
import { i18n, type StringTable } from "./index";
import { vi } from "./vi";

const groupSizes: [keyof StringTable, number][] = [
  ["app", 2],
  ["language", 4],
  ["status", 12],
  ["shortcuts", 9],
  ["home", 11],
  ["about", 7],
  ["startup", 2],
  ["error", 4],
  ["fatal", 18],
  ["env", 1],
  ["device", 5],
  ["pairing", 28],
  ["unpair", 12],
  ["deviceCard", 5],
  ["firstDownload", 29],
  ["login", 22],
  ["warnings", 6],
  ["sync", 218],
  ["nav", 9],
  ["orders", 123],
  ["sale", 222],
  ["cash", 98],
  ["hardware", 280],
  ["printJobs", 5],
  ["customer", 120],
  ["approval", 16],
  ["inventory", 193],
  ["display", 24],
  ["labels", 35],
  ["update", 36],
];

const tables = { vi, en };

function texts(node: unknown, prefix: string): [string, string][] {
  return Object.entries(node as Record<string, unknown>).flatMap(([name, value]) =>
    typeof value === "string" ? [[prefix + name, value]] : texts(value, `${prefix}${name}.`),
  );
}

const all = (language: keyof typeof tables) => texts(tables[language], "");
const names = (text: string) => [...text.matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]).sort();

describe("string tables", () => {
  it.each(["vi", "en"] as const)("%s holds the 30 groups in order, 1,556 keys in all", (language) => {
    expect(Object.keys(tables[language])).toEqual(groupSizes.map(([group]) => group));
    expect(all(language)).toHaveLength(1556);
  });

  it.each(groupSizes)("%s has %i keys, the same in both languages and with the same placeholders", (group, size) => {
    const viTexts = new Map(texts(vi[group], `${group}.`));
    const enTexts = texts(en[group], `${group}.`);
    expect(enTexts).toHaveLength(size);
    expect([...viTexts.keys()]).toEqual(enTexts.map(([key]) => key));
    for (const [key, text] of enTexts) expect([key, names(viTexts.get(key)!)]).toEqual([key, names(text)]);
  });

  it("has exactly one plural pair", () => {
    const plural = all("en").filter(([key]) => /_(one|other)$/.test(key));
    expect(plural.map(([key]) => key)).toEqual(["orders.itemCount_one", "orders.itemCount_other"]);
  });

  it.each(["vi", "en"] as const)("%s texts are plain, trimmed text that names no Windows part", (language) => {
    for (const [key, text] of all(language)) {
      expect([key, text]).toEqual([key, text.trim()]);
      expect(text, key).not.toBe("");
      expect(text, key).not.toMatch(/<\/?[a-z][^>]*>/i);
      expect(text, key).not.toMatch(/Windows|Credential Manager/);
    }
  });

  it.each<[string, "vi" | "en", Record<string, string | number> | undefined, string]>([
    ["error.title", "en", undefined, "Something went wrong"],
    ["error.title", "vi", undefined, "Đã xảy ra lỗi"],
    ["app.tagline", "en", undefined, "A checkout that keeps selling when the Internet is down"],
    ["app.tagline", "vi", undefined, "Máy bán hàng hoạt động cả khi mất mạng"],
    ["orders.itemCount", "en", { count: 1 }, "1 item"],
    ["orders.itemCount", "en", { count: 4 }, "4 items"],
    ["orders.itemCount", "vi", { count: 1 }, "1 mặt hàng"],
    ["sale.checkout.errors.NOT_PAID", "vi", undefined, "Chưa thu đủ tiền."],
    ["fatal.code", "en", { code: "DB_SQL" }, "Error code: DB_SQL"],
    ["pairing.errors.locked", "vi", { minutes: 5 }, "Nhập sai quá nhiều lần. Hãy đợi khoảng 5 phút rồi thử lại."],
    [
      "hardware.status.PAPER_OUT",
      "en",
      undefined,
      "The printer is out of paper or jammed. Open it and check the roll.",
    ],
    ["printJobs.UNSUPPORTED", "vi", undefined, "Quầy này chưa in được loại lệnh này."],
    ["sync.error.other", "en", { code: "x.y" }, "Reason: x.y"],
    ["display.vfd.thanks", "vi", undefined, "CAM ON QUY KHACH"],
  ])("%s in %s reads as the system's text", (key, language, values, expected) => {
    const before = i18n.language;
    i18n.changeLanguage(language);
    try {
      expect(i18n.t(key as Parameters<typeof i18n.t>[0], values)).toBe(expected);
    } finally {
      i18n.changeLanguage(before);
    }
  });
});
