import { describe, expect, it } from "vitest";
import {
  classifyRetailCode,
  decodeWeighedBarcode,
  describeBarcode,
  foldUnitName,
  isValidGtin,
  makeWeighedBarcode,
  parseScaleBarcodeSettings,
  weightUnitOf,
} from "./barcodes";

const on = (extra: Record<string, unknown> = {}) => parseScaleBarcodeSettings({ enabled: true, ...extra });

describe("retail codes", () => {
  it.each([
    ["4006381333931", { kind: "retail" }],
    ["4006381333932", { kind: "suspect", reason: "CHECK_DIGIT" }],
    ["96385074", { kind: "retail" }],
    ["036000291452", { kind: "retail" }],
    ["10012345678902", { kind: "retail" }],
    ["1234567890", { kind: "suspect", reason: "LENGTH" }],
    ["1234567", { kind: "other" }],
    ["ABC12345678", { kind: "other" }],
    [" 4006381333931 ", { kind: "retail" }],
  ])("%s is %j", (code, verdict) => {
    expect(classifyRetailCode(code)).toEqual(verdict);
  });

  it("checks the GS1 digit and needs two digits", () => {
    expect(isValidGtin("00")).toBe(true);
    expect(isValidGtin("0")).toBe(false);
    expect(isValidGtin("12a4")).toBe(false);
  });

  it.each([
    ["2000123004259", { kind: "EAN13", checkDigit: "ok", scale: true }],
    ["4006381333931", { kind: "EAN13", checkDigit: "ok", scale: false }],
    ["2000123004258", { kind: "EAN13", checkDigit: "wrong", scale: false }],
    ["10012345678902", { kind: "GTIN14", checkDigit: "ok", scale: false }],
    ["QR-123", { kind: "OTHER", checkDigit: "none", scale: false }],
  ])("describes %s", (code, description) => {
    expect(describeBarcode(code)).toEqual(description);
  });
});

describe("weighed barcodes", () => {
  it("reads the defaults' weight label", () => {
    expect(decodeWeighedBarcode("2000123004259", on())).toEqual({
      kind: "code",
      value: { kind: "WEIGHT", plu: "123", weightMilli: 425 },
    });
  });

  it.each([
    ["off by default", parseScaleBarcodeSettings({}), "2000123004259", { kind: "none" }],
    ["prefix 30 is no weighed code", on(), "3000123004256", { kind: "none" }],
    ["prefix 25 with a wrong check digit", on(), "2500123004250", { kind: "damaged" }],
    ["value 00000", on(), makeWeighedBarcode(on(), 123, 0)!, { kind: "damaged" }],
    ["PLU 00000", on(), makeWeighedBarcode(on(), 0, 425)!, { kind: "damaged" }],
    ["twelve digits", on(), "200012300425", { kind: "none" }],
  ])("%s", (_, settings, code, result) => {
    expect(decodeWeighedBarcode(code, settings)).toEqual(result);
  });

  it("reads a price label with its multiplier, a check digit and weight decimals", () => {
    const price = on({ value_kind: "PRICE", price_multiplier: 10, plu_length: 4, value_check_digit: true });
    const code = makeWeighedBarcode(price, 77, 1250)!;
    expect(code).toMatch(/^2000770\d{5}\d$/);
    expect(decodeWeighedBarcode(code, price)).toEqual({ kind: "code", value: { kind: "PRICE", plu: "77", amount: 12500 } });
    const tenths = on({ weight_decimals: 1 });
    expect(decodeWeighedBarcode(makeWeighedBarcode(tenths, 5, 12)!, tenths)).toEqual({
      kind: "code",
      value: { kind: "WEIGHT", plu: "5", weightMilli: 1200 },
    });
  });

  it.each([
    ["a total of 14 digits", { plu_length: 6, value_digits: 5 }],
    ["prefix_min above prefix_max", { prefix_min: 25, prefix_max: 22 }],
  ])("falls back to the defaults as a whole for %s", (_, extra) => {
    expect(on(extra).enabled).toBe(false);
  });

  it("takes each bad field's default, and reads JSON text", () => {
    expect(on({ prefix_min: 30 }).prefixMin).toBe(20);
    expect(on({ plu_length: "5", price_multiplier: 5, value_kind: "weight" })).toMatchObject({
      pluLength: 5,
      priceMultiplier: 1,
      valueKind: "WEIGHT",
    });
    expect(parseScaleBarcodeSettings('{"enabled":true,"prefix_min":21}')).toMatchObject({ enabled: true, prefixMin: 21 });
    expect(parseScaleBarcodeSettings("{oops").enabled).toBe(false);
    expect(parseScaleBarcodeSettings([true]).enabled).toBe(false);
  });

  it("makes test codes only when the numbers fit", () => {
    expect(makeWeighedBarcode(on(), 123, 425)).toBe("2000123004259");
    expect(makeWeighedBarcode(on(), 123456, 425)).toBeNull();
    expect(makeWeighedBarcode(on(), 1, 123456)).toBeNull();
    expect(makeWeighedBarcode(on({ prefix_min: 24 }), 1, 2)).toMatch(/^24/);
  });
});

describe("weight units", () => {
  const unit = (name: string, price: number, is_base = false) => ({ name, price, is_base });

  it.each([
    ["Kg.", "kg"],
    ["Ki-lô", "ki lo"],
    ["  KI  LÔ  GAM ", "ki lo gam"],
    ["Đơn_vị", "don vi"],
  ])("%j folds to %j", (name, folded) => {
    expect(foldUnitName(name)).toBe(folded);
  });

  it("takes the first kilogram unit, else a gram base unit", () => {
    const kg = unit("Ki-lô", 50_000);
    expect(weightUnitOf([unit("Hộp", 9_000, true), kg])).toEqual({ unit: kg, perMilliKg: 1, pricePerKg: 50_000 });
    const gram = unit("Gram", 60, true);
    expect(weightUnitOf([gram, unit("Túi", 30_000)])).toEqual({ unit: gram, perMilliKg: 1000, pricePerKg: 60_000 });
    expect(weightUnitOf([unit("Túi", 30_000, true), unit("g", 60)])).toBeNull();
  });
});
