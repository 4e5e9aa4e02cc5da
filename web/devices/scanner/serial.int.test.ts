// The serial scanner end to end: the controller, the host's line reader, and a pseudo-terminal pair.
import { type ChildProcess, spawn } from "node:child_process";
import { existsSync, mkdirSync, openSync, closeSync, writeSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, expect, it } from "vitest";
import { withMigratedHost } from "../../../e2e/support/migratedHost";
import { dbClient } from "../../data";
import { invoke } from "../../shell";
import { createScannerController, type ScanEvent } from "./controller";

const state = withMigratedHost();
let socat: ChildProcess;
let scannerEnd = "";

beforeAll(async () => {
  // The host finds COM7 as a link in its data folder; the other end plays the scanner.
  const serial = join(state.host.dataHome, "com.quillmere.pos", "serial");
  mkdirSync(serial, { recursive: true });
  scannerEnd = join(state.host.dataHome, "scanner-end");
  socat = spawn("socat", [`pty,raw,echo=0,link=${join(serial, "COM7")}`, `pty,raw,echo=0,link=${scannerEnd}`], {
    stdio: "ignore",
  });
  const deadline = Date.now() + 5000;
  while (!(existsSync(join(serial, "COM7")) && existsSync(scannerEnd))) {
    if (Date.now() > deadline) throw new Error("socat made no pseudo-terminals");
    await new Promise((r) => setTimeout(r, 20));
  }
});

afterAll(() => {
  socat?.kill();
});

const until = async (check: () => boolean, what: string) => {
  const deadline = Date.now() + 5000;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`never: ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
};

it("reads scans from a COM port, strips the affixes, and reports the port once the reader stops", async () => {
  const controller = createScannerController({
    db: dbClient,
    target: globalThis as unknown as Window,
    invoke: (command, args) => invoke(command, args),
    now: () => Date.now(),
  });
  const scans: ScanEvent[] = [];
  controller.subscribe((scan) => scans.push(scan));
  await controller.reload({ mode: "serial", serialPort: "com7", prefix: "~", suffix: "", maxGapMs: 40, terminators: ["Enter"], scaleBarcodes: false });
  expect(controller.getSerialState()).toEqual({ kind: "open", port: "COM7" });

  const fd = openSync(scannerEnd, "r+");
  writeSync(fd, "~8934563138165\r\n2000123004259\n");
  await until(() => scans.length === 2, "two scans");
  closeSync(fd);
  expect(scans.map((s) => [s.code, s.raw, s.source, s.scale])).toEqual([
    ["8934563138165", "~8934563138165", "serial", false],
    ["2000123004259", "2000123004259", "serial", true],
  ]);

  await controller.reload({ mode: "serial", serialPort: "COM8", prefix: "", suffix: "", maxGapMs: 40, terminators: ["Enter"], scaleBarcodes: false });
  expect(controller.getSerialState()).toMatchObject({ kind: "failed", port: "COM8" });
  await controller.stop();
  expect(controller.getSerialState()).toEqual({ kind: "off" });
});
