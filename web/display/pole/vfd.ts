// The pole display: its stored settings, two lines of plain ASCII for each
// customer display state, and the bytes of its three command sets.
import type { Db } from "../../data";
import { normalizeSerialPort } from "../../devices";
import { stringTables } from "../../strings";
import { readSyncState, syncKeys, syncStateStatement } from "../../sync";
import type { CustomerDisplayState } from "../state";

export const vfdProtocols = ["CD5220", "PLAIN", "EPSON"] as const;
export type VfdProtocol = (typeof vfdProtocols)[number];
export const vfdWidths = [16, 20, 40] as const;
export type VfdWidth = (typeof vfdWidths)[number];
export const maxGreetingLength = 40;

export interface VfdConfig {
  enabled: boolean;
  /** Its COM port; the port's speed is whatever the system has set for it. */
  port: string;
  protocol: VfdProtocol;
  width: VfdWidth;
  /** First line when idle; empty for the welcome label. */
  greeting: string;
}

export const defaultVfdConfig: Readonly<VfdConfig> = Object.freeze({
  enabled: false,
  port: "",
  protocol: "CD5220",
  width: 20,
  greeting: "",
});

/** The top and the bottom line. */
export type VfdFrame = readonly [string, string];

export type VfdLabels = (typeof stringTables)["en"]["display"]["vfd"];

export function vfdLabels(language: string | undefined): VfdLabels {
  return stringTables[language === "en" ? "en" : "vi"].display.vfd;
}

export function parseVfdConfig(text: string | null): VfdConfig {
  let value: unknown = null;
  if (text) {
    try {
      value = JSON.parse(text);
    } catch {
      value = null;
    }
  }
  const v = (typeof value === "object" && value !== null ? value : {}) as Record<string, unknown>;
  return {
    enabled: v.enabled === true,
    port: typeof v.port === "string" ? v.port.trim() : "",
    protocol: (vfdProtocols as readonly unknown[]).includes(v.protocol) ? (v.protocol as VfdProtocol) : "CD5220",
    width: (vfdWidths as readonly unknown[]).includes(v.width) ? (v.width as VfdWidth) : 20,
    greeting: typeof v.greeting === "string" ? Array.from(v.greeting).slice(0, maxGreetingLength).join("") : "",
  };
}

export async function loadVfdConfig(db: Db): Promise<VfdConfig> {
  return parseVfdConfig(await readSyncState(db, syncKeys.vfdConfig));
}

export async function saveVfdConfig(db: Db, config: VfdConfig): Promise<VfdConfig> {
  const stored = parseVfdConfig(JSON.stringify(config));
  await db.transaction([syncStateStatement(syncKeys.vfdConfig, JSON.stringify(stored))]);
  return stored;
}

export const sameVfdConfig = (a: VfdConfig, b: VfdConfig): boolean =>
  a.enabled === b.enabled &&
  a.port.trim() === b.port.trim() &&
  a.protocol === b.protocol &&
  a.width === b.width &&
  a.greeting === b.greeting;

/** The port as the host's serial target takes it ("COM1" to "COM256"), or "" when it is none. */
export const vfdPort = (port: string): string => normalizeSerialPort(port);

export function vfdConfigProblem(config: VfdConfig): "PORT_REQUIRED" | null {
  return config.enabled && vfdPort(config.port) === "" ? "PORT_REQUIRED" : null;
}

/** Vietnamese and other accents left out; anything else outside printable ASCII becomes "?". */
export function foldToAscii(text: string): string {
  return text
    .replace(/đ/g, "d")
    .replace(/Đ/g, "D")
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .replace(/[^\u0020-\u007e]/gu, "?");
}

export const fitText = (text: string, width: number): string => foldToAscii(text).slice(0, Math.max(width, 0));

export function centerText(text: string, width: number): string {
  const fitted = fitText(text, width);
  return " ".repeat(Math.floor((width - fitted.length) / 2)) + fitted;
}

export function rowText(left: string, right: string, width: number): string {
  const r = fitText(right, width);
  const l = fitText(left, Math.max(width - r.length - 1, 0));
  return l + " ".repeat(Math.max(width - l.length - r.length, 0)) + r;
}

/** Whole đồng with "." between groups of three: 54000 → "54.000". */
export function vfdMoney(amount: number): string {
  const whole = Math.round(amount);
  const digits = String(Math.abs(whole)).replace(/\B(?=(\d{3})+$)/g, ".");
  return whole < 0 ? `-${digits}` : digits;
}

export interface VfdLayout {
  item?: VfdFrame;
  main: VfdFrame;
}

export function vfdLayout(state: CustomerDisplayState, labels: VfdLabels, width: number, greeting: string): VfdLayout {
  switch (state.mode) {
    case "idle":
      return { main: [centerText(greeting.trim() || labels.welcome, width), centerText(state.storeName, width)] };
    case "thanks":
      return state.change !== undefined && state.change > 0
        ? { main: [rowText(labels.change, vfdMoney(state.change), width), centerText(labels.thanks, width)] }
        : { main: [centerText(labels.thanks, width), centerText(labels.seeYou, width)] };
    case "payment": {
      const top = rowText(labels.total, vfdMoney(state.total), width);
      const payment = state.payment;
      const bottom =
        !payment || payment.paid <= 0
          ? centerText(labels.pay, width)
          : payment.remaining > 0
            ? rowText(labels.remaining, vfdMoney(payment.remaining), width)
            : centerText(labels.paidInFull, width);
      return { main: [top, bottom] };
    }
    case "cart": {
      const total = vfdMoney(state.total).slice(0, width);
      const main: VfdFrame = [fitText(labels.total, width), " ".repeat(width - total.length) + total];
      const line = state.lines.at(-1);
      if (!line) return { main };
      return { item: [fitText(line.name, width), rowText(line.quantity, vfdMoney(line.total), width)], main };
    }
  }
}

const ESC = 27;
const US = 31;
const CR = 13;
const LF = 10;
const FF = 12;

function lineBytes(text: string, width: number): number[] {
  const fixed = text.padEnd(width, " ").slice(0, width);
  return Array.from(fixed, (c) => (c.codePointAt(0) ?? 63) & 127);
}

export function vfdFrameBytes(frame: VfdFrame, protocol: VfdProtocol, width: number): number[] {
  const top = lineBytes(frame[0], width);
  const bottom = lineBytes(frame[1], width);
  switch (protocol) {
    case "CD5220":
      return [ESC, 81, 65, ...top, CR, ESC, 81, 66, ...bottom, CR];
    case "EPSON":
      return [ESC, 64, US, 36, 1, 1, ...top, US, 36, 1, 2, ...bottom];
    case "PLAIN":
      return [FF, ...top, CR, LF, ...bottom];
  }
}

export function vfdInitBytes(protocol: VfdProtocol): number[] {
  return protocol === "PLAIN" ? [FF] : [ESC, 64];
}

export function vfdRuler(width: number): VfdFrame {
  const digits = Array.from({ length: width }, (_, i) => String((i + 1) % 10)).join("");
  return ["QUILLMERE POS".padEnd(width, " ").slice(0, width), digits];
}
