// The till's one receipt printer: its stored settings, its form and its bytes.
import type { Db } from "../data";
import { readSyncState, syncKeys, syncStateStatement } from "../sync";
import { encodeBitmapReceipt, encodeTextReceipt, renderReceiptBlocks } from "./escpos";
import type { Paper, ReceiptBlock } from "./escpos";
import type { Target } from "./printClient";

export type PrintMode = "bitmap" | "text";

export interface PrinterConfig {
  target: Target;
  paper: Paper;
  mode: PrintMode;
  /** Absent means pin 0; 0 is never stored. */
  drawerPin?: 1;
}

export interface PrinterForm {
  kind: Target["kind"];
  spooler: string;
  host: string;
  port: string;
  serialPort: string;
  paper: Paper;
  mode: PrintMode;
  drawerPin: 0 | 1;
}

export type PrinterProblem = "PRINTER_NAME" | "HOST" | "PORT" | "SERIAL_PORT";

export const defaultPrinterForm: PrinterForm = {
  kind: "spooler",
  spooler: "",
  host: "",
  port: "9100",
  serialPort: "",
  paper: "80mm",
  mode: "bitmap",
  drawerPin: 0,
};

function storedTarget(value: unknown): Target | null {
  if (typeof value !== "object" || value === null) return null;
  const t = value as Record<string, unknown>;
  if (t.kind === "spooler" && typeof t.printer === "string" && t.printer !== "")
    return { kind: "spooler", printer: t.printer };
  if (t.kind === "tcp" && typeof t.host === "string" && Number.isInteger(t.port))
    return { kind: "tcp", host: t.host, port: t.port as number };
  if (t.kind === "serial" && typeof t.port === "string") return { kind: "serial", port: t.port };
  return null;
}

/** The parsed stored text; anything unreadable means no printer. */
export function parsePrinterConfig(text: string | null): PrinterConfig | null {
  if (!text) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== "object" || value === null) return null;
  const stored = value as Record<string, unknown>;
  const target = storedTarget(stored.target);
  if (!target) return null;
  return {
    target,
    paper: stored.paper === "58mm" ? "58mm" : "80mm",
    mode: stored.mode === "text" ? "text" : "bitmap",
    ...(stored.drawerPin === 1 ? { drawerPin: 1 as const } : {}),
  };
}

export async function loadPrinterConfig(db: Db): Promise<PrinterConfig | null> {
  return parsePrinterConfig(await readSyncState(db, syncKeys.printerConfig));
}

export async function savePrinterConfig(db: Db, config: PrinterConfig | null): Promise<void> {
  await db.transaction([syncStateStatement(syncKeys.printerConfig, config ? JSON.stringify(config) : "")]);
}

const hostPattern = /^[A-Za-z0-9]([A-Za-z0-9.-]{0,251}[A-Za-z0-9])?$/;

export function validatePrinterForm(
  form: PrinterForm,
): { ok: true; config: PrinterConfig } | { ok: false; problem: PrinterProblem } {
  let target: Target;
  if (form.kind === "spooler") {
    const printer = form.spooler.trim();
    if (!printer) return { ok: false, problem: "PRINTER_NAME" };
    target = { kind: "spooler", printer };
  } else if (form.kind === "tcp") {
    const host = form.host.trim();
    if (!hostPattern.test(host)) return { ok: false, problem: "HOST" };
    const portText = form.port.trim();
    const port = Number(portText);
    if (!/^\d{1,5}$/.test(portText) || port < 1 || port > 65535) return { ok: false, problem: "PORT" };
    target = { kind: "tcp", host, port };
  } else {
    const match = /^com([1-9]\d{0,2})$/i.exec(form.serialPort.trim());
    if (!match || Number(match[1]) > 256) return { ok: false, problem: "SERIAL_PORT" };
    target = { kind: "serial", port: `COM${match[1]}` };
  }
  return {
    ok: true,
    config: { target, paper: form.paper, mode: form.mode, ...(form.drawerPin === 1 ? { drawerPin: 1 as const } : {}) },
  };
}

export function printerFormOf(config: PrinterConfig | null): PrinterForm {
  if (!config) return { ...defaultPrinterForm };
  const form: PrinterForm = {
    ...defaultPrinterForm,
    kind: config.target.kind,
    paper: config.paper,
    mode: config.mode,
    drawerPin: config.drawerPin === 1 ? 1 : 0,
  };
  const target = config.target;
  if (target.kind === "spooler") form.spooler = target.printer;
  else if (target.kind === "tcp") {
    form.host = target.host;
    form.port = String(target.port);
  } else form.serialPort = target.port;
  return form;
}

let canvasWorks: boolean | undefined;

/** An offscreen canvas that really draws in 2D (a stub without a context counts as none). */
export function hasOffscreenCanvas(): boolean {
  canvasWorks ??= typeof OffscreenCanvas === "function" && new OffscreenCanvas(1, 1).getContext("2d") !== null;
  return canvasWorks;
}

/** The canvas of every bitmap print; its pixels are read back, so it stays in main memory. */
export function receiptCanvas(width: number, height: number): OffscreenCanvasRenderingContext2D {
  const context = new OffscreenCanvas(width, height).getContext("2d", { willReadFrequently: true });
  if (!context) throw new Error("no 2D drawing context for the receipt");
  return context;
}

export const drawerPinOf = (config: PrinterConfig): 0 | 1 => (config.drawerPin === 1 ? 1 : 0);

export function blocksToBytes(
  blocks: readonly ReceiptBlock[],
  config: PrinterConfig,
  { openDrawer = false }: { openDrawer?: boolean } = {},
): Uint8Array {
  const options = { openDrawer, drawerPin: drawerPinOf(config) };
  if (config.mode === "bitmap" && hasOffscreenCanvas())
    return encodeBitmapReceipt(renderReceiptBlocks(blocks, config.paper, receiptCanvas), options);
  return encodeTextReceipt(blocks, config.paper, options);
}
