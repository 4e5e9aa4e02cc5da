import { createPortal } from "react-dom";

/**
 * The line that says a scan was not used because a dialog is open, where the cashier looks: in the
 * veil's top strip, which every dialog leaves free, so it moves and covers nothing.
 */
export function ScanRefusedNotice({ text, className }: { text: string; className: string }) {
  return createPortal(
    <p className={className} role="status" aria-live="polite" title={text}>
      {text}
    </p>,
    document.body,
  );
}
