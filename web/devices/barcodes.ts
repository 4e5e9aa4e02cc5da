// Retail barcode checks, the store's weighed-label format, and the kilogram or gram unit of a product.
import type { Db } from "../data";

export function isValidGtin(code: string): boolean {
  if (!/^\d{2,}$/.test(code)) return false;
  let sum = 0;
  for (let i = code.length - 2, weight = 3; i >= 0; i--, weight = 4 - weight) sum += Number(code[i]) * weight;
  return (10 - (sum % 10)) % 10 === Number(code.at(-1));
}

export type RetailKind = "EAN8" | "UPCA" | "EAN13" | "GTIN14" | "OTHER";

const retailKinds: Readonly<Record<number, RetailKind>> = { 8: "EAN8", 12: "UPCA", 13: "EAN13", 14: "GTIN14" };

export type RetailClass = { kind: "other" } | { kind: "retail" } | { kind: "suspect"; reason: "LENGTH" | "CHECK_DIGIT" };

export function classifyRetailCode(code: string): RetailClass {
  const c = code.trim();
  if (!/^\d+$/.test(c) || c.length < 8) return { kind: "other" };
  if (!retailKinds[c.length]) return { kind: "suspect", reason: "LENGTH" };
  return isValidGtin(c) ? { kind: "retail" } : { kind: "suspect", reason: "CHECK_DIGIT" };
}

/** The retail kind by length of an all-digit code. */
export function retailKindOf(code: string): RetailKind {
  return /^\d+$/.test(code) ? (retailKinds[code.length] ?? "OTHER") : "OTHER";
}

export interface BarcodeDescription {
  kind: RetailKind;
  checkDigit: "ok" | "wrong" | "none";
  scale: boolean;
}

export function describeBarcode(code: string): BarcodeDescription {
  const kind = retailKindOf(code);
  if (kind === "OTHER") return { kind, checkDigit: "none", scale: false };
  const ok = isValidGtin(code);
  return { kind, checkDigit: ok ? "ok" : "wrong", scale: ok && kind === "EAN13" && code.startsWith("2") };
}

export interface ScaleBarcodeSettings {
  enabled: boolean;
  prefixMin: number;
  prefixMax: number;
  pluLength: number;
  valueCheckDigit: boolean;
  valueKind: "WEIGHT" | "PRICE";
  valueDigits: number;
  weightDecimals: number;
  priceMultiplier: 1 | 10 | 100;
}

export const defaultScaleBarcodeSettings: Readonly<ScaleBarcodeSettings> = Object.freeze({
  enabled: false,
  prefixMin: 20,
  prefixMax: 29,
  pluLength: 5,
  valueCheckDigit: false,
  valueKind: "WEIGHT",
  valueDigits: 5,
  weightDecimals: 3,
  priceMultiplier: 1,
});

const intIn = (v: unknown, min: number, max: number, fallback: number) =>
  typeof v === "number" && Number.isInteger(v) && v >= min && v <= max ? v : fallback;
const boolOr = (v: unknown, fallback: boolean) => (typeof v === "boolean" ? v : fallback);

/** The wire record with each bad field at its default; an impossible layout turns the whole format off. */
export function parseScaleBarcodeSettings(value: unknown): ScaleBarcodeSettings {
  let v = value;
  if (typeof v === "string") {
    try {
      v = JSON.parse(v);
    } catch {
      return { ...defaultScaleBarcodeSettings };
    }
  }
  if (typeof v !== "object" || v === null || Array.isArray(v)) return { ...defaultScaleBarcodeSettings };
  const r = v as Record<string, unknown>;
  const d = defaultScaleBarcodeSettings;
  const settings: ScaleBarcodeSettings = {
    enabled: boolOr(r.enabled, d.enabled),
    prefixMin: intIn(r.prefix_min, 20, 29, d.prefixMin),
    prefixMax: intIn(r.prefix_max, 20, 29, d.prefixMax),
    pluLength: intIn(r.plu_length, 3, 7, d.pluLength),
    valueCheckDigit: boolOr(r.value_check_digit, d.valueCheckDigit),
    valueKind: r.value_kind === "PRICE" || r.value_kind === "WEIGHT" ? r.value_kind : d.valueKind,
    valueDigits: intIn(r.value_digits, 3, 6, d.valueDigits),
    weightDecimals: intIn(r.weight_decimals, 0, 3, d.weightDecimals),
    priceMultiplier: r.price_multiplier === 10 || r.price_multiplier === 100 ? r.price_multiplier : 1,
  };
  const length = 2 + settings.pluLength + (settings.valueCheckDigit ? 1 : 0) + settings.valueDigits + 1;
  if (length !== 13 || settings.prefixMin > settings.prefixMax) return { ...defaultScaleBarcodeSettings };
  return settings;
}

/** The settings of the `scale_barcode` column as read (none when there is no row or no value). */
export function scaleBarcodeSettingsOf(value: unknown): ScaleBarcodeSettings {
  return parseScaleBarcodeSettings(value === null || value === undefined ? {} : value);
}

export async function loadScaleBarcodeSettings(db: Db): Promise<ScaleBarcodeSettings> {
  const rows = await db.query<{ scale_barcode: unknown }>("SELECT scale_barcode FROM tenant_settings LIMIT 1");
  return scaleBarcodeSettingsOf(rows[0]?.scale_barcode);
}

export type WeighedCode =
  | { kind: "none" }
  | { kind: "damaged" }
  | { kind: "code"; value: { kind: "WEIGHT"; plu: string; weightMilli: number } | { kind: "PRICE"; plu: string; amount: number } };

export function decodeWeighedBarcode(code: string, settings: ScaleBarcodeSettings): WeighedCode {
  const c = code.trim();
  if (!settings.enabled || !/^\d{13}$/.test(c)) return { kind: "none" };
  const prefix = Number(c.slice(0, 2));
  if (prefix < settings.prefixMin || prefix > settings.prefixMax) return { kind: "none" };
  if (!isValidGtin(c)) return { kind: "damaged" };
  const plu = c.slice(2, 2 + settings.pluLength).replace(/^0+/, "");
  const start = 2 + settings.pluLength + (settings.valueCheckDigit ? 1 : 0);
  const value = Number(c.slice(start, start + settings.valueDigits));
  if (plu === "" || !(value > 0)) return { kind: "damaged" };
  if (settings.valueKind === "PRICE") {
    return { kind: "code", value: { kind: "PRICE", plu, amount: value * settings.priceMultiplier } };
  }
  return { kind: "code", value: { kind: "WEIGHT", plu, weightMilli: value * 10 ** (3 - settings.weightDecimals) } };
}

/** The EAN-13 check digit of the first twelve digits. */
function ean13CheckDigit(digits: string): string {
  let sum = 0;
  for (let i = digits.length - 1, weight = 3; i >= 0; i--, weight = 4 - weight) sum += Number(digits[i]) * weight;
  return String((10 - (sum % 10)) % 10);
}

/** A label the store's scale would print, for trying the format; nothing when a number does not fit. */
export function makeWeighedBarcode(settings: ScaleBarcodeSettings, plu: number, value: number): string | null {
  if (!Number.isSafeInteger(plu) || !Number.isSafeInteger(value) || plu < 0 || value < 0) return null;
  const pluText = String(plu).padStart(settings.pluLength, "0");
  const valueText = String(value).padStart(settings.valueDigits, "0");
  if (pluText.length > settings.pluLength || valueText.length > settings.valueDigits) return null;
  const body = `${String(settings.prefixMin)}${pluText}${settings.valueCheckDigit ? "0" : ""}${valueText}`;
  return body + ean13CheckDigit(body);
}

const kilogramNames = new Set(["kg", "kgs", "kilogam", "kilogram", "kilo", "ky", "ki lo gam", "ki lo"]);
const gramNames = new Set(["g", "gr", "gam", "gram", "grams"]);

export function foldUnitName(name: string): string {
  return name
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .replace(/[đĐ]/g, "d")
    .toLowerCase()
    .replace(/\./g, "")
    .replace(/[-_]/g, " ")
    .replace(/\s+/g, " ")
    .trim();
}

export interface WeightUnit<U> {
  unit: U;
  /** Thousandths of this unit in one thousandth of a kilogram. */
  perMilliKg: 1 | 1000;
  pricePerKg: number;
}

export function weightUnitOf<U extends { name: string; price: number; is_base?: boolean | number }>(
  units: readonly U[],
  baseUnit?: U,
): WeightUnit<U> | null {
  const kg = units.find((u) => kilogramNames.has(foldUnitName(u.name)));
  if (kg) return { unit: kg, perMilliKg: 1, pricePerKg: kg.price };
  const base = baseUnit ?? units.find((u) => Boolean(u.is_base)) ?? units[0];
  if (base && gramNames.has(foldUnitName(base.name))) return { unit: base, perMilliKg: 1000, pricePerKg: base.price * 1000 };
  return null;
}
