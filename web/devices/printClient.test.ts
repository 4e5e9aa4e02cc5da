import { afterEach, describe, expect, it } from "vitest";
import { defineHostBridge } from "../../e2e/support/hostBridge";
import {
  PrintCommandError,
  listSerialPorts,
  printErrorKey,
  printWhenReady,
  printerProblem,
  printerStatus,
  toPrintCommandError,
} from "./printClient";

const target = { kind: "tcp", host: "127.0.0.1", port: 9100 } as const;

/** A stand-in host for replies the real one never gives (a future state name, a failing list). */
function fakeHost(answer: (cmd: string, args: Record<string, unknown>) => { ok: unknown } | { err: unknown }) {
  const calls: string[] = [];
  defineHostBridge(globalThis, "main", async (text) => {
    const { cmd, args } = JSON.parse(text) as { cmd: string; args: Record<string, unknown> };
    calls.push(cmd);
    return JSON.stringify(answer(cmd, args));
  });
  return calls;
}

afterEach(() => {
  delete (globalThis as { __QUILLMERE_IPC__?: unknown }).__QUILLMERE_IPC__;
});

describe("printErrorKey", () => {
  it.each([
    ["PRINT_UNREACHABLE", "hardware.errors.PRINT_UNREACHABLE"],
    ["PRINT_UNSUPPORTED", "hardware.errors.PRINT_UNSUPPORTED"],
    ["PRINTER_PAPER_OUT", "hardware.status.PAPER_OUT"],
    ["PRINTER_REACHABLE", "hardware.status.REACHABLE"],
    ["PRINTER_CHECKING", "hardware.errors.OTHER"],
    ["PRINTER_paper_out", "hardware.errors.OTHER"],
    ["PRINT_FAILED", "hardware.errors.OTHER"],
    ["NO_PRINTER", "hardware.errors.OTHER"],
    ["", "hardware.errors.OTHER"],
  ])("maps %j to %s", (code, key) => {
    expect(printErrorKey(code)).toBe(key);
  });
});

describe("toPrintCommandError", () => {
  it("keeps a native code and joins the message", () => {
    const error = toPrintCommandError({ code: "PRINT_BAD_TARGET", message: "COM0 is not a COM port name" });
    expect(error).toBeInstanceOf(PrintCommandError);
    expect(error).toMatchObject({ name: "PrintCommandError", code: "PRINT_BAD_TARGET" });
    expect(error.message).toBe("PRINT_BAD_TARGET: COM0 is not a COM port name");
  });

  it("passes error objects on and wraps bare texts", () => {
    const own = new TypeError("gone");
    expect(toPrintCommandError(own)).toBe(own);
    const plain = toPrintCommandError("invalid args `target` for command `print_raw`");
    expect(plain).not.toBeInstanceOf(PrintCommandError);
    expect(plain.message).toBe("invalid args `target` for command `print_raw`");
    expect(printErrorKey((plain as { code?: string }).code ?? "")).toBe("hardware.errors.OTHER");
  });
});

describe("readiness", () => {
  it("treats a state the page does not know as ERROR with the host's detail", async () => {
    fakeHost(() => ({ ok: { state: "WARMING_UP", detail: "new firmware" } }));
    expect(await printerStatus(target)).toEqual({ state: "ERROR", detail: "new firmware" });
    expect(await printerProblem(target)).toBe("ERROR");
  });

  it("prints anyway when the status command itself fails", async () => {
    const calls = fakeHost((cmd) =>
      cmd === "print_status" ? { err: { code: "PRINT_INTERNAL", message: "job lost" } } : { ok: 3 },
    );
    expect(await printerStatus(target)).toEqual({ state: "ERROR", detail: "job lost" });
    expect(await printerProblem(target)).toBeUndefined();
    expect(await printWhenReady(target, [1, 2, 3])).toBe(3);
    expect(calls).toEqual(["print_status", "print_status", "print_status", "print_raw"]);
  });

  it("refuses before sending when the printer reports a problem", async () => {
    const calls = fakeHost(() => ({ ok: { state: "PAPER_OUT", detail: "status bytes 0x12 0x12 0x72" } }));
    const error = await printWhenReady(target, [1]).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(PrintCommandError);
    expect(error).toMatchObject({
      code: "PRINTER_PAPER_OUT",
      message: "PRINTER_PAPER_OUT: the printer says: PAPER_OUT",
    });
    expect(printErrorKey((error as PrintCommandError).code)).toBe("hardware.status.PAPER_OUT");
    expect(calls).toEqual(["print_status"]);
  });

  it("gives an empty port list when the command fails", async () => {
    fakeHost(() => ({ err: { code: "PRINT_INTERNAL", message: "x" } }));
    expect(await listSerialPorts()).toEqual([]);
  });
});
