import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { maxScanLength, minScanLength, ScanDetector } from "./detector";

const keys = fc.oneof(
  fc.string({ unit: "grapheme-ascii", minLength: 1, maxLength: 1 }),
  fc.string({ unit: "binary", minLength: 1, maxLength: 2 }),
  fc.constantFrom("Enter", "Tab", "Shift", "Backspace", "Dead", "Process", "Unidentified", "ArrowLeft", "F2"),
);

describe("the keyboard-wedge detector on any keys at any pace", () => {
  it("only ever reports a scan of 4 to 64 plain characters", () => {
    fc.assert(
      fc.property(fc.array(fc.tuple(keys, fc.integer({ min: 0, max: 300 })), { maxLength: 200 }), fc.integer({ min: 10, max: 200 }), (presses, gap) => {
        const detector = new ScanDetector({ maxGapMs: gap });
        let at = 1000;
        for (const [key, wait] of presses) {
          at += wait;
          const answer = detector.push(key, at);
          if (answer.kind !== "scan") continue;
          expect(answer.code.length).toBeGreaterThanOrEqual(minScanLength);
          expect(answer.code.length).toBeLessThanOrEqual(maxScanLength);
          expect([...answer.code].every((ch) => ch.codePointAt(0)! <= 0x7e)).toBe(true);
        }
      }),
      { numRuns: 800 },
    );
  });

  it("reads a scanner's burst whole, whatever came long before it", () => {
    const code = fc.string({ unit: fc.constantFrom(..."0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef-./ "), minLength: minScanLength, maxLength: maxScanLength });
    fc.assert(
      fc.property(fc.array(keys, { maxLength: 20 }), code, fc.array(fc.integer({ min: 0, max: 40 }), { minLength: maxScanLength + 1, maxLength: maxScanLength + 1 }), fc.constantFrom("Enter", "Tab"), (before, scanned, gaps, end) => {
        const detector = new ScanDetector();
        let at = 0;
        for (const key of before) detector.push(key, (at += 500));
        at += 1000;
        const answers = [...scanned].map((ch, i) => detector.push(ch, (at += gaps[i]!)));
        expect(answers.slice(2).every((a) => a.kind === "swallow")).toBe(true);
        expect(detector.push(end, at + gaps[scanned.length]!)).toEqual({ kind: "scan", code: scanned, leaked: 2 });
      }),
      { numRuns: 800 },
    );
  });
});
