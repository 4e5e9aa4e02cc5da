import { type KeyboardEvent, type ReactNode, type SyntheticEvent, useLayoutEffect, useRef } from "react";
import "./dialog.css";

export interface DialogProps {
  /** The dialog's accessible name, usually its title. */
  label: string;
  /** Asked for by Escape (or the browser's own cancel); the owner unmounts the dialog. */
  onClose(): void;
  className?: string;
  children: ReactNode;
}

/**
 * A modal on the native `<dialog>`: `showModal()` keeps focus inside and blocks the page behind.
 * React's `autoFocus` runs while the dialog is still closed, so the field to focus first carries
 * `data-autofocus` instead.
 */
export function Dialog({ label, onClose, className, children }: DialogProps) {
  const ref = useRef<HTMLDialogElement>(null);

  useLayoutEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    // Removing the element takes it out of the top layer, so there is nothing to undo on unmount.
    if (!dialog.open) dialog.showModal();
    dialog.querySelector<HTMLElement>("[data-autofocus]")?.focus();
  }, []);

  function keyDown(event: KeyboardEvent<HTMLDialogElement>) {
    if (event.key !== "Escape") return;
    // Handled here, so the browser's cancel does not close the element behind React's back.
    event.preventDefault();
    event.stopPropagation();
    onClose();
  }

  function cancel(event: SyntheticEvent<HTMLDialogElement>) {
    event.preventDefault();
    onClose();
  }

  return (
    <dialog
      ref={ref}
      aria-label={label}
      className={className ? `dialog ${className}` : "dialog"}
      onKeyDown={keyDown}
      onCancel={cancel}
      onClose={onClose}
    >
      {children}
    </dialog>
  );
}
