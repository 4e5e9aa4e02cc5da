import type { MouseEvent } from "react";

/**
 * A press into a field that does not have the focus selects its whole text, as the keyboard's way in
 * does, so what is typed next replaces it; the press would otherwise leave the caret where it fell.
 * A press into the field being edited places the caret as usual.
 */
export function selectWholeOnPress(event: MouseEvent<HTMLInputElement>) {
  const field = event.currentTarget;
  if (event.button !== 0 || field.ownerDocument.activeElement === field) return;
  event.preventDefault();
  field.focus();
  field.select();
}
