import { act, render } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setFieldValue, writeFieldValue } from "./fieldValue";

afterEach(() => {
  document.body.innerHTML = "";
});

describe("writing a field's value from code", () => {
  it("keeps the focus on a focused field and leaves the caret at the end", () => {
    document.body.innerHTML = '<input id="f" value="8934">';
    const field = document.getElementById("f") as HTMLInputElement;
    field.focus();
    field.setSelectionRange(0, 0);
    writeFieldValue(field, "ab");
    expect(field.value).toBe("ab");
    expect(document.activeElement).toBe(field);
    expect([field.selectionStart, field.selectionEnd]).toEqual([2, 2]);
  });

  it("leaves an unfocused field unfocused, and does nothing when the value is already there", () => {
    document.body.innerHTML = '<input id="f" value="x"><button id="b">b</button>';
    const field = document.getElementById("f") as HTMLInputElement;
    const button = document.getElementById("b") as HTMLButtonElement;
    button.focus();
    writeFieldValue(field, "y");
    expect(field.value).toBe("y");
    expect(document.activeElement).toBe(button);

    field.focus();
    const blur = vi.fn();
    field.addEventListener("blur", blur);
    writeFieldValue(field, "y");
    expect(blur).not.toHaveBeenCalled();
  });

  it("hides the focus stepping out and back from the page's handlers", () => {
    const seen: string[] = [];
    function Qty() {
      const [text, setText] = useState("1");
      return (
        <input
          aria-label="qty"
          value={text}
          onChange={(e) => setText(e.target.value)}
          onBlur={(e) => seen.push(`blur ${e.target.value}`)}
          onFocus={() => seen.push("focus")}
        />
      );
    }
    const { getByLabelText } = render(<Qty />);
    const qty = getByLabelText("qty") as HTMLInputElement;
    qty.focus();
    seen.length = 0;
    qty.addEventListener("blur", () => seen.push("native blur"));
    setFieldValue(qty, "3");
    expect(seen).toEqual([]);
    expect(qty.value).toBe("3");
    expect(document.activeElement).toBe(qty);
    qty.blur();
    expect(seen.sort()).toEqual(["blur 3", "native blur"]);
  });

  it("leaves a controlled field seeing the next key typed after the page emptied it", () => {
    const changes: string[] = [];
    function Box() {
      const [text, setText] = useState("");
      return (
        <>
          <input
            aria-label="box"
            value={text}
            onChange={(e) => {
              changes.push(e.target.value);
              setText(e.target.value);
            }}
          />
          <button type="button" onClick={() => setText("")}>
            clear
          </button>
        </>
      );
    }
    const { getByLabelText, getByText } = render(<Box />);
    const box = getByLabelText("box") as HTMLInputElement;
    const typeKey = (value: string) => setFieldValue(box, value);
    box.focus();
    typeKey("s");
    act(() => {
      writeFieldValue(box, "");
      getByText("clear").click();
    });
    box.focus();
    typeKey("s");
    expect(changes).toEqual(["s", "s"]);
    expect(box.value).toBe("s");
  });

  it("reaches a controlled field's state through the input event", () => {
    let shown = "";
    function Box() {
      const [text, setText] = useState("89");
      shown = text;
      return <input aria-label="box" value={text} onChange={(e) => setText(e.target.value)} />;
    }
    const { getByLabelText } = render(<Box />);
    const box = getByLabelText("box") as HTMLInputElement;
    box.focus();
    setFieldValue(box, "");
    expect(shown).toBe("");
    expect(box.value).toBe("");
    expect(document.activeElement).toBe(box);
  });
});
