import { describe, expect, it } from "vitest";
import type { Db } from "../../data";
import { createScannerController, type ScanEvent, type SerialState } from "./controller";

function fakeDb(config: unknown): Db {
  return {
    query: async () => (config === undefined ? [] : [{ value: JSON.stringify(config) }]),
    transaction: async () => [],
  } as unknown as Db;
}

function setup(config?: unknown) {
  const calls: { command: string; args?: Record<string, unknown> }[] = [];
  const pending: { resolve(): void; reject(e: unknown): void }[] = [];
  const controller = createScannerController({
    db: fakeDb(config),
    target: window,
    now: () => 1234,
    invoke: (command, args) => {
      calls.push({ command, ...(args ? { args } : {}) });
      if (command !== "scanner_serial_start") return Promise.resolve(null);
      return new Promise<unknown>((resolve, reject) => pending.push({ resolve: () => resolve(null), reject }));
    },
  });
  const states: SerialState[] = [];
  controller.watchSerial((s) => states.push(s));
  return { controller, calls, pending, states };
}

describe("scannerController", () => {
  it("gives each scan to the newest subscriber only, and back to the one below when it leaves", () => {
    const { controller } = setup();
    const a: ScanEvent[] = [];
    const b: string[] = [];
    controller.subscribe((s) => a.push(s));
    const leave = controller.subscribe((s) => b.push(s.code));
    controller.emitRaw(" 2000123004259 ", "serial");
    leave();
    controller.emitRaw("8934", "keyboard");
    controller.emitRaw("   ", "keyboard");
    expect(b).toEqual(["2000123004259"]);
    expect(a).toEqual([{ code: "8934", raw: "8934", source: "keyboard", scale: false, at: 1234 }]);
  });

  it("puts a scan into a focused code field, of a dialog or not, and no other field", async () => {
    const { controller } = setup({ prefix: "~" });
    await controller.start();
    const seen: string[] = [];
    controller.subscribe((s) => seen.push(s.code));
    document.body.innerHTML =
      '<dialog open><input id="name" value="Bánh"><input id="barcode" data-scan-code="" value="old"></dialog><input id="try" data-scan-code="">';
    const field = (id: string) => document.getElementById(id) as HTMLInputElement;
    const inputs: string[] = [];
    document.body.addEventListener("input", (e) => inputs.push((e.target as HTMLInputElement).id));
    field("barcode").focus();
    controller.emitRaw("~8934563138165", "keyboard");
    field("try").focus();
    controller.emitRaw("2100001004255", "serial");
    field("name").focus();
    controller.emitRaw("96385074", "keyboard");
    expect([field("barcode").value, field("try").value, field("name").value]).toEqual(["8934563138165", "2100001004255", "Bánh"]);
    expect(inputs).toEqual(["barcode", "try"]);
    expect(seen).toEqual(["96385074"]);
    document.body.innerHTML = "";
    await controller.stop();
  });

  it("strips the configured affixes and marks scale codes", async () => {
    const { controller } = setup({ prefix: "~", suffix: "#" });
    await controller.start();
    const seen: ScanEvent[] = [];
    controller.subscribe((s) => seen.push(s));
    controller.emitRaw("~2000123004259#", "keyboard");
    controller.emitRaw("~", "keyboard");
    expect(seen.map((s) => [s.code, s.scale])).toEqual([["2000123004259", true]]);
    await controller.stop();
  });

  it("opens the serial reader, and a slow start overtaken by a newer one is closed at once", async () => {
    const { controller, calls, pending, states } = setup({ mode: "serial", serialPort: "COM4" });
    const first = controller.start();
    await Promise.resolve();
    await new Promise((r) => setTimeout(r, 0));
    const second = controller.reload({ mode: "serial", serialPort: "COM5" } as never);
    await new Promise((r) => setTimeout(r, 0));
    pending[0]!.resolve();
    await first;
    pending[1]!.resolve();
    await second;
    const starts = calls.filter((c) => c.command === "scanner_serial_start").map((c) => c.args!["port"]);
    expect(starts).toEqual(["COM4", "COM5"]);
    expect(calls.filter((c) => c.command === "scanner_serial_stop").length).toBeGreaterThanOrEqual(1);
    expect(controller.getSerialState()).toEqual({ kind: "open", port: "COM5" });
    expect(states.some((s) => s.kind === "open" && s.port === "COM4")).toBe(false);
  });

  it("reports a missing port and a failed start", async () => {
    const { controller, pending } = setup({ mode: "serial" });
    await controller.start();
    expect(controller.getSerialState()).toEqual({ kind: "failed", port: "", reason: "SERIAL_PORT" });
    const reload = controller.reload({ mode: "serial", serialPort: "COM9" } as never);
    await new Promise((r) => setTimeout(r, 0));
    pending[0]!.reject({ code: "SCANNER_OPEN_FAILED", message: "No such file or directory" });
    await reload;
    expect(controller.getSerialState()).toEqual({ kind: "failed", port: "COM9", reason: "No such file or directory" });
  });
});
