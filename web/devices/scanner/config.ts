// The scanner's stored settings, its affixes, and the speed measurement of the settings section.
import type { Db } from "../../data";
import { readSyncState, syncKeys, syncStateStatement } from "../../sync";

export type ScannerMode = "keyboard" | "serial";
export type Terminator = "Enter" | "Tab";

export interface ScannerConfig {
  mode: ScannerMode;
  maxGapMs: number;
  prefix: string;
  suffix: string;
  terminators: Terminator[];
  serialPort: string;
  scaleBarcodes: boolean;
}

export type ScannerProblem = "SERIAL_PORT";

export const minGapMs = 10;
export const maxGapMs = 200;
export const defaultGapMs = 40;
const allTerminators: readonly Terminator[] = ["Enter", "Tab"];
const maxAffixLength = 8;

export const defaultScannerConfig: Readonly<ScannerConfig> = Object.freeze({
  mode: "keyboard",
  maxGapMs: defaultGapMs,
  prefix: "",
  suffix: "",
  terminators: ["Enter", "Tab"] as Terminator[],
  serialPort: "",
  scaleBarcodes: false,
} as const);

export const scannerPresets = [
  { id: "fast", ms: 40 },
  { id: "medium", ms: 60 },
  { id: "slow", ms: 80 },
  { id: "veryslow", ms: 120 },
] as const;

const clampGap = (ms: number) => Math.min(maxGapMs, Math.max(minGapMs, ms));

function affix(value: unknown): string {
  if (typeof value !== "string") return "";
  // Printable characters only: a control character could never be matched against typed keys.
  return Array.from(value)
    .filter((c) => c >= " " && c !== "\u007f")
    .join("")
    .slice(0, maxAffixLength);
}

/** "COM" and 1 to 256 without a leading zero, upper-cased; anything else is no port. */
export function normalizeSerialPort(value: unknown): string {
  if (typeof value !== "string") return "";
  const port = value.trim().toUpperCase();
  const match = /^COM([1-9]\d{0,2})$/.exec(port);
  return match && Number(match[1]) <= 256 ? port : "";
}

export function normalizeScannerConfig(value: unknown): ScannerConfig {
  const v = (typeof value === "object" && value !== null ? value : {}) as Record<string, unknown>;
  const gap = typeof v.maxGapMs === "number" && Number.isFinite(v.maxGapMs) ? clampGap(Math.round(v.maxGapMs)) : 40;
  const given = Array.isArray(v.terminators) ? v.terminators : [];
  const terminators = allTerminators.filter((t) => given.includes(t));
  return {
    mode: v.mode === "serial" ? "serial" : "keyboard",
    maxGapMs: gap,
    prefix: affix(v.prefix),
    suffix: affix(v.suffix),
    terminators: terminators.length > 0 ? terminators : [...allTerminators],
    serialPort: normalizeSerialPort(v.serialPort),
    scaleBarcodes: v.scaleBarcodes === true,
  };
}

export function scannerConfigProblem(config: ScannerConfig): ScannerProblem | null {
  return config.mode === "serial" && config.serialPort === "" ? "SERIAL_PORT" : null;
}

export async function loadScannerConfig(db: Db): Promise<ScannerConfig> {
  const text = await readSyncState(db, syncKeys.scannerConfig);
  if (!text) return normalizeScannerConfig(null);
  try {
    return normalizeScannerConfig(JSON.parse(text));
  } catch {
    return normalizeScannerConfig(null);
  }
}

export async function saveScannerConfig(db: Db, config: ScannerConfig): Promise<ScannerConfig> {
  const normalized = normalizeScannerConfig(config);
  await db.transaction([syncStateStatement(syncKeys.scannerConfig, JSON.stringify(normalized))]);
  return normalized;
}

export function sameScannerConfig(a: ScannerConfig, b: ScannerConfig): boolean {
  return JSON.stringify(normalizeScannerConfig(a)) === JSON.stringify(normalizeScannerConfig(b));
}

export function stripScannerAffixes(raw: string, config: Pick<ScannerConfig, "prefix" | "suffix">): string {
  let code = raw.trim();
  if (config.prefix && code.startsWith(config.prefix)) code = code.slice(config.prefix.length);
  if (config.suffix && code.endsWith(config.suffix)) code = code.slice(0, code.length - config.suffix.length);
  return code.trim();
}

export interface ScanSpeed {
  chars: number;
  maxGapMs: number;
  medianGapMs: number;
}

/**
 * Times the characters of one test scan; Enter or Tab ends it. A pause longer than any scan may
 * have starts the burst afresh, so keys typed before the scan are not taken for its gaps.
 */
export class ScanSpeedMeter {
  #times: number[] = [];

  /** The measurement when the key ended one, else null. */
  key(key: string, at: number): ScanSpeed | null | undefined {
    if (key === "Enter" || key === "Tab") {
      const times = this.#times;
      this.#times = [];
      if (times.length < 4) return null;
      const gaps = times.slice(1).map((t, i) => t - times[i]!);
      const sorted = [...gaps].sort((a, b) => a - b);
      return {
        chars: times.length,
        maxGapMs: Math.round(sorted.at(-1)!),
        medianGapMs: Math.round(sorted[Math.floor(sorted.length / 2)]!),
      };
    }
    if (Array.from(key).length === 1) {
      if (at - (this.#times.at(-1) ?? at) > maxGapMs) this.#times = [];
      this.#times.push(at);
    }
    return undefined;
  }

  reset(): void {
    this.#times = [];
  }
}

export const nearTypingGapMs = 100;

/** 1.5 × the longest gap, up to a multiple of 5, within the allowed range. */
export function suggestGap(longestGapMs: number): { ms: number; nearTyping: boolean } {
  const ms = clampGap(Math.ceil((longestGapMs * 1.5) / 5) * 5);
  return { ms, nearTyping: ms >= nearTypingGapMs };
}
