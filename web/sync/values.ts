import { parseAmount, parseMilli, type SqlValue } from "../data";

/** How a server value becomes a column value. */
export type ValueKind =
  "text" | "optText" | "flag" | "whole" | "optWhole" | "money" | "optMoney" | "points" | "jsonObject" | "jsonList";

const blank = (v: unknown) => v === null || v === undefined || v === "";

function asText(v: unknown): string {
  return typeof v === "object" && v !== null ? JSON.stringify(v) : String(v);
}

function asWhole(v: unknown): number {
  const n = typeof v === "number" ? v : typeof v === "string" && v.trim() !== "" ? Number(v) : NaN;
  return Number.isFinite(n) ? Math.trunc(n) : 0;
}

function asFlag(v: unknown): number {
  if (typeof v === "string") return v === "" || v === "0" || v.toLowerCase() === "false" ? 0 : 1;
  return v ? 1 : 0;
}

function asMoney(v: unknown): number {
  if (typeof v !== "string" && typeof v !== "number") throw new Error(`not an amount: ${asText(v)}`);
  return parseAmount(v);
}

function asJson(v: unknown, empty: "{}" | "[]"): string {
  if (v === null || v === undefined) return empty;
  if (typeof v !== "string") return JSON.stringify(v);
  try {
    JSON.parse(v);
    return v;
  } catch {
    return empty;
  }
}

/** The column value of a server value; throws when a money value cannot be read. */
export function columnValue(kind: ValueKind, v: unknown): SqlValue {
  switch (kind) {
    case "text":
      return v === null || v === undefined ? "" : asText(v);
    case "optText":
      return blank(v) ? null : asText(v);
    case "flag":
      return asFlag(v);
    case "whole":
      return asWhole(v);
    case "optWhole":
      return blank(v) ? null : asWhole(v);
    case "money":
      return blank(v) ? 0 : asMoney(v);
    case "optMoney":
      return blank(v) ? null : asMoney(v);
    case "points": {
      const n = blank(v) ? NaN : Number(v);
      return Number.isFinite(n) ? Math.round(n * 100) / 100 : 0;
    }
    case "jsonObject":
      return asJson(v, "{}");
    case "jsonList":
      return asJson(v, "[]");
  }
}

/** Thousandths of a decimal value, or the fallback when none is given. */
export function milliOr(v: unknown, fallback: number): number {
  if (blank(v)) return fallback;
  if (typeof v !== "string" && typeof v !== "number") throw new Error(`not a quantity: ${asText(v)}`);
  return parseMilli(v);
}

/** A finite number, else 0. */
export function numberOr0(v: unknown): number {
  const n = typeof v === "number" ? v : typeof v === "string" && v.trim() !== "" ? Number(v) : NaN;
  return Number.isFinite(n) ? n : 0;
}

export function recordOf(v: unknown): Record<string, unknown> {
  return v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
}

export function listOf(v: unknown): Record<string, unknown>[] {
  return Array.isArray(v) ? v.map(recordOf) : [];
}

/** A text id, or null when the value is absent or empty. */
export function idOf(v: unknown): string | null {
  return blank(v) || typeof v === "object" ? null : String(v);
}
