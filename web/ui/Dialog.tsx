import {
  type FocusEvent,
  type KeyboardEvent,
  type ReactNode,
  type SyntheticEvent,
  useLayoutEffect,
  useRef,
} from "react";
import { createPortal } from "react-dom";
import "./dialog.css";

export interface DialogProps {
  /** The dialog's accessible name, usually its title. */
  label: string;
  /** Asked for by Escape (or the browser's own cancel); the owner unmounts the dialog. */
  onClose(): void;
  className?: string;
  children: ReactNode;
}

// The web view keeps part of every dialog opened with `showModal()` for as long as the page lives
// (a till opens one for each sale), so a dialog is opened with `show()` and made modal here: it
// sits on a veil over the page, and the page and any dialog under it are inert while it is open.
const layers: HTMLElement[] = [];
/** How soon after a press a focus lost to the page counts as that press's doing. */
const pressMs = 500;
const madeInert = new Set<Element>();

function settleInert() {
  for (const element of madeInert) element.removeAttribute("inert");
  madeInert.clear();
  const top = layers.at(-1);
  if (!top) return;
  for (const element of Array.from(document.body.children)) {
    if (element === top || element.hasAttribute("inert")) continue;
    element.setAttribute("inert", "");
    madeInert.add(element);
  }
}

/**
 * A modal dialog on the native `<dialog>`: the rest of the page is inert while it is open. React's
 * `autoFocus` runs while the dialog is still closed, so the field to focus first carries
 * `data-autofocus` instead.
 */
export function Dialog({ label, onClose, className, children }: DialogProps) {
  const ref = useRef<HTMLDialogElement>(null);
  const layer = useRef<HTMLDivElement>(null);

  useLayoutEffect(() => {
    const dialog = ref.current;
    const veil = layer.current;
    if (!dialog || !veil) return;
    layers.push(veil);
    settleInert();
    if (!dialog.open) dialog.show();
    dialog.querySelector<HTMLElement>("[data-autofocus]")?.focus();
    return () => {
      layers.splice(layers.indexOf(veil), 1);
      settleInert();
      if (dialog.open) dialog.close();
    };
  }, []);

  function keyDown(event: KeyboardEvent<HTMLDialogElement>) {
    if (event.key !== "Escape") return;
    // Handled here, so the browser's own close request does not close the element behind React's back.
    event.preventDefault();
    event.stopPropagation();
    onClose();
  }

  // A press on the veil or on the dialog's text drops the focus to the page, where what is typed next
  // is lost and Escape no longer reaches the dialog: it goes back to where it was.
  const pressedAt = useRef(-Infinity);
  function focusOut(event: FocusEvent<HTMLDialogElement>) {
    if (event.relatedTarget !== null || performance.now() - pressedAt.current > pressMs) return;
    const left = event.target;
    requestAnimationFrame(() => {
      const dialog = ref.current;
      if (!dialog?.open || layers.at(-1) !== layer.current || document.activeElement !== document.body) return;
      if (left.isConnected && dialog.contains(left)) left.focus();
    });
  }

  function cancel(event: SyntheticEvent<HTMLDialogElement>) {
    event.preventDefault();
    onClose();
  }

  return createPortal(
    <div ref={layer} className="dialog-layer" onPointerDown={() => (pressedAt.current = performance.now())}>
      <dialog
        ref={ref}
        aria-label={label}
        aria-modal="true"
        className={className ? `dialog ${className}` : "dialog"}
        onKeyDown={keyDown}
        onBlur={focusOut}
        onCancel={cancel}
        onClose={onClose}
      >
        {children}
      </dialog>
    </div>,
    document.body,
  );
}
