import { afterEach, describe, expect, it, vi } from "vitest";
import { CodedError } from "./codedError";
import { errorText, formatLogLine, log, makeLogSafe, sendLogLine } from "./log";

const circular: Record<string, unknown> = { name: "loop" };
circular.self = circular;
const shared = { id: 1 };

describe("makeLogSafe", () => {
  it.each<[string, unknown, unknown]>([
    ["keeps plain values", { a: 1, b: "x", c: null, d: true }, { a: 1, b: "x", c: null, d: true }],
    [
      "redacts secret keys and keeps nested names",
      {
        pin: "1234",
        user: { name: "Lan", pinHash: "$2b$..." },
        "x-device-token": "t",
        deviceKey: "k",
        device_key: "k",
      },
      {
        pin: "[redacted]",
        user: { name: "Lan", pinHash: "[redacted]" },
        "x-device-token": "[redacted]",
        deviceKey: "[redacted]",
        device_key: "[redacted]",
      },
    ],
    [
      "redacts a secret's name at either end of a word, and keeps a word that only holds one",
      {
        PIN_CODE: "1",
        accessToken: "t",
        passwords: ["p"],
        apitoken: "t",
        XMLToken: "t",
        key_hex: "k",
        mapping: '{"entity_type":"customer"}',
        shipping_fee: 15000,
        spinnerShown: true,
        opinion: "tốt",
      },
      {
        PIN_CODE: "[redacted]",
        accessToken: "[redacted]",
        passwords: "[redacted]",
        apitoken: "[redacted]",
        XMLToken: "[redacted]",
        key_hex: "[redacted]",
        mapping: '{"entity_type":"customer"}',
        shipping_fee: 15000,
        spinnerShown: true,
        opinion: "tốt",
      },
    ],
    [
      "redacts a secret key whatever its value",
      { Authorization: { scheme: "Bearer" } },
      { Authorization: "[redacted]" },
    ],
    ["turns functions into a marker", { run: () => 1 }, { run: "[function]" }],
    [
      "keeps only an error's name and message",
      { failure: new TypeError("bad input") },
      { failure: { name: "TypeError", message: "bad input" } },
    ],
    ["marks a cycle", circular, { name: "loop", self: "[circular]" }],
    ["marks an object met twice", { a: shared, b: shared }, { a: { id: 1 }, b: "[circular]" }],
    ["cuts at the fifth level", { l1: { l2: { l3: { l4: { l5: 1 } } } } }, { l1: { l2: { l3: { l4: "[…]" } } } }],
  ])("%s", (_, input, expected) => {
    expect(makeLogSafe(input)).toEqual(expected);
  });

  it("keeps the first 50 elements of an array", () => {
    const safe = makeLogSafe(Array.from({ length: 80 }, (_, i) => i)) as number[];
    expect(safe).toHaveLength(50);
    expect(safe.at(-1)).toBe(49);
  });
});

describe("formatLogLine", () => {
  it.each<[string, unknown, string]>([
    ["sale saved", undefined, "sale saved"],
    ["sale saved", { orderNo: "HD-1", pin: "0000" }, 'sale saved {"orderNo":"HD-1","pin":"[redacted]"}'],
    ["nothing", () => 1, 'nothing "[function]"'],
    ["big", 10n, "big [unserialisable context]"],
    ["symbol", Symbol("s"), "symbol "],
  ])("%s with %s", (message, context, expected) => {
    expect(formatLogLine(message, context)).toBe(expected);
  });

  it("cuts the context at 2000 characters with an ellipsis", () => {
    const line = formatLogLine("long", { text: "x".repeat(5000) });
    expect(line).toBe(`long ${`{"text":"${"x".repeat(5000)}`.slice(0, 2000)}…`);
  });
});

describe("errorText", () => {
  class NamedError extends Error {
    override name = "NamedError";
  }
  it.each<[string, unknown, string]>([
    ["the host's refusal", { code: "DB_ERROR", message: "no such table: x" }, "DB_ERROR: no such table: x"],
    ["a coded error", new CodedError("NO_SHIFT", "open one first"), "NO_SHIFT: open one first"],
    ["a plain error", new Error("disk full"), "disk full"],
    ["a named error", new NamedError("gone"), "NamedError: gone"],
    ["an object without a message", { code: 7, detail: "x" }, '{"code":7,"detail":"x"}'],
    ["a string", "timeout", "timeout"],
    ["nothing", undefined, "undefined"],
  ])("%s", (_, failure, expected) => {
    expect(errorText(failure)).toBe(expected);
  });

  it("keeps a coded error's code when the error itself is the context", () => {
    expect(formatLogLine("failed", { failure: new CodedError("NO_SHIFT") })).toBe(
      'failed {"failure":{"name":"Error","message":"NO_SHIFT","code":"NO_SHIFT"}}',
    );
  });
});

describe("browser mode", () => {
  afterEach(() => vi.restoreAllMocks());

  it("prints warnings and errors on the console and drops the rest", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const info = vi.spyOn(console, "info").mockImplementation(() => undefined);
    const debug = vi.spyOn(console, "debug").mockImplementation(() => undefined);
    const plain = vi.spyOn(console, "log").mockImplementation(() => undefined);
    sendLogLine("debug", "d");
    log.info("i", { a: 1 });
    sendLogLine("warn", "w");
    log.error("e", { pin: "1" });
    expect(warn.mock.calls).toEqual([["w"]]);
    expect(error.mock.calls).toEqual([['e {"pin":"[redacted]"}']]);
    expect([...info.mock.calls, ...debug.mock.calls, ...plain.mock.calls]).toEqual([]);
  });

  it("never throws, even when the console does", () => {
    vi.spyOn(console, "error").mockImplementation(() => {
      throw new Error("console is gone");
    });
    expect(() => log.error("still fine")).not.toThrow();
  });
});
