import { act, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setFieldValue, writeFieldValue } from "./fieldValue";

afterEach(() => {
  document.body.innerHTML = "";
});

/** A controlled field as a screen has one: its state shown beside it, a button that empties the state. */
function Field({
  initial,
  changes = [],
  focusEvents = [],
}: {
  initial: string;
  changes?: string[];
  focusEvents?: string[];
}) {
  const [text, setText] = useState(initial);
  return (
    <>
      <input
        aria-label="field"
        value={text}
        onChange={(e) => {
          changes.push(e.target.value);
          setText(e.target.value);
        }}
        onBlur={(e) => focusEvents.push(`blur ${e.target.value}`)}
        onFocus={() => focusEvents.push("focus")}
      />
      <output>{text}</output>
      <button type="button" onClick={() => setText("")}>
        clear
      </button>
    </>
  );
}

const field = () => screen.getByLabelText<HTMLInputElement>("field");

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
    const focusEvents: string[] = [];
    render(<Field initial="1" focusEvents={focusEvents} />);
    const qty = field();
    qty.focus();
    focusEvents.length = 0;
    qty.addEventListener("blur", () => focusEvents.push("native blur"));
    setFieldValue(qty, "3");
    expect(focusEvents).toEqual([]);
    expect(qty.value).toBe("3");
    expect(document.activeElement).toBe(qty);
    qty.blur();
    expect(focusEvents.sort()).toEqual(["blur 3", "native blur"]);
  });

  it("leaves a controlled field seeing the next key typed after the page emptied it", () => {
    const changes: string[] = [];
    const { getByText } = render(<Field initial="" changes={changes} />);
    const box = field();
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
    const { getByRole } = render(<Field initial="89" />);
    const box = field();
    box.focus();
    setFieldValue(box, "");
    expect(getByRole("status").textContent).toBe("");
    expect(box.value).toBe("");
    expect(document.activeElement).toBe(box);
  });
});
