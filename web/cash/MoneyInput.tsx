import type { ChangeEvent, InputHTMLAttributes } from "react";
import { useLanguage } from "../strings";
import { groupDigits } from "./moneyEntry";

export type MoneyInputProps = Omit<InputHTMLAttributes<HTMLInputElement>, "value"> & {
  value: string | number;
};

/** Where the caret goes after `digits` digits of `text`. */
function positionAfterDigits(text: string, digits: number): number {
  if (digits <= 0) return 0;
  let seen = 0;
  for (let i = 0; i < text.length; i++) {
    if (/\d/.test(text[i]!) && ++seen === digits) return i + 1;
  }
  return text.length;
}

/** A text field for whole đồng that groups the digits as they are typed. */
export function MoneyInput({ value, onChange, autoComplete = "off", ...rest }: MoneyInputProps) {
  const language = useLanguage();
  const text = String(value);
  const shown = /^\d+$/.test(text) ? groupDigits(text, language) : text;

  function change(event: ChangeEvent<HTMLInputElement>) {
    const field = event.target;
    const typed = field.value;
    const grouped = groupDigits(typed, language);
    if (grouped !== typed) {
      const caret = field.selectionStart ?? typed.length;
      const typedDigits = typed.replace(/\D/g, "").length;
      const keptDigits = grouped.replace(/\D/g, "").length;
      // Leading zeros that were dropped sat before the caret.
      const before = typed.slice(0, caret).replace(/\D/g, "").length - (typedDigits - keptDigits);
      field.value = grouped;
      const at = positionAfterDigits(grouped, before);
      field.setSelectionRange(at, at);
    }
    onChange?.(event);
  }

  return (
    <input {...rest} type="text" inputMode="numeric" autoComplete={autoComplete} value={shown} onChange={change} />
  );
}
