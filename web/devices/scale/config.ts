// The counter scale's settings, kept as JSON text under one sync_state key.
import type { Db } from "../../data";
import { readSyncState, syncKeys, syncStateStatement } from "../../sync";
import { normalizeSerialPort } from "../scanner/config";

export const scaleProtocols = ["AUTO", "STATUS", "METTLER", "OHAUS", "PLAIN"] as const;
export type ScaleProtocol = (typeof scaleProtocols)[number];
export const scaleBauds = [1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200] as const;
export type ScaleUnit = "kg" | "g";

export interface ScaleConfig {
  enabled: boolean;
  port: string;
  baud: number;
  dataBits: 7 | 8;
  parity: "N" | "E" | "O";
  stopBits: 1 | 2;
  protocol: ScaleProtocol;
  request: string;
  unit: ScaleUnit;
}

export type ScaleProblem = "PORT_REQUIRED" | "BAD_REQUEST";

export const defaultScaleConfig: Readonly<ScaleConfig> = Object.freeze({
  enabled: false,
  port: "",
  baud: 9600,
  dataBits: 8,
  parity: "N",
  stopBits: 1,
  protocol: "AUTO",
  request: "",
  unit: "kg",
});

export const maxRequestLength = 8;

/** Each field when valid, else its default. */
export function normalizeScaleConfig(value: unknown): ScaleConfig {
  const v = (typeof value === "object" && value !== null && !Array.isArray(value) ? value : {}) as Record<string, unknown>;
  return {
    enabled: v.enabled === true,
    port: typeof v.port === "string" ? v.port : "",
    baud: typeof v.baud === "number" && (scaleBauds as readonly number[]).includes(v.baud) ? v.baud : 9600,
    dataBits: v.dataBits === 7 ? 7 : 8,
    parity: v.parity === "E" || v.parity === "O" ? v.parity : "N",
    stopBits: v.stopBits === 2 ? 2 : 1,
    protocol: typeof v.protocol === "string" && (scaleProtocols as readonly string[]).includes(v.protocol) ? (v.protocol as ScaleProtocol) : "AUTO",
    request: typeof v.request === "string" ? Array.from(v.request).slice(0, maxRequestLength).join("") : "",
    unit: v.unit === "g" ? "g" : "kg",
  };
}

export async function loadScaleConfig(db: Db): Promise<ScaleConfig> {
  const text = await readSyncState(db, syncKeys.scaleDeviceConfig);
  if (!text) return normalizeScaleConfig(null);
  try {
    return normalizeScaleConfig(JSON.parse(text));
  } catch {
    return normalizeScaleConfig(null);
  }
}

export async function saveScaleConfig(db: Db, config: ScaleConfig): Promise<void> {
  await db.transaction([syncStateStatement(syncKeys.scaleDeviceConfig, JSON.stringify(config))]);
}

/** The port is checked by the native rule (COM1 to COM256, canonical digits), so a bad one is a form problem. */
export function scaleConfigProblem(config: ScaleConfig): ScaleProblem | null {
  if (config.enabled && normalizeSerialPort(config.port) === "") return "PORT_REQUIRED";
  const request = config.request.trim();
  if (request !== "" && !/^[\x20-\x7e]{1,8}$/.test(request)) return "BAD_REQUEST";
  return null;
}

export function sameScaleConfig(a: ScaleConfig, b: ScaleConfig): boolean {
  return JSON.stringify(normalizeScaleConfig(a)) === JSON.stringify(normalizeScaleConfig(b));
}
