import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { HeadlessHost, installNodeBridge } from "../../e2e/support/headless";
import { TestPrinter, statusBytes } from "../../e2e/browser/receipt-printer";
import { dbClient, migrations, runMigrations } from "../data";
import { syncStateStatement } from "../sync";
import {
  PrintCommandError,
  listSerialPorts,
  printRaw,
  printWhenReady,
  printerProblem,
  printerStatus,
} from "./printClient";
import { loadPrinterConfig, savePrinterConfig } from "./printerConfig";

let host: HeadlessHost;
let remove: () => void;
let printer: TestPrinter;

beforeAll(async () => {
  host = HeadlessHost.start();
  remove = installNodeBridge(host);
  printer = await TestPrinter.start();
});

afterAll(async () => {
  remove();
  await host.stop();
  await printer.close();
});

describe("print client against the host", () => {
  it("sends a payload longer than one base64 chunk unchanged", async () => {
    const bytes = Uint8Array.from({ length: 51_200 }, (_, i) => (i * 31 + 7) & 0xff);
    expect(await printRaw(printer.target, bytes)).toBe(51_200);
    const jobs = await printer.waitForJobs(1);
    expect(jobs.at(-1)).toEqual(bytes);
  });

  it("reads the printer's state and holds a job back from a printer that reports a problem", async () => {
    printer.status = statusBytes.READY;
    expect(await printerStatus(printer.target)).toEqual({ state: "READY", detail: "status bytes 0x12 0x12 0x12" });
    printer.status = statusBytes.COVER_OPEN;
    expect(await printerProblem(printer.target)).toBe("COVER_OPEN");
    const before = printer.jobs.length;
    await expect(printWhenReady(printer.target, [1, 2])).rejects.toMatchObject({ code: "PRINTER_COVER_OPEN" });
    expect(printer.jobs.length).toBe(before);
    printer.status = statusBytes.READY;
  });

  it("counts an unreachable printer as a problem but a failing probe never", async () => {
    const gone = await TestPrinter.start();
    const target = gone.target;
    await gone.close();
    expect((await printerStatus(target)).state).toBe("UNREACHABLE");
    expect(await printerProblem(target)).toBe("UNREACHABLE");
  });

  it("keeps the native code of a refused print, and a bridge refusal stays a plain error", async () => {
    const refused = await printRaw({ kind: "serial", port: "COM0" }, [1]).catch((e: unknown) => e);
    expect(refused).toBeInstanceOf(PrintCommandError);
    expect(refused).toMatchObject({
      code: "PRINT_BAD_TARGET",
      message: "PRINT_BAD_TARGET: COM0 is not a COM port name",
    });
    const undecodable = await printRaw({ kind: "tcp", host: "127.0.0.1", port: 70_000 }, [1]).catch((e: unknown) => e);
    expect(undecodable).toBeInstanceOf(Error);
    expect(undecodable).not.toBeInstanceOf(PrintCommandError);
  });

  it("lists serial ports as port and device", async () => {
    const ports = await listSerialPorts();
    expect(Array.isArray(ports)).toBe(true);
    for (const entry of ports)
      expect(entry).toEqual({ port: expect.stringMatching(/^COM\d+$/), device: expect.any(String) });
  });
});

describe("stored printer configuration", () => {
  beforeAll(async () => {
    await runMigrations(dbClient, migrations);
  });

  it("saves, reads back and clears the configuration", async () => {
    const config = { target: printer.target, paper: "58mm", mode: "text", drawerPin: 1 } as const;
    await savePrinterConfig(dbClient, config);
    expect(await loadPrinterConfig(dbClient)).toEqual(config);
    await dbClient.transaction([syncStateStatement("printer_config", '{"target":{"kind":"spooler","printer":""}}')]);
    expect(await loadPrinterConfig(dbClient)).toBeNull();
    await savePrinterConfig(dbClient, null);
    expect(await loadPrinterConfig(dbClient)).toBeNull();
  });
});
