import { describe, expect, it } from "vitest";
import {
  normalizeScannerConfig,
  scannerConfigProblem,
  ScanSpeedMeter,
  stripScannerAffixes,
  suggestGap,
} from "./config";

describe("normalizeScannerConfig", () => {
  it.each([
    [{ maxGapMs: 7 }, 10],
    [{ maxGapMs: 250 }, 200],
    [{ maxGapMs: "fast" }, 40],
    [{ maxGapMs: Number.NaN }, 40],
    [{ maxGapMs: 62.6 }, 63],
  ])("a stored gap of %j loads as %i", (stored, gap) => {
    expect(normalizeScannerConfig(stored).maxGapMs).toBe(gap);
  });

  it.each([
    [["Tab"], ["Tab"]],
    [[], ["Enter", "Tab"]],
    [["Tab", "Enter", "Space"], ["Enter", "Tab"]],
    ["Enter", ["Enter", "Tab"]],
  ])("terminators %j become %j", (stored, terminators) => {
    expect(normalizeScannerConfig({ terminators: stored }).terminators).toEqual(terminators);
  });

  it.each([
    [" com4 ", "COM4"],
    ["COM256", "COM256"],
    ["COM257", ""],
    ["COM04", ""],
    ["COM0", ""],
    ["/dev/ttyS0", ""],
  ])("serial port %j becomes %j", (stored, port) => {
    expect(normalizeScannerConfig({ serialPort: stored }).serialPort).toBe(port);
  });

  it("keeps printable affixes up to 8 units and only exact values of the switches", () => {
    const config = normalizeScannerConfig({ mode: "Serial", prefix: "~\u0001\u007fAB", suffix: "123456789", scaleBarcodes: 1 });
    expect(config).toMatchObject({ mode: "keyboard", prefix: "~AB", suffix: "12345678", scaleBarcodes: false });
    expect(normalizeScannerConfig({ prefix: 5 }).prefix).toBe("");
  });

  it("serial mode needs a port", () => {
    expect(scannerConfigProblem(normalizeScannerConfig({ mode: "serial" }))).toBe("SERIAL_PORT");
    expect(scannerConfigProblem(normalizeScannerConfig({ mode: "serial", serialPort: "COM3" }))).toBeNull();
    expect(scannerConfigProblem(normalizeScannerConfig({}))).toBeNull();
  });
});

describe("stripScannerAffixes", () => {
  it.each([
    ["~8934563138165#", "8934563138165"],
    [" ~ 8934563138165 # ", "8934563138165"],
    ["~", ""],
    ["8934#5", "8934#5"],
  ])("%j gives %j with prefix ~ and suffix #", (raw, code) => {
    expect(stripScannerAffixes(raw, { prefix: "~", suffix: "#" })).toBe(code);
  });
});

describe("speed measurement", () => {
  it("measures from the characters' time stamps and ends on Enter", () => {
    const meter = new ScanSpeedMeter();
    [0, 10, 33, 41, 50].forEach((at, i) => meter.key(String(i), at));
    expect(meter.key("Shift", 55)).toBeUndefined();
    expect(meter.key("Enter", 60)).toEqual({ chars: 5, maxGapMs: 23, medianGapMs: 10 });
  });

  it("measures only the last burst, not what was typed before it", () => {
    const meter = new ScanSpeedMeter();
    [0, 400, 900, 1500].forEach((at) => meter.key("x", at));
    [..."8934563138165"].forEach((k, i) => meter.key(k, 3000 + 10 * i + (i === 6 ? 3 : 0)));
    expect(meter.key("Enter", 3130)).toEqual({ chars: 13, maxGapMs: 13, medianGapMs: 10 });
    // A slow scanner's gaps are its own, up to the longest gap a scan may have.
    [0, 10, 20, 220, 230].forEach((at) => meter.key("1", 5000 + at));
    expect(meter.key("Enter", 5240)).toEqual({ chars: 5, maxGapMs: 200, medianGapMs: 10 });
    [0, 10, 20, 221, 231, 241, 251].forEach((at) => meter.key("1", 7000 + at));
    expect(meter.key("Enter", 7260)).toEqual({ chars: 4, maxGapMs: 10, medianGapMs: 10 });
  });

  it("gives nothing under four characters", () => {
    const meter = new ScanSpeedMeter();
    [0, 10, 20].forEach((at) => meter.key("1", at));
    expect(meter.key("Tab", 30)).toBeNull();
  });

  it.each([
    [23, 35, false],
    [70, 105, true],
    [3, 10, false],
    [66, 100, true],
    [400, 200, true],
  ])("a longest gap of %i ms suggests %i ms", (longest, ms, nearTyping) => {
    expect(suggestGap(longest)).toEqual({ ms, nearTyping });
  });
});
