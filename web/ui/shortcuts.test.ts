import { describe, expect, it, vi } from "vitest";
import { attachShortcuts, eventCombo, normalizeShortcut, ShortcutRegistry, type KeyFacts } from "./shortcuts";

const notAllowed = (text: string) =>
  `shortcut "${text}" is not allowed: use F1–F12, Escape or Ctrl+letter (plain keys belong to the scanner and to typing)`;

describe("normalizeShortcut", () => {
  it.each([
    ["shift+ctrl+f5", "Ctrl+Shift+F5"],
    ["ctrl+k", "Ctrl+K"],
    ["F1", "F1"],
    ["f12", "F12"],
    ["escape", "Escape"],
    ["Shift + Escape", "Shift+Escape"],
    ["alt+ctrl+1", "Ctrl+Alt+1"],
    ["Ctrl+Alt+Shift+F10", "Ctrl+Alt+Shift+F10"],
  ])("%s gives %s", (text, combo) => {
    expect(normalizeShortcut(text)).toBe(combo);
  });

  it.each([
    ["K", notAllowed("K")],
    ["Alt+K", notAllowed("Alt+K")],
    ["Ctrl+Enter", notAllowed("Ctrl+Enter")],
    ["F13", notAllowed("F13")],
    ["F0", notAllowed("F0")],
    ["Shift+A", notAllowed("Shift+A")],
    ["Ctrl+", notAllowed("Ctrl+")],
    ["Cmd+K", 'invalid shortcut modifier in "Cmd+K"'],
    ["Ctrl+Ctrl+K", 'invalid shortcut modifier in "Ctrl+Ctrl+K"'],
    ["Meta+F1", 'invalid shortcut modifier in "Meta+F1"'],
  ])("%s fails", (text, message) => {
    expect(() => normalizeShortcut(text)).toThrow(new Error(message));
  });
});

const press = (key: string, held: Partial<Omit<KeyFacts, "key">> = {}): KeyFacts => ({
  key,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  ...held,
});

describe("eventCombo", () => {
  it.each([
    [press("F5"), "F5"],
    [press("Escape", { shiftKey: true }), "Shift+Escape"],
    [press("k", { ctrlKey: true }), "Ctrl+K"],
    [press("I", { ctrlKey: true, shiftKey: true }), "Ctrl+Shift+I"],
    [press("F5", { shiftKey: true, ctrlKey: true }), "Ctrl+Shift+F5"],
    [press("7", { ctrlKey: true, altKey: true }), "Ctrl+Alt+7"],
    // Typing and scanning stay untouched.
    [press("k"), null],
    [press("Enter"), null],
    [press("Enter", { ctrlKey: true }), null],
    [press("k", { altKey: true }), null],
    [press("F13"), null],
    // The Windows key belongs to the system.
    [press("F5", { metaKey: true }), null],
    [press("k", { ctrlKey: true, metaKey: true }), null],
  ])("%o gives %s", (event, combo) => {
    expect(eventCombo(event)).toBe(combo);
  });
});

function saleScreen() {
  const registry = new ShortcutRegistry();
  const calls: string[] = [];
  const add = (key: string, scope?: string, hidden?: boolean) =>
    registry.register({
      key,
      scope,
      hidden,
      handler: () => calls.push(`${scope ?? "global"}:${key}`),
      labelKey: "app.name",
    });
  for (const key of ["F1", "F8", "F10", "F6", "F9"]) add(key);
  add("Escape", undefined, true);
  for (const key of ["F2", "F3", "F5", "Ctrl+K", "Ctrl+G", "F7", "F4"]) add(key, "sale");
  return { registry, calls, add };
}

describe("the registry", () => {
  it.each([
    // scope, key press, result, handler run
    ["sale", press("F5"), "handled", "sale:F5"],
    ["global", press("F5"), "blocked", null],
    ["global", press("F5", { ctrlKey: true }), "blocked", null],
    ["sale", press("F1"), "handled", "global:F1"],
    ["sale", press("I", { ctrlKey: true, shiftKey: true }), "blocked", null],
    ["global", press("I", { ctrlKey: true, shiftKey: true }), "blocked", null],
    ["global", press("p", { ctrlKey: true }), "blocked", null],
    ["global", press("g", { ctrlKey: true }), "blocked", null],
    ["sale", press("g", { ctrlKey: true }), "handled", "sale:Ctrl+G"],
    ["global", press("Escape"), "handled", "global:Escape"],
    ["global", press("F2"), "ignored", null],
    ["global", press("q", { ctrlKey: true }), "ignored", null],
    ["global", press("a"), "ignored", null],
    ["sale", press("F5", { metaKey: true }), "ignored", null],
  ] as const)("in scope %s, %o is %s", (scope, event, result, ran) => {
    const { registry, calls } = saleScreen();
    registry.setScope(scope);
    expect(registry.dispatch(event)).toBe(result);
    expect(calls).toEqual(ran ? [ran] : []);
  });

  it("lists the sale screen's shortcuts and the global ones, numbers by value", () => {
    const { registry } = saleScreen();
    registry.setScope("sale");
    expect(registry.visible().map((e) => e.combo)).toEqual([
      "Ctrl+G",
      "Ctrl+K",
      "F1",
      "F2",
      "F3",
      "F4",
      "F5",
      "F6",
      "F7",
      "F8",
      "F9",
      "F10",
    ]);
    registry.setScope("global");
    expect(registry.visible().map((e) => e.combo)).toEqual(["F1", "F6", "F8", "F9", "F10"]);
  });

  it("leaves out a global shortcut whose combo the active scope uses, even when that one is hidden", () => {
    const { registry, add } = saleScreen();
    add("F9", "sale", true);
    registry.setScope("sale");
    expect(registry.visible().map((e) => e.combo)).not.toContain("F9");
  });

  it("refuses a combo twice in one scope, written any way, and allows it in another", () => {
    const { registry, add } = saleScreen();
    expect(() => add("ctrl + k", "sale")).toThrow(new Error('shortcut Ctrl+K is already registered in scope "sale"'));
    expect(() => add("f1")).toThrow(new Error('shortcut F1 is already registered in scope "global"'));
    expect(() => add("Ctrl+K", "orders")).not.toThrow();
    expect(registry.all()).toHaveLength(14);
  });

  it("counts every change and tells its listeners; unregistering twice changes nothing", () => {
    const registry = new ShortcutRegistry();
    const heard = vi.fn();
    registry.subscribe(heard);
    const remove = registry.register({ key: "F2", handler: () => undefined, labelKey: "app.name" });
    registry.setScope("sale");
    registry.setScope("sale");
    remove();
    remove();
    expect(heard).toHaveBeenCalledTimes(3);
    expect(registry.version).toBe(3);
    expect(registry.all()).toEqual([]);
  });

  it("keeps a key whose handler throws away from the web view", () => {
    const registry = new ShortcutRegistry();
    registry.register({
      key: "F2",
      handler: () => {
        throw new Error("boom");
      },
      labelKey: "app.name",
    });
    expect(registry.dispatch(press("F2"))).toBe("handled");
  });
});

describe("attachShortcuts", () => {
  const keydown = (target: EventTarget, init: KeyboardEventInit) => {
    const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
    target.dispatchEvent(event);
    return event;
  };

  it("prevents what it handles or blocks, before the page's own listeners, and lets the rest through", () => {
    const { registry, calls } = saleScreen();
    const input = document.createElement("input");
    document.body.append(input);
    const seen: string[] = [];
    input.addEventListener("keydown", (e) => seen.push(`${e.key}:${e.defaultPrevented}`));
    const detach = attachShortcuts(registry, window);

    expect(keydown(input, { key: "F5" }).defaultPrevented).toBe(true);
    expect(keydown(input, { key: "Escape" }).defaultPrevented).toBe(true);
    expect(keydown(input, { key: "a" }).defaultPrevented).toBe(false);
    expect(seen).toEqual(["F5:true", "Escape:true", "a:false"]);
    expect(calls).toEqual(["global:Escape"]);

    detach();
    expect(keydown(input, { key: "F5" }).defaultPrevented).toBe(false);
    input.remove();
  });
});
