import { useLayoutEffect, useRef } from "react";
import { ScanDetector } from "../devices";
import { useT } from "../strings";

export const pinLength = 6;
// Enter signs in from this many digits on; fewer than six then fail as a bad PIN.
const enterFrom = 4;

export interface PinPadProps {
  pin: string;
  onChange(pin: string): void;
  /** With the PIN as typed, which the screen may not have drawn yet. */
  onSubmit(pin: string): void;
  /** Escape: back to the list. */
  onBack?(): void;
  busy: boolean;
  submitLabel: string;
}

/** Six dots and a keypad; the keyboard's digits, Backspace and Enter work as well. */
export function PinPad({ pin, onChange, onSubmit, onBack, busy, submitLabel }: PinPadProps) {
  const t = useT();
  // The window listener sees the latest props without being attached again: taken as each render
  // commits, not after its paint, since a fast typist's next key can come before that; a digit
  // typed counts for the next key at once.
  const latest = useRef({ pin, onChange, onSubmit, onBack, busy });
  useLayoutEffect(() => {
    latest.current = { pin, onChange, onSubmit, onBack, busy };
  });

  // Listening from the commit on: a pad that comes with late data is typed into the moment it shows.
  useLayoutEffect(() => {
    // Every key is the PIN's, however fast; but a barcode scanned over the pad is no PIN: more
    // digits than a PIN at a scanner's pace and its Enter or Tab, which would cost an attempt.
    const scans = new ScanDetector();
    function keyDown(event: KeyboardEvent) {
      const { pin, onChange, onSubmit, onBack, busy } = latest.current;
      if (event.ctrlKey || event.altKey || event.metaKey) {
        scans.reset();
        return;
      }
      const heard = scans.push(event.key, event.timeStamp);
      if (heard.kind === "scan" && heard.code.length > pinLength) {
        event.preventDefault();
        latest.current.pin = "";
        onChange("");
        return;
      }
      if (event.key === "Escape" && onBack) {
        event.preventDefault();
        onBack();
        return;
      }
      if (busy) return;
      const change = (next: string) => {
        latest.current.pin = next;
        onChange(next);
      };
      if (/^\d$/.test(event.key)) {
        event.preventDefault();
        if (pin.length < pinLength) change(pin + event.key);
      } else if (event.key === "Backspace") {
        event.preventDefault();
        change(pin.slice(0, -1));
      } else if (event.key === "Enter") {
        event.preventDefault();
        if (pin.length >= enterFrom) onSubmit(pin);
      }
    }
    window.addEventListener("keydown", keyDown);
    return () => window.removeEventListener("keydown", keyDown);
  }, []);

  const press = (digit: string) => {
    if (!busy && pin.length < pinLength) onChange(pin + digit);
  };

  return (
    // The keyboard scanner leaves the keys alone while a PIN is typed here.
    <div className="pin-pad" data-keyboard-entry="">
      <div className="pin-dots" role="img" aria-label={`${t("login.pinLabel")}: ${pin.length}/${pinLength}`}>
        {Array.from({ length: pinLength }, (_, i) => (
          <span key={i} className={i < pin.length ? "pin-dot filled" : "pin-dot"} />
        ))}
      </div>
      <div className="pin-keys">
        {["1", "2", "3", "4", "5", "6", "7", "8", "9"].map((digit) => (
          <button key={digit} type="button" className="pin-key" onClick={() => press(digit)} disabled={busy}>
            {digit}
          </button>
        ))}
        <button
          type="button"
          className="pin-key pin-erase"
          aria-label={t("login.erase")}
          onClick={() => onChange(pin.slice(0, -1))}
          disabled={busy || pin.length === 0}
        >
          ⌫
        </button>
        <button type="button" className="pin-key" onClick={() => press("0")} disabled={busy}>
          0
        </button>
        <button
          type="button"
          className="pin-key pin-submit"
          aria-label={submitLabel}
          onClick={() => onSubmit(pin)}
          disabled={busy || pin.length !== pinLength}
        >
          ✓
        </button>
      </div>
    </div>
  );
}
