import { describe, expect, it } from "vitest";
import { dayPlaceholder, dayText, typedDay } from "./entry";

describe("a day typed in the screen's language", () => {
  it.each([
    ["vi", "29/02/2028", "2028-02-29"],
    ["en", "29/02/2028", "2028-02-29"],
    ["vi", "1.2.2027", "2027-02-01"],
    ["en", " 3-11-2026 ", "2026-11-03"],
    // The calendar check comes after: a day that does not exist is still read as typed.
    ["vi", "30/02/2025", "2025-02-30"],
    ["vi", "", ""],
    ["vi", "12/05", "12/05"],
    ["vi", "12/05/27", "12/05/27"],
    ["en", "2027-05-12", "2027-05-12"],
  ])("%s: %j reads as %j", (language, text, iso) => {
    expect(typedDay(text, language)).toBe(iso);
  });

  it.each(["vi", "en"])("%s shows day, month and year", (language) => {
    expect(dayPlaceholder(language)).toBe("dd/mm/yyyy");
    expect(dayText("2028-02-29", language)).toBe("29/02/2028");
    expect(dayText("12/0", language)).toBe("12/0");
  });
});
