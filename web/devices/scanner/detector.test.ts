import { afterEach, describe, expect, it, vi } from "vitest";
import { attachKeyboardScanner, confirmedGapMs, isScanBurstKey, ScanDetector } from "./detector";

type Step = [key: string, at: number, answer: string];

// Each case: keys with their time stamps in ms and the detector's answer to each.
const cases: { name: string; gap?: number; steps: Step[] }[] = [
  {
    name: "four keys 10 ms apart: two leak, two are swallowed, Enter scans",
    steps: [["8", 0, "pass"], ["9", 10, "pass"], ["3", 20, "swallow"], ["4", 30, "swallow"], ["Enter", 40, "scan 8934"]],
  },
  {
    name: "60 ms before the 2nd key restarts the collection there; Enter after 3 passes",
    steps: [["8", 0, "pass"], ["9", 60, "pass"], ["3", 70, "pass"], ["4", 80, "swallow"], ["Enter", 90, "pass"]],
  },
  {
    name: "100 ms between the 5th and 6th still belongs to the scan",
    steps: [
      ["1", 0, "pass"], ["2", 10, "pass"], ["3", 20, "swallow"], ["4", 30, "swallow"], ["5", 40, "swallow"],
      ["6", 140, "swallow"], ["Enter", 150, "scan 123456"],
    ],
  },
  {
    name: "130 ms between the 5th and 6th restarts the collection",
    steps: [
      ["1", 0, "pass"], ["2", 10, "pass"], ["3", 20, "swallow"], ["4", 30, "swallow"], ["5", 40, "swallow"],
      ["6", 170, "pass"], ["Enter", 180, "pass"],
    ],
  },
  {
    name: "the 40 ms gap itself still counts before the 3rd key; 41 ms does not",
    steps: [["1", 0, "pass"], ["2", 40, "pass"], ["3", 81, "pass"], ["4", 90, "pass"], ["5", 100, "swallow"]],
  },
  {
    name: "three characters then Enter: Enter passes",
    steps: [["1", 0, "pass"], ["2", 10, "pass"], ["3", 20, "swallow"], ["Enter", 30, "pass"]],
  },
  {
    name: "Tab ends a scan like Enter",
    steps: [["A", 0, "pass"], ["B", 5, "pass"], ["C", 10, "swallow"], ["D", 15, "swallow"], ["Tab", 20, "scan ABCD"]],
  },
  {
    name: "an input method's Process key and every character within the gap after it pass",
    steps: [
      ["Process", 0, "pass"], ["8", 10, "pass"], ["9", 20, "pass"], ["3", 30, "pass"], ["4", 40, "pass"],
      ["Enter", 50, "pass"],
    ],
  },
  {
    name: "past the rewriting window a burst is a scan again",
    steps: [
      ["Process", 0, "pass"], ["8", 100, "pass"], ["9", 110, "pass"], ["3", 120, "swallow"], ["4", 130, "swallow"],
      ["Enter", 140, "scan 8934"],
    ],
  },
  {
    name: "an accented letter drops the collection",
    steps: [["8", 0, "pass"], ["9", 5, "pass"], ["3", 10, "swallow"], ["ư", 15, "pass"], ["4", 20, "pass"]],
  },
  {
    name: "Backspace drops the collection",
    steps: [["8", 0, "pass"], ["9", 5, "pass"], ["3", 10, "swallow"], ["Backspace", 15, "pass"], ["Enter", 20, "pass"]],
  },
  {
    name: "arrows and function keys pass and leave the collection",
    steps: [
      ["1", 0, "pass"], ["2", 5, "pass"], ["3", 10, "swallow"], ["F5", 12, "pass"], ["4", 15, "swallow"],
      ["Enter", 20, "scan 1234"],
    ],
  },
  {
    name: "a configured gap of 80 ms lets a slow scanner through",
    gap: 80,
    steps: [["1", 0, "pass"], ["2", 70, "pass"], ["3", 140, "swallow"], ["4", 250, "swallow"], ["Enter", 300, "scan 1234"]],
  },
];

const show = (a: ReturnType<ScanDetector["push"]>) => (a.kind === "scan" ? `scan ${a.code}` : a.kind);

describe("ScanDetector", () => {
  it.each(cases)("$name", ({ gap, steps }) => {
    const detector = new ScanDetector({ maxGapMs: gap ?? 40 });
    expect(steps.map(([key, at]) => `${key}@${at} ${show(detector.push(key, at))}`)).toEqual(
      steps.map(([key, at, answer]) => `${key}@${at} ${answer}`),
    );
  });

  it("drops 65 fast characters at the 65th, which passes, and counts two leaked", () => {
    const detector = new ScanDetector();
    const answers = Array.from({ length: 65 }, (_, i) => show(detector.push(String(i % 10), i * 5)));
    expect(answers.slice(0, 2)).toEqual(["pass", "pass"]);
    expect(answers.slice(2, 64).every((a) => a === "swallow")).toBe(true);
    expect(answers[64]).toBe("pass");
    expect(detector.length).toBe(0);
    const full = new ScanDetector();
    for (let i = 0; i < 64; i++) full.push("7", i);
    expect(full.push("Enter", 64)).toEqual({ kind: "scan", code: "7".repeat(64), leaked: 2 });
  });
});

describe("attachKeyboardScanner", () => {
  let detach: (() => void) | null = null;
  afterEach(() => {
    detach?.();
    document.body.innerHTML = "";
  });

  // Keys as a browser delivers them: the listener runs first, then the default action types into the field.
  function press(field: HTMLInputElement, key: string, timeStamp: number, init: KeyboardEventInit = {}): boolean {
    const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init });
    Object.defineProperty(event, "timeStamp", { value: timeStamp });
    const typed = field.dispatchEvent(event);
    if (typed && Array.from(key).length === 1 && !init.ctrlKey) field.value += key;
    return typed;
  }

  function setup() {
    document.body.innerHTML = '<input id="f" value="ab">';
    const field = document.getElementById("f") as HTMLInputElement;
    const scans: string[] = [];
    const inputs: string[] = [];
    field.addEventListener("input", () => inputs.push(field.value));
    detach = attachKeyboardScanner(window, (raw) => scans.push(raw));
    return { field, scans, inputs };
  }

  it("puts the field back as it was and delivers the code", () => {
    const { field, scans, inputs } = setup();
    const typed = ["8", "9", "3", "4", "Enter"].map((k, i) => press(field, k, 1000 + i * 10));
    expect(typed).toEqual([true, true, false, false, false]);
    expect(scans).toEqual(["8934"]);
    expect(field.value).toBe("ab");
    expect(inputs).toEqual(["ab"]);
  });

  it("puts back the text that was selected, selected, so the next amount typed replaces it", () => {
    document.body.innerHTML = '<input id="amount" value="63.500">';
    const amount = document.getElementById("amount") as HTMLInputElement;
    detach = attachKeyboardScanner(window, () => undefined);
    // Typing replaces the selection, as in a browser.
    const type = (key: string, at: number) => {
      const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
      Object.defineProperty(event, "timeStamp", { value: at });
      if (amount.dispatchEvent(event) && key.length === 1) amount.setRangeText(key, amount.selectionStart!, amount.selectionEnd!, "end");
    };
    amount.focus();
    for (const [start, end] of [[0, 6], [3, 6], [6, 6]] as const) {
      amount.setSelectionRange(start, end);
      [..."8934563138165", "Enter"].forEach((k, i) => type(k, 10_000 * (start + end + 1) + i * 5));
      expect([amount.value, amount.selectionStart, amount.selectionEnd]).toEqual(["63.500", start, end]);
    }
    amount.setSelectionRange(0, 6);
    [..."100000"].forEach((k, i) => type(k, 200_000 + i * 150));
    expect(amount.value).toBe("100000");
  });

  it("lets typing at a person's speed through untouched", () => {
    const { field, scans } = setup();
    ["8", "9", "3", "4", "Enter"].forEach((k, i) => press(field, k, 1000 + i * 150));
    expect(scans).toEqual([]);
    expect(field.value).toBe("ab8934");
  });

  it("Ctrl during a burst drops it; Shift between characters does not", () => {
    const { field, scans } = setup();
    press(field, "1", 0);
    press(field, "2", 5);
    press(field, "3", 10);
    press(field, "c", 12, { ctrlKey: true });
    press(field, "4", 14);
    press(field, "Enter", 16);
    expect(scans).toEqual([]);
    ["5", "Shift", "6", "Shift", "7", "8", "Enter"].forEach((k, i) => press(field, k, 100 + i * 5));
    expect(scans).toEqual(["5678"]);
  });

  it("takes a scan from a field of an open dialog too, and leaves a PIN keypad's keys alone", () => {
    const { scans } = setup();
    document.body.insertAdjacentHTML("beforeend", '<dialog id="d" open><input id="amount" value="32000"><button id="ok">OK</button></dialog>');
    const amount = document.getElementById("amount") as HTMLInputElement;
    const typed = ["9", "6", "3", "8", "5", "0", "7", "4", "Enter"].map((k, i) => press(amount, k, 1000 + i * 5));
    expect(typed.slice(2)).toEqual([false, false, false, false, false, false, false]);
    expect(amount.value).toBe("32000");
    expect(scans).toEqual(["96385074"]);

    // A burst at a button of the dialog is a scan: its Enter does not press the button.
    const ok = document.getElementById("ok") as unknown as HTMLInputElement;
    const atButton = ["7", "8", "9", "0", "Enter"].map((k, i) => press(ok, k, 2000 + i * 10));
    expect(atButton.at(-1)).toBe(false);
    expect(scans).toEqual(["96385074", "7890"]);

    // A PIN keypad on screen takes every key as typed, wherever the focus is.
    document.body.insertAdjacentHTML("beforeend", '<div data-keyboard-entry=""><input id="pin"></div>');
    const pin = document.getElementById("pin") as HTMLInputElement;
    const onKeypad = ["1", "1", "1", "1", "1", "1", "Enter"].map((k, i) => press(pin, k, 4000 + i * 10));
    expect(onKeypad).toEqual([true, true, true, true, true, true, true]);
    expect(pin.value).toBe("111111");
    expect(scans).toEqual(["96385074", "7890"]);
  });

  it("lets the speed test's field see every key of a burst, its terminator too, and still delivers the scan", () => {
    const { scans } = setup();
    document.body.insertAdjacentHTML("beforeend", '<input id="meter" data-scan-meter="">');
    const meter = document.getElementById("meter") as HTMLInputElement;
    const seen: string[] = [];
    meter.addEventListener("keydown", (e) => seen.push(e.key));
    const typed = ["8", "9", "3", "4", "5", "6", "Enter"].map((k, i) => press(meter, k, 1000 + i * 5));
    expect(typed).toEqual([true, true, true, true, true, true, true]);
    expect(seen).toEqual(["8", "9", "3", "4", "5", "6", "Enter"]);
    expect(meter.value).toBe("893456");
    expect(scans).toEqual(["893456"]);
  });

  describe("a collection that ends without a scan gives its characters back, in order", () => {
    afterEach(() => vi.useRealTimers());

    it("when nothing follows it", () => {
      vi.useFakeTimers();
      const { field, scans, inputs } = setup();
      field.value = "";
      [..."banh mi"].forEach((k, i) => press(field, k, 1000 + i * 5));
      expect(field.value).toBe("ba");
      vi.advanceTimersByTime(confirmedGapMs + 200);
      expect(field.value).toBe("banh mi");
      expect(inputs.at(-1)).toBe("banh mi");
      expect(scans).toEqual([]);
    });

    it("and a scan whose keys came late is still a scan, the field put back as before it", () => {
      vi.useFakeTimers();
      const { field, scans } = setup();
      ["8", "9", "3", "4"].forEach((k, i) => press(field, k, 1000 + i * 5));
      vi.advanceTimersByTime(confirmedGapMs + 200);
      expect(field.value).toBe("ab8934");
      ["5", "6", "Enter"].forEach((k, i) => press(field, k, 1020 + i * 5));
      expect(scans).toEqual(["893456"]);
      expect(field.value).toBe("ab");
    });

    it("when a slow key, a terminator too early, an editing key or Ctrl drops it", () => {
      const { field, scans } = setup();
      const cases: [string[], number[], string][] = [
        [["s", "u", "a", "x"], [0, 5, 10, 300], "absuax"],
        [["a", "b", "c", "Enter"], [0, 5, 10, 15], "ababc"],
        [["d", "e", "f", "g", "Backspace"], [0, 5, 10, 15, 20], "abdefg"],
      ];
      for (const [n, [keys, times, expected]] of cases.entries()) {
        field.value = "ab";
        keys.forEach((k, i) => press(field, k, 10_000 * (n + 1) + times[i]!));
        expect(field.value, keys.join("")).toBe(expected);
      }
      field.value = "";
      ["1", "2", "3", "4"].forEach((k, i) => press(field, k, 90_000 + i * 5));
      press(field, "a", 90_030, { ctrlKey: true });
      expect(field.value).toBe("1234");
      expect(scans).toEqual([]);
    });
  });

  it("keeps a function key inside a burst from any later listener", () => {
    const { field, scans } = setup();
    const seen: string[] = [];
    const later = (e: KeyboardEvent) => seen.push(e.key);
    window.addEventListener("keydown", later, true);
    ["1", "2", "3", "F5", "4", "Enter"].forEach((k, i) => press(field, k, i * 5));
    press(field, "F5", 500);
    window.removeEventListener("keydown", later, true);
    expect(scans).toEqual(["1234"]);
    expect(seen).toEqual(["1", "2", "F5"]);
  });
});

describe("isScanBurstKey", () => {
  it("claims a named key only inside a burst of an attached scanner", () => {
    const field = document.createElement("input");
    document.body.append(field);
    const detach = attachKeyboardScanner(window, () => undefined);
    const key = (k: string, timeStamp: number) => {
      const event = new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true });
      Object.defineProperty(event, "timeStamp", { value: timeStamp });
      field.dispatchEvent(event);
    };
    ["1", "2", "3"].forEach((k, i) => key(k, i * 5));
    expect(isScanBurstKey({ key: "F5", timeStamp: 12 })).toBe(true);
    expect(isScanBurstKey({ key: "4", timeStamp: 12 })).toBe(false);
    expect(isScanBurstKey({ key: "F5", timeStamp: 400 })).toBe(false);
    detach();
    expect(isScanBurstKey({ key: "F5", timeStamp: 12 })).toBe(false);
    field.remove();
  });
});
