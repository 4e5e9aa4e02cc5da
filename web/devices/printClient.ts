// The page's one door to printers: wraps the native print commands.
import { HostCommandError, hostCommandFailure, hostFailureText, invoke } from "../shell";
import type { StringKey } from "../strings";
import { toBase64 } from "./escpos";

/** Where a device is, as the host's print commands take it. */
export type Target =
  { kind: "spooler"; printer: string } | { kind: "tcp"; host: string; port: number } | { kind: "serial"; port: string };

export const printerStates = [
  "READY",
  "REACHABLE",
  "OFFLINE",
  "PAPER_OUT",
  "COVER_OPEN",
  "ERROR",
  "UNREACHABLE",
] as const;
export type PrinterState = (typeof printerStates)[number];

export const printErrorCodes = [
  "PRINT_UNREACHABLE",
  "PRINT_WRITE_FAILED",
  "PRINT_BAD_PAYLOAD",
  "PRINT_BAD_TARGET",
  "PRINT_SPOOLER",
  "PRINT_UNSUPPORTED",
  "PRINT_INTERNAL",
] as const;

export interface PrinterStatus {
  state: PrinterState;
  detail: string;
}

export interface SerialPortEntry {
  port: string;
  device: string;
}

/** The pole display keeps an item on show this long before its main frame. */
export const poleItemHoldMs = 2_500;

export class PrintCommandError extends HostCommandError {
  override name = "PrintCommandError";
}

export function toPrintCommandError(failure: unknown): Error {
  return hostCommandFailure(failure, PrintCommandError);
}

async function call<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return await invoke<T>(command, args);
  } catch (failure) {
    throw toPrintCommandError(failure);
  }
}

export function printRaw(target: Target, bytes: ArrayLike<number>): Promise<number> {
  return call<number>("print_raw", { target, dataBase64: toBase64(bytes) });
}

export function listPrinters(): Promise<string[]> {
  return call<string[]>("print_list_printers");
}

export async function listSerialPorts(): Promise<SerialPortEntry[]> {
  try {
    return await invoke<SerialPortEntry[]>("print_list_serial_ports");
  } catch {
    return [];
  }
}

export const isPrinterState = (state: unknown): state is PrinterState =>
  typeof state === "string" && (printerStates as readonly string[]).includes(state);

export async function probePrinter(
  target: Target,
): Promise<{ ok: true; status: PrinterStatus } | { ok: false; detail: string }> {
  try {
    const reply = await invoke<{ state?: unknown; detail?: unknown }>("print_status", { target });
    const state = isPrinterState(reply?.state) ? reply.state : "ERROR";
    return { ok: true, status: { state, detail: String(reply?.detail ?? "") } };
  } catch (failure) {
    return { ok: false, detail: hostFailureText(failure) };
  }
}

/** Never throws: a failed probe reads as ERROR. */
export async function printerStatus(target: Target): Promise<PrinterStatus> {
  const probe = await probePrinter(target);
  return probe.ok ? probe.status : { state: "ERROR", detail: probe.detail };
}

export const isPrinterUsable = (state: PrinterState): boolean => state === "READY" || state === "REACHABLE";

/** The state that should stop a print; a probe that itself failed is no reason to stop. */
export async function printerProblem(target: Target): Promise<PrinterState | undefined> {
  const probe = await probePrinter(target);
  return probe.ok && !isPrinterUsable(probe.status.state) ? probe.status.state : undefined;
}

export async function printWhenReady(target: Target, bytes: ArrayLike<number>): Promise<number> {
  const problem = await printerProblem(target);
  if (problem) throw new PrintCommandError(`PRINTER_${problem}`, `the printer says: ${problem}`);
  return printRaw(target, bytes);
}

export const printerStatusKey = (state: PrinterState): StringKey => `hardware.status.${state}` as StringKey;

export function printErrorKey(code: string): StringKey {
  if ((printErrorCodes as readonly string[]).includes(code)) return `hardware.errors.${code}` as StringKey;
  const state = code.startsWith("PRINTER_") ? code.slice("PRINTER_".length) : "";
  if (isPrinterState(state)) return printerStatusKey(state);
  return "hardware.errors.OTHER";
}

export const serialPortSender = {
  send(port: string, bytes: ArrayLike<number>): Promise<number> {
    return printRaw({ kind: "serial", port }, bytes);
  },
};
