// In this web view, writing the value of the focused text field from code takes the text under its
// caret away, and the engine then repaints the whole window (~20 ms of software painting here);
// written while the field is unfocused, only the field is repainted. So a write from code steps
// the focus out and back, with the caret at the end as after any write.

type TextField = HTMLInputElement | HTMLTextAreaElement;

function nativeSetter(field: TextField): ((this: TextField, value: string) => void) | undefined {
  const view = field.ownerDocument.defaultView;
  const proto = field.tagName === "TEXTAREA" ? view?.HTMLTextAreaElement.prototype : view?.HTMLInputElement.prototype;
  return proto && Object.getOwnPropertyDescriptor(proto, "value")?.set;
}

function writeUnfocused(field: TextField, value: string, write: () => void): void {
  if (field.ownerDocument.activeElement !== field) {
    write();
    return;
  }
  // The page never sees the focus step out and back: a blur handler (a field that commits its
  // entry on blur) would take the old value for the person's own.
  const view = field.ownerDocument.defaultView;
  const hide = (event: Event) => event.stopImmediatePropagation();
  const focusEvents = ["blur", "focusout", "focus", "focusin"] as const;
  for (const type of focusEvents) view?.addEventListener(type, hide, true);
  try {
    field.blur();
    write();
    field.setSelectionRange(value.length, value.length);
    field.focus({ preventScroll: true });
  } finally {
    for (const type of focusEvents) view?.removeEventListener(type, hide, true);
  }
}

/**
 * Writes `value` as the page's own change, ahead of a controlled field's framework writing the
 * same: the framework's record of the field's value follows, so no change event comes of it.
 */
export function writeFieldValue(field: TextField, value: string): void {
  if (field.value === value) return;
  writeUnfocused(field, value, () => {
    field.value = value;
  });
}

/** A text field's selection, as `selectionStart`, `selectionEnd` and `selectionDirection` give it. */
export interface FieldSelection {
  start: number;
  end: number;
  direction: "forward" | "backward" | "none";
}

export function selectionOf(field: TextField): FieldSelection | null {
  if (field.selectionStart === null || field.selectionEnd === null) return null;
  return { start: field.selectionStart, end: field.selectionEnd, direction: field.selectionDirection ?? "none" };
}

/**
 * Sets the value the way typing does, so a controlled field's framework sees it changed; with a
 * selection, the field is left with that selection (a value put back with what was selected in it).
 */
export function setFieldValue(field: TextField, value: string, selection?: FieldSelection | null): void {
  const setter = nativeSetter(field);
  writeUnfocused(field, value, () => (setter ? setter.call(field, value) : (field.value = value)));
  field.dispatchEvent(new Event("input", { bubbles: true }));
  if (selection && field.value === value) field.setSelectionRange(selection.start, selection.end, selection.direction);
}
