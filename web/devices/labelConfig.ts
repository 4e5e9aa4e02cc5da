// The label printer's stored settings, the label kinds and the item one label shows.
import type { Db } from "../data";
import { CodedError } from "../shell";
import { readSyncState, syncKeys, syncStateStatement } from "../sync";
import type { Target } from "./printClient";

export type LabelLanguage = "TSPL" | "ZPL";
export type LabelTemplate = "SHELF" | "PRODUCT" | "PER_KG";
export type LabelDpi = 203 | 300;

export interface LabelSize {
  widthMm: number;
  heightMm: number;
}

export interface LabelPrinterConfig {
  target: Target | null;
  language: LabelLanguage;
  dpi: LabelDpi;
  size: LabelSize;
  gapMm: number;
  darkness: number;
  invert: boolean;
  rotate: boolean;
  template: LabelTemplate;
}

export const labelTemplates: readonly LabelTemplate[] = ["SHELF", "PRODUCT", "PER_KG"];

export const labelSizes: readonly LabelSize[] = [
  { widthMm: 30, heightMm: 20 },
  { widthMm: 40, heightMm: 30 },
  { widthMm: 50, heightMm: 30 },
  { widthMm: 60, heightMm: 40 },
  { widthMm: 70, heightMm: 50 },
];

export const labelLimits = {
  widthMm: { min: 20, max: 110, fallback: 50 },
  heightMm: { min: 15, max: 200, fallback: 30 },
  gapMm: { min: 0, max: 10, fallback: 2 },
} as const;

export const defaultLabelPrinterConfig: Readonly<LabelPrinterConfig> = Object.freeze({
  target: null,
  language: "TSPL",
  dpi: 203,
  size: Object.freeze({ widthMm: 50, heightMm: 30 }),
  gapMm: 2,
  darkness: 8,
  invert: false,
  rotate: false,
  template: "SHELF",
});

export interface LabelItem {
  name: string;
  unitName?: string | null;
  /** Whole đồng. */
  price: number;
  code?: string | null;
  plu?: string | null;
}

export type LabelPrintErrorCode = "NO_PRINTER" | "NOTHING" | "FAILED";

export class LabelPrintError extends CodedError<LabelPrintErrorCode> {
  override name = "LabelPrintError";
}

const nonEmpty = (value: unknown): value is string => typeof value === "string" && value !== "";

function labelTarget(value: unknown): Target | null {
  if (typeof value !== "object" || value === null) return null;
  const t = value as Record<string, unknown>;
  if (t.kind === "spooler" && nonEmpty(t.printer)) return { kind: "spooler", printer: t.printer };
  if (t.kind === "tcp" && nonEmpty(t.host) && Number.isInteger(t.port))
    return { kind: "tcp", host: t.host, port: t.port as number };
  if (t.kind === "serial" && nonEmpty(t.port)) return { kind: "serial", port: t.port };
  return null;
}

function within(value: unknown, limit: { min: number; max: number; fallback: number }): number {
  return typeof value === "number" && Number.isFinite(value) && value >= limit.min && value <= limit.max
    ? value
    : limit.fallback;
}

/** Each field of the stored text, or its default where it is missing or out of range. */
export function parseLabelPrinterConfig(text: string | null): LabelPrinterConfig {
  let value: unknown;
  try {
    value = text ? JSON.parse(text) : null;
  } catch {
    value = null;
  }
  if (typeof value !== "object" || value === null)
    return { ...defaultLabelPrinterConfig, size: { ...defaultLabelPrinterConfig.size } };
  const stored = value as Record<string, unknown>;
  const size = (typeof stored.size === "object" && stored.size !== null ? stored.size : {}) as Record<string, unknown>;
  const darkness = stored.darkness;
  return {
    target: labelTarget(stored.target),
    language: stored.language === "ZPL" ? "ZPL" : "TSPL",
    dpi: stored.dpi === 300 ? 300 : 203,
    size: { widthMm: within(size.widthMm, labelLimits.widthMm), heightMm: within(size.heightMm, labelLimits.heightMm) },
    gapMm: within(stored.gapMm, labelLimits.gapMm),
    darkness:
      typeof darkness === "number" && Number.isFinite(darkness) && darkness >= 0 && darkness <= 15
        ? Math.round(darkness)
        : 8,
    invert: stored.invert === true,
    rotate: stored.rotate === true,
    template: labelTemplates.includes(stored.template as LabelTemplate) ? (stored.template as LabelTemplate) : "SHELF",
  };
}

export async function loadLabelPrinterConfig(db: Db): Promise<LabelPrinterConfig> {
  return parseLabelPrinterConfig(await readSyncState(db, syncKeys.labelPrinterConfig));
}

export async function saveLabelPrinterConfig(db: Db, config: LabelPrinterConfig): Promise<void> {
  await db.transaction([syncStateStatement(syncKeys.labelPrinterConfig, JSON.stringify(config))]);
}

/** round(mm × dpi / 25.4). */
export function mmToDots(mm: number, dpi: number): number {
  return Math.round((mm * dpi) / 25.4);
}
