// The page's one shortcut registry. Plain keys belong to typing and to
// keyboard-wedge scanners, so only F1–F12, Escape and Ctrl+letter/digit count.
import { errorText, log } from "../shell";
import type { StringKey } from "../strings";

export interface ShortcutInput {
  key: string;
  scope?: string;
  handler: () => void;
  labelKey: StringKey;
  hidden?: boolean;
}

export interface ShortcutEntry extends Required<Omit<ShortcutInput, "hidden">> {
  combo: string;
  hidden: boolean;
}

export type DispatchResult = "handled" | "blocked" | "ignored";

/** The key facts `eventCombo` reads; a DOM KeyboardEvent has them all. */
export interface KeyFacts {
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

export const globalScope = "global";

/** The web view's own functions: swallowed when no shortcut claims them. */
export const reservedCombos: ReadonlySet<string> = new Set([
  "F1",
  "F3",
  "F5",
  "Ctrl+F5",
  "Ctrl+Shift+F5",
  "F6",
  "F7",
  "F11",
  "F12",
  "Ctrl+R",
  "Ctrl+Shift+R",
  "Ctrl+P",
  "Ctrl+F",
  "Ctrl+G",
  "Ctrl+U",
  "Ctrl+S",
  "Ctrl+O",
  "Ctrl+N",
  "Ctrl+T",
  "Ctrl+W",
  "Ctrl+Shift+I",
  "Ctrl+Shift+J",
  "Ctrl+Shift+P",
]);

const modifierOrder = ["Ctrl", "Alt", "Shift"] as const;
type Modifier = (typeof modifierOrder)[number];

const isFunctionKey = (key: string) => /^F([1-9]|1[0-2])$/.test(key);
const isLetterOrDigit = (key: string) => /^[A-Z0-9]$/.test(key);

function combine(held: ReadonlySet<Modifier>, key: string): string {
  return [...modifierOrder.filter((m) => held.has(m)), key].join("+");
}

function allowed(held: ReadonlySet<Modifier>, key: string): boolean {
  return isFunctionKey(key) || key === "Escape" || (held.has("Ctrl") && isLetterOrDigit(key));
}

/** The canonical form of a shortcut written by hand: "shift+ctrl+f5" gives "Ctrl+Shift+F5". */
export function normalizeShortcut(text: string): string {
  const pieces = text.split("+").map((p) => p.trim());
  const raw = pieces.pop() ?? "";
  const held = new Set<Modifier>();
  for (const piece of pieces) {
    const modifier = modifierOrder.find((m) => m.toLowerCase() === piece.toLowerCase());
    if (!modifier || held.has(modifier)) throw new Error(`invalid shortcut modifier in "${text}"`);
    held.add(modifier);
  }
  const key = raw.length > 1 ? raw[0]!.toUpperCase() + raw.slice(1).toLowerCase() : raw.toUpperCase();
  if (!allowed(held, key)) {
    throw new Error(
      `shortcut "${text}" is not allowed: use F1–F12, Escape or Ctrl+letter (plain keys belong to the scanner and to typing)`,
    );
  }
  return combine(held, key);
}

/** The canonical combo of a key press, or null for keys that belong to typing and scanning. */
export function eventCombo(event: KeyFacts): string | null {
  if (event.metaKey) return null;
  const key = event.key.length === 1 ? event.key.toUpperCase() : event.key;
  const held = new Set<Modifier>();
  if (event.ctrlKey) held.add("Ctrl");
  if (event.altKey) held.add("Alt");
  if (event.shiftKey) held.add("Shift");
  return allowed(held, key) ? combine(held, key) : null;
}

const byCombo = new Intl.Collator("en", { numeric: true });

export class ShortcutRegistry {
  #entries: ShortcutEntry[] = [];
  #scope = globalScope;
  #version = 0;
  readonly #listeners = new Set<() => void>();

  get version(): number {
    return this.#version;
  }

  get activeScope(): string {
    return this.#scope;
  }

  /** Adds a shortcut; returns the function that removes it again. */
  register(input: ShortcutInput): () => void {
    const combo = normalizeShortcut(input.key);
    const scope = input.scope ?? globalScope;
    if (this.#entries.some((e) => e.combo === combo && e.scope === scope)) {
      throw new Error(`shortcut ${combo} is already registered in scope "${scope}"`);
    }
    const entry: ShortcutEntry = { ...input, combo, scope, hidden: input.hidden ?? false };
    this.#entries = [...this.#entries, entry];
    this.#changed();
    let registered = true;
    return () => {
      if (!registered) return;
      registered = false;
      this.#entries = this.#entries.filter((e) => e !== entry);
      this.#changed();
    };
  }

  setScope(scope: string): void {
    if (scope === this.#scope) return;
    this.#scope = scope;
    this.#changed();
  }

  /** What the shortcut bar and the help list show: this scope's, then the global ones it leaves free. */
  visible(): ShortcutEntry[] {
    const own = this.#entries.filter((e) => e.scope === this.#scope && !e.hidden);
    const taken = new Set(this.#entries.filter((e) => e.scope === this.#scope).map((e) => e.combo));
    const global =
      this.#scope === globalScope
        ? []
        : this.#entries.filter((e) => e.scope === globalScope && !e.hidden && !taken.has(e.combo));
    return [...own, ...global].sort((a, b) => byCombo.compare(a.combo, b.combo));
  }

  all(): ShortcutEntry[] {
    return [...this.#entries];
  }

  /** The entry a combo runs in the active scope, falling back to the global one. */
  find(combo: string): ShortcutEntry | undefined {
    return (
      this.#entries.find((e) => e.combo === combo && e.scope === this.#scope) ??
      this.#entries.find((e) => e.combo === combo && e.scope === globalScope)
    );
  }

  dispatch(event: KeyFacts): DispatchResult {
    const combo = eventCombo(event);
    if (combo === null) return "ignored";
    const entry = this.find(combo);
    if (entry) {
      try {
        entry.handler();
      } catch (error) {
        // A broken handler must not let the key through to the web view.
        log.error("shortcut handler failed", { combo, error: errorText(error) });
      }
      return "handled";
    }
    return reservedCombos.has(combo) ? "blocked" : "ignored";
  }

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  #changed(): void {
    this.#version += 1;
    for (const listener of [...this.#listeners]) listener();
  }
}

export const shortcutRegistry = new ShortcutRegistry();

/** One capture-phase key listener: what the registry handles or blocks never reaches the web view. */
const shortcutGuards = new Set<(event: KeyboardEvent) => boolean>();

/** A key the guard claims (such as one inside a scanner's burst) never runs a shortcut. */
export function addShortcutGuard(guard: (event: KeyboardEvent) => boolean): () => void {
  shortcutGuards.add(guard);
  return () => shortcutGuards.delete(guard);
}

export function attachShortcuts(
  registry: ShortcutRegistry = shortcutRegistry,
  target: EventTarget = window,
): () => void {
  const onKeyDown = (event: Event) => {
    for (const guard of shortcutGuards) if (guard(event as KeyboardEvent)) return;
    if (registry.dispatch(event as KeyboardEvent) !== "ignored") event.preventDefault();
  };
  target.addEventListener("keydown", onKeyDown, { capture: true });
  return () => target.removeEventListener("keydown", onKeyDown, { capture: true });
}
