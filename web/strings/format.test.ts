import { describe, expect, it } from "vitest";
import {
  amountSeparator,
  dateParts,
  dateTimeFormat,
  formatAmount,
  formatMilli,
  formatMilliEntry,
  formatNumber,
  formatPoints,
  quantityText,
  readNumberEntry,
  wrapWords,
} from "./format";

describe("formatAmount", () => {
  it.each<[number | bigint, string]>([
    [2345678, "2.345.678"],
    [500, "500"],
    [-25000, "-25.000"],
    [0, "0"],
    [2.5, "3"],
    [999.5, "1.000"],
    [-0.4, "0"],
    [-0.5, "0"],
    [-0, "0"],
    [-1.5, "-1"],
    [-999.6, "-1.000"],
    [1e21, "1.000.000.000.000.000.000.000"],
    [12345678901234567890n, "12.345.678.901.234.567.890"],
    [-1000n, "-1.000"],
  ])("%s gives %s", (value, expected) => {
    expect(formatAmount(value)).toBe(expected);
  });

  it.each([Number.NaN, Number.POSITIVE_INFINITY])("refuses %s", (value) => {
    expect(() => formatAmount(value)).toThrow(RangeError);
  });
});

describe("formatPoints", () => {
  it.each([
    [1240, "1.240"],
    [1234.5, "1.234,5"],
    [0.256, "0,26"],
    [1000000, "1.000.000"],
    [2.004, "2"],
    [1.005, "1,01"],
    [25.5, "25,5"],
    [0.1, "0,1"],
    [-3.25, "-3,25"],
    [-0.004, "0"],
    [1e-7, "0"],
  ])("%s gives %s", (value, expected) => {
    expect(formatPoints(value)).toBe(expected);
  });
});

describe("wrapWords", () => {
  const length = (text: string) => text.length;

  it.each<[string, string, number, string[]]>([
    ["an empty text", "", 10, [""]],
    ["blanks only", "  \n\t ", 10, [""]],
    [
      "a 40-character word in width 10",
      "x".repeat(40),
      10,
      ["x".repeat(10), "x".repeat(10), "x".repeat(10), "x".repeat(10)],
    ],
    ["words joined while they fit", "Cà phê sữa đá  ngon", 12, ["Cà phê sữa", "đá ngon"]],
    ["a long word after a short one", "ab cdefghijkl", 5, ["ab", "cdefg", "hijkl"]],
    ["the rest of a broken word taking the next word", "abcdefg hi", 5, ["abcde", "fg hi"]],
    ["a word exactly the width", "abcde fghij", 5, ["abcde", "fghij"]],
  ])("%s", (_, text, width, expected) => {
    expect(wrapWords(text, width, length)).toEqual(expected);
  });

  it("gives a character wider than the line a line of its own", () => {
    const wide = (text: string) => [...text].reduce((sum, c) => sum + (c === "W" ? 20 : 1), 0);
    expect(wrapWords("aWb", 10, wide)).toEqual(["a", "W", "b"]);
  });

  it("breaks where joining word after word would, with fewer measures", () => {
    // One word at a time, as a reader would wrap them.
    const plain = (text: string, width: number, measure: (text: string) => number) => {
      const lines: string[] = [];
      let line = "";
      for (const word of text.split(/\s+/).filter(Boolean)) {
        const joined = line ? `${line} ${word}` : word;
        if (measure(joined) <= width) line = joined;
        else if (measure(word) <= width) {
          if (line) lines.push(line);
          line = word;
        } else {
          if (line) lines.push(line);
          line = "";
          for (const character of word) {
            if (line && measure(line + character) > width) {
              lines.push(line);
              line = "";
            }
            line += character;
          }
        }
      }
      lines.push(line);
      return lines;
    };
    // Letters of uneven widths, a narrow space and a pair that kerns: still wider with every word.
    const measure = (text: string) =>
      [...text].reduce((sum, c) => sum + (c === " " ? 3 : c === "W" ? 19 : 5 + (c.charCodeAt(0) % 7)), 0) -
      2 * (text.match(/AV/g)?.length ?? 0);
    let seed = 11;
    const random = (n: number) => (seed = (seed * 48271) % 2147483647) % n;
    let calls = 0;
    let plainCalls = 0;
    const counted = (into: "ours" | "plain") => (part: string) => {
      if (into === "ours") calls++;
      else plainCalls++;
      return measure(part);
    };
    for (let run = 0; run < 400; run++) {
      const words = Array.from({ length: 1 + random(14) }, () =>
        Array.from({ length: 1 + random(9) }, () => "aAVWiđữ"[random(7)]).join(""),
      );
      const text = words.join(random(5) === 0 ? "  " : " ");
      const width = 20 + random(380);
      expect(wrapWords(text, width, counted("ours")), `${text} in ${width}`).toEqual(
        plain(text, width, counted("plain")),
      );
    }
    expect(calls).toBeLessThan(plainCalls * 1.3);
    // A product name over two lines of a receipt, the common case.
    calls = plainCalls = 0;
    const name = "Mặt hàng số 12 — Sữa tươi Đà Lạt hộp 180ml loại có đường";
    expect(wrapWords(name, 250, counted("ours"))).toEqual(plain(name, 250, counted("plain")));
    expect(calls).toBeLessThanOrEqual(plainCalls / 2);
  });

  it("never splits a letter from its accent", () => {
    const decomposed = "Việt".normalize("NFD");
    const lines = wrapWords(decomposed, 1, (text) => [...new Intl.Segmenter().segment(text)].length);
    expect(lines.map((line) => line.normalize("NFC"))).toEqual(["V", "i", "ệ", "t"]);
  });
});

describe("formatNumber and formatMilli", () => {
  it.each<[number, "vi" | "en" | undefined, string]>([
    [1234.5, "vi", "1.234,5"],
    [1234.5, "en", "1,234.5"],
    [1234.5, undefined, "1.234,5"],
    [0.12345, "en", "0.123"],
    [-0.0001, "vi", "0"],
    [1000000, "vi", "1.000.000"],
  ])("formatNumber(%s, %s) gives %s", (value, language, expected) => {
    expect(formatNumber(value, language)).toBe(expected);
  });

  it.each<[number, "vi" | "en" | undefined, string]>([
    [1500, "vi", "1,5"],
    [1500, "en", "1.5"],
    [425, undefined, "0,425"],
    [2000, "en", "2"],
    [1234567, "vi", "1.234,567"],
    [-250, "en", "-0.25"],
  ])("formatMilli(%s, %s) gives %s", (value, language, expected) => {
    expect(formatMilli(value, language)).toBe(expected);
  });
});

describe("quantities as typed", () => {
  it.each<[number, "vi" | "en", string]>([
    [1_500_000, "vi", "1500"],
    [1_600_000, "en", "1600"],
    [1500, "vi", "1,5"],
    [1500, "en", "1.5"],
    [1_234_567, "vi", "1234,567"],
  ])("formatMilliEntry(%s, %s) gives %s", (value, language, expected) => {
    expect(formatMilliEntry(value, language)).toBe(expected);
  });

  // What is typed, in which language, and the number read from it.
  it.each<[string, "vi" | "en", string]>([
    ["1.600", "vi", "1600"],
    ["1,600", "en", "1600"],
    ["1,5", "vi", "1.5"],
    ["1.5", "en", "1.5"],
    ["1.600,25", "vi", "1600.25"],
    ["1,600.25", "en", "1600.25"],
    ["1.234.567", "vi", "1234567"],
    [" 1600 ", "vi", "1600"],
    ["1.5", "vi", "1.5"],
    ["1,5", "en", "1.5"],
    ["1.2345", "vi", "1.2345"],
    ["12.34.5", "vi", "12.34.5"],
    ["1,5,0", "vi", "1.5,0"],
  ])("readNumberEntry(%j, %s) gives %j", (text, language, expected) => {
    expect(readNumberEntry(text, language)).toBe(expected);
  });

  // A weight typed with the other language's point: no grouped number starts with a group of 0.
  it.each<[string, "vi" | "en", string]>([
    ["0.500", "vi", "0.500"],
    ["0.250", "vi", "0.250"],
    ["0.001", "vi", "0.001"],
    ["00.500", "vi", "00.500"],
    ["0,500", "en", "0.500"],
    ["0,250", "en", "0.250"],
    ["0,001", "en", "0.001"],
    ["0,500", "vi", "0.500"],
    ["0.500", "en", "0.500"],
    ["0.500.000", "vi", "0.500.000"],
    ["0,500,000", "en", "0,500,000"],
    ["10.500", "vi", "10500"],
    ["100,500", "en", "100500"],
  ])("readNumberEntry(%j, %s) reads %j, not thousands", (text, language, expected) => {
    expect(readNumberEntry(text, language)).toBe(expected);
  });
});

describe("amounts beside a field of the UI language", () => {
  it.each([
    ["vi", -300000, "-300.000"],
    ["en", -300000, "-300,000"],
    ["en", 2500000n, "2,500,000"],
    ["vi-VN", 999, "999"],
  ] as const)("%s writes %s as %s", (language, value, text) => {
    expect(formatAmount(value, amountSeparator(language))).toBe(text);
  });
});

describe("quantityText", () => {
  it.each<[number | bigint, "." | ",", string]>([
    [850, ",", "0,85"],
    [850, ".", "0.85"],
    [-2500, ",", "-2,5"],
    [-0, ",", "0"],
    [12.9, ".", "0.012"],
    [9007199254740993001n, ".", "9007199254740993.001"],
  ])("%s thousandths with %j is %s", (milli, mark, text) => {
    expect(quantityText(milli, mark)).toBe(text);
  });
});

describe("dateTimeFormat", () => {
  it("makes each format once and reads a time's parts in its zone", () => {
    const options = { timeZone: "Asia/Ho_Chi_Minh", year: "2-digit", month: "2-digit", day: "2-digit" } as const;
    const format = dateTimeFormat("en-GB", options);
    expect(dateTimeFormat("en-GB", { ...options })).toBe(format);
    expect(dateTimeFormat("vi-VN", options)).not.toBe(format);
    expect(dateParts(format, "2026-01-02T17:05:00.000Z")).toMatchObject({ year: "26", month: "01", day: "03" });
  });

  it("refuses a zone the engine does not know", () => {
    expect(() => dateTimeFormat("en-GB", { timeZone: "Not/AZone" })).toThrow(RangeError);
  });
});
