import { useLayoutEffect, useRef } from "react";
import { createPortal } from "react-dom";

const gapPx = 8;

/**
 * Puts the line beside the open dialog, on its veil: above it when there is room there, else the
 * dialog moves down by the line's height (a tall one scrolls inside, its actions still at its foot),
 * so the line covers none of the dialog. Gives back what it changed.
 */
function placeBesideDialog(note: HTMLElement): () => void {
  const dialog = Array.from(note.ownerDocument.querySelectorAll<HTMLDialogElement>("dialog[open]")).at(-1);
  const height = note.getBoundingClientRect().height;
  if (!dialog) {
    note.style.top = `${gapPx}px`;
    return () => undefined;
  }
  const above = dialog.getBoundingClientRect().top;
  if (above >= height + 2 * gapPx) {
    note.style.top = `${Math.round((above - height) / 2)}px`;
    return () => undefined;
  }
  const room = Math.ceil(height + 2 * gapPx);
  const view = note.ownerDocument.defaultView;
  const ownMax = view ? Number.parseFloat(view.getComputedStyle(dialog).maxHeight) : Number.NaN;
  const fits = (view?.innerHeight ?? 0) - room - gapPx;
  const before = { top: dialog.style.top, maxHeight: dialog.style.maxHeight };
  dialog.style.top = `${room}px`;
  dialog.style.maxHeight = `${Number.isFinite(ownMax) ? Math.min(ownMax, fits) : fits}px`;
  note.style.top = `${gapPx}px`;
  return () => {
    dialog.style.top = before.top;
    dialog.style.maxHeight = before.maxHeight;
  };
}

/** The line that says a scan was not used because a dialog is open, where the cashier looks. */
export function ScanRefusedNotice({ text, className }: { text: string; className: string }) {
  const ref = useRef<HTMLParagraphElement>(null);
  useLayoutEffect(() => {
    const note = ref.current;
    return note ? placeBesideDialog(note) : undefined;
  }, [text]);
  return createPortal(
    <p ref={ref} className={className} role="status" aria-live="polite">
      {text}
    </p>,
    document.body,
  );
}
