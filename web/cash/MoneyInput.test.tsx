import { render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { i18n } from "../strings";
import { MoneyInput } from "./MoneyInput";

const seen: string[] = [];

function Field({ initial, autoComplete }: { initial: string; autoComplete?: string }) {
  const [value, setValue] = useState(initial);
  return (
    <MoneyInput
      aria-label="amount"
      autoComplete={autoComplete}
      value={value}
      onChange={(e) => {
        seen.push(e.target.value);
        setValue(e.target.value);
      }}
    />
  );
}

// Types as a browser does: the new text with the caret where the key went in.
function typeInto(input: HTMLInputElement, text: string, caret: number) {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, text);
  input.setSelectionRange(caret, caret);
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

const field = () => screen.getByLabelText<HTMLInputElement>("amount");

afterEach(() => {
  seen.length = 0;
  i18n.changeLanguage("vi");
});

describe("MoneyInput", () => {
  it("regroups as digits are typed and keeps the caret after the same digits", () => {
    i18n.changeLanguage("vi");
    render(<Field initial="1.234" />);
    typeInto(field(), "1.2534", 4);
    expect(field().value).toBe("12.534");
    expect(field().selectionStart).toBe(4);
    typeInto(field(), "12.5340", 7);
    expect([field().value, field().selectionStart]).toEqual(["125.340", 7]);
    expect(seen).toEqual(["12.534", "125.340"]);
  });

  it("drops leading zeros and anything that is not a digit", () => {
    i18n.changeLanguage("vi");
    render(<Field initial="" />);
    typeInto(field(), "0012", 4);
    expect([field().value, field().selectionStart]).toEqual(["12", 2]);
    typeInto(field(), "12x", 3);
    expect([field().value, field().selectionStart]).toEqual(["12", 2]);
  });

  it("shows a value of plain digits grouped in the UI language, and any other value as it is", () => {
    i18n.changeLanguage("en");
    const { unmount } = render(<Field initial="2500000" />);
    expect(field().value).toBe("2,500,000");
    unmount();
    render(<Field initial="abc" />);
    expect(field().value).toBe("abc");
  });

  it("asks for the numeric keyboard and no auto-complete unless told otherwise", () => {
    const { unmount } = render(<Field initial="" />);
    expect([field().inputMode, field().getAttribute("autocomplete")]).toEqual(["numeric", "off"]);
    unmount();
    render(<Field initial="" autoComplete="transaction-amount" />);
    expect(field().getAttribute("autocomplete")).toBe("transaction-amount");
  });
});
