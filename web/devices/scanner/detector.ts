// Tells a keyboard-wedge scanner's burst of keys apart from a person typing.
import { defaultGapMs, type Terminator } from "./config";
import { type FieldSelection, selectionOf, setFieldValue } from "../../ui";

export const leakedChars = 2;
export const confirmedGapMs = 120;
export const minScanLength = 4;
export const maxScanLength = 64;

export type DetectorAnswer = { kind: "pass" } | { kind: "swallow" } | { kind: "scan"; code: string; leaked: number };

const pass: DetectorAnswer = { kind: "pass" };
const swallow: DetectorAnswer = { kind: "swallow" };
const editingKeys = new Set(["Backspace", "Delete", "Process", "Unidentified", "Dead"]);

const isSingleChar = (key: string) => key.length > 0 && key.length <= 2 && Array.from(key).length === 1;

export class ScanDetector {
  readonly maxGapMs: number;
  readonly terminators: readonly Terminator[];
  #chars: string[] = [];
  #lastAt = 0;
  #rewriteUntil = Number.NEGATIVE_INFINITY;

  constructor(options: { maxGapMs?: number; terminators?: readonly Terminator[] } = {}) {
    this.maxGapMs = options.maxGapMs ?? defaultGapMs;
    this.terminators = options.terminators ?? ["Enter", "Tab"];
  }

  get length(): number {
    return this.#chars.length;
  }

  reset(): void {
    this.#chars = [];
  }

  /** A scan is under way: past the leaked characters and within the gap of the last one. */
  inBurst(at: number): boolean {
    return this.#chars.length > leakedChars && at - this.#lastAt <= confirmedGapMs;
  }

  push(key: string, at: number): DetectorAnswer {
    const allowed = this.#chars.length > leakedChars ? confirmedGapMs : this.maxGapMs;
    if (this.#chars.length > 0 && at - this.#lastAt > allowed) this.#chars = [];

    const single = isSingleChar(key);
    // Input methods and dead keys rewrite what was typed just before: nothing near them is a scan.
    const composing = editingKeys.has(key) || (single && key.codePointAt(0)! > 0x7e);
    if (composing || (single && at <= this.#rewriteUntil)) {
      this.#chars = [];
      this.#rewriteUntil = at + this.maxGapMs;
      return pass;
    }
    if ((this.terminators as readonly string[]).includes(key)) {
      const chars = this.#chars;
      this.#chars = [];
      return chars.length >= minScanLength ? { kind: "scan", code: chars.join(""), leaked: leakedChars } : pass;
    }
    if (single) {
      this.#chars.push(key);
      this.#lastAt = at;
      if (this.#chars.length > maxScanLength) {
        this.#chars = [];
        return pass;
      }
      return this.#chars.length <= leakedChars ? pass : swallow;
    }
    return pass;
  }
}

type TextField = HTMLInputElement | HTMLTextAreaElement;

function textFieldOf(target: EventTarget | null): TextField | null {
  const node = target as { tagName?: string } | null;
  return node?.tagName === "INPUT" || node?.tagName === "TEXTAREA" ? (target as TextField) : null;
}

/** A PIN keypad (marked `data-keyboard-entry`) on screen: every key is the PIN's, however fast. */
function keypadShown(doc: Document): boolean {
  return doc.querySelector("[data-keyboard-entry]") !== null;
}

/** The devices page's test field (marked `data-scan-meter`) measures a scan: it sees all its keys. */
function meters(field: TextField | null): boolean {
  return field?.hasAttribute("data-scan-meter") === true;
}

/**
 * After this long without a key, what a collection kept back is shown in the field. The collection
 * itself goes on by the keys' own time stamps: keys held up by a busy page can still end it as a
 * scan, whose restore then takes the shown characters out again.
 */
const giveBackAfterMs = confirmedGapMs + 30;

/**
 * Listens to every key of the window before any field does. A scan's first characters reach the
 * focused field, in a dialog or not, for a moment and are taken out again when the scan completes;
 * a collection that ends without a scan gives its swallowed characters back to the field, so
 * typing is never lost, however fast.
 */
export function attachKeyboardScanner(
  target: Window,
  onScan: (raw: string) => void,
  options: { maxGapMs?: number; terminators?: readonly Terminator[] } = {},
): () => void {
  const detector = new ScanDetector(options);
  attached.add(detector);
  let remembered: { field: TextField; value: string; selection: FieldSelection | null } | null = null;
  // The characters kept from the field while they might still be a scan.
  let held: { field: TextField | null; chars: string[] } = { field: null, chars: [] };
  let giveBackTimer: ReturnType<typeof setTimeout> | undefined;

  const giveBack = () => {
    clearTimeout(giveBackTimer);
    const { field, chars } = held;
    held = { field: null, chars: [] };
    if (!field || chars.length === 0 || !field.isConnected) return;
    const start = field.selectionStart ?? field.value.length;
    const end = field.selectionEnd ?? start;
    setFieldValue(field, field.value.slice(0, start) + chars.join("") + field.value.slice(end));
  };
  const forget = () => {
    clearTimeout(giveBackTimer);
    held = { field: null, chars: [] };
  };

  const onKey = (event: KeyboardEvent) => {
    if (event.ctrlKey || event.altKey || event.metaKey) {
      detector.reset();
      giveBack();
      remembered = null;
      return;
    }
    if (event.key === "Shift" || event.key === "CapsLock") return;
    if (keypadShown(target.document)) {
      detector.reset();
      giveBack();
      remembered = null;
      return;
    }
    const midBurst = detector.length > leakedChars;
    const answer = detector.push(event.key, event.timeStamp);
    const field = textFieldOf(event.target);
    const metering = meters(field);
    if (answer.kind === "pass") {
      // A collection dropped without a scan: what it kept back goes into the field before this key.
      if (detector.length <= 1) giveBack();
      if (detector.length === 1) {
        remembered = field ? { field, value: field.value, selection: selectionOf(field) } : null;
      } else if (detector.length === 0) {
        remembered = null;
      } else if (midBurst && detector.length > leakedChars && !isSingleChar(event.key) && !metering) {
        // A named key inside a burst (a misconfigured scanner's F-key) is part of it, never a shortcut.
        event.preventDefault();
        event.stopImmediatePropagation();
      }
      return;
    }
    if (answer.kind === "swallow") {
      if (!metering) {
        event.preventDefault();
        event.stopImmediatePropagation();
        held = { field: held.field ?? remembered?.field ?? null, chars: [...held.chars, event.key] };
      }
      clearTimeout(giveBackTimer);
      giveBackTimer = setTimeout(giveBack, giveBackAfterMs);
      return;
    }
    forget();
    const memory = remembered;
    remembered = null;
    if (!metering) {
      event.preventDefault();
      event.stopImmediatePropagation();
      if (memory && memory.field.value !== memory.value) setFieldValue(memory.field, memory.value, memory.selection);
    }
    onScan(answer.code);
  };
  target.addEventListener("keydown", onKey, true);
  return () => {
    forget();
    attached.delete(detector);
    target.removeEventListener("keydown", onKey, true);
  };
}

const attached = new Set<ScanDetector>();

/**
 * A named key (a misconfigured scanner's F-key) inside a burst of an attached scanner. Other
 * capture listeners of the window may run before the scanner's own, so they ask this first.
 */
export function isScanBurstKey(event: Pick<KeyboardEvent, "key" | "timeStamp">): boolean {
  return !isSingleChar(event.key) && [...attached].some((d) => d.inBurst(event.timeStamp));
}
