import { invoke, isNativeRuntime } from "./bridge";

export type LogLevel = "debug" | "info" | "warn" | "error";

/** The names of secrets in context keys, whose values never reach the log (`isSecretKey`). */
export const logSecretKeyPattern =
  /pin|token|secret|password|passwd|authorization|cookie|device_?key|key_?hex|hash|credential|private/i;
const secretName = new RegExp(logSecretKeyPattern.source, "y");

/**
 * Whether a context key names a secret. Its words are split at case changes and at anything but letters
 * and digits (pinHash, x-device-token, deviceKey, PIN_CODE); a name inside a longer word (the "pin" of
 * "mapping" or "shipping") is not a secret's.
 */
export function isSecretKey(key: string): boolean {
  const words = key
    .replace(/([a-z0-9])([A-Z])/g, "$1_$2")
    .replace(/([A-Z])([A-Z][a-z])/g, "$1_$2")
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "_");
  for (let at = 0; at < words.length; at++) {
    secretName.lastIndex = at;
    const found = secretName.exec(words);
    if (!found) continue;
    const end = at + found[0].length;
    if (at === 0 || words[at - 1] === "_" || end === words.length || words[end] === "_") return true;
  }
  return false;
}

const maxDepth = 4;
const maxArrayItems = 50;
const maxContextLength = 2000;

/** A copy of a context value that is safe and small enough to log. */
export function makeLogSafe(value: unknown, depth = 0, seen: Set<object> = new Set()): unknown {
  if (typeof value === "function") return "[function]";
  if (value === null || typeof value !== "object") return value;
  if (value instanceof Error) {
    const { code } = value as { code?: unknown };
    return { name: value.name, message: value.message, ...(code === undefined ? {} : { code: makeLogSafe(code) }) };
  }
  if (seen.has(value)) return "[circular]";
  if (depth >= maxDepth) return "[…]";
  seen.add(value);
  if (Array.isArray(value)) return value.slice(0, maxArrayItems).map((item) => makeLogSafe(item, depth + 1, seen));
  const safe: Record<string, unknown> = {};
  for (const [key, item] of Object.entries(value)) {
    safe[key] = isSecretKey(key) ? "[redacted]" : makeLogSafe(item, depth + 1, seen);
  }
  return safe;
}

/**
 * A failure of any kind as log text with its code and message: an `Error` (its code when it has
 * one), the host's `{code, message}` refusal, a string, or anything else as JSON.
 */
export function errorText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure === null || typeof failure !== "object") return String(failure);
  const { code, message } = failure as { code?: unknown; message?: unknown };
  let text: string;
  if (typeof message === "string") text = message;
  else {
    try {
      text = JSON.stringify(makeLogSafe(failure)) ?? String(failure);
    } catch {
      text = String(failure);
    }
  }
  const hasCode = typeof code === "string" || typeof code === "number";
  if (!hasCode) return failure instanceof Error && failure.name !== "Error" ? `${failure.name}: ${text}` : text;
  // A coded error's message already begins with its code.
  return text.includes(String(code)) ? text : `${String(code)}: ${text}`;
}

/** One log line: the message, then the safe context as compact JSON. */
export function formatLogLine(message: string, context?: unknown): string {
  if (context === undefined) return message;
  let json: string;
  try {
    json = JSON.stringify(makeLogSafe(context)) ?? "";
  } catch {
    json = "[unserialisable context]";
  }
  if (json.length > maxContextLength) json = `${json.slice(0, maxContextLength)}…`;
  return `${message} ${json}`;
}

/** Hands a line to the native log file; in browser mode only warnings and errors reach the console. */
export function sendLogLine(level: LogLevel, text: string): void {
  if (isNativeRuntime()) {
    invoke("log_write", { level, message: text }).catch(() => undefined);
  } else if (level === "warn") {
    console.warn(text);
  } else if (level === "error") {
    console.error(text);
  }
}

function writer(level: LogLevel) {
  return (message: string, context?: unknown): void => {
    try {
      sendLogLine(level, formatLogLine(message, context));
    } catch {
      // Logging must never break its caller.
    }
  };
}

/** The page logger. Its methods never throw. */
export const log = {
  debug: writer("debug"),
  info: writer("info"),
  warn: writer("warn"),
  error: writer("error"),
};
