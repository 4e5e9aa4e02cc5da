import type { MouseEvent } from "react";

/**
 * A press into a field that does not have the focus, or whose whole text is selected (as the page
 * leaves it after filling it), selects its whole text, as the keyboard's way in does, so what is
 * typed next replaces it; the press would otherwise leave the caret where it fell. A press into the
 * field being edited places the caret as usual.
 */
export function selectWholeOnPress(event: MouseEvent<HTMLInputElement>) {
  const field = event.currentTarget;
  const whole = field.value !== "" && field.selectionStart === 0 && field.selectionEnd === field.value.length;
  if (event.button !== 0 || (field.ownerDocument.activeElement === field && !whole)) return;
  event.preventDefault();
  field.focus();
  field.select();
}
