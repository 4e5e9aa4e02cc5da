import { describe, expect, it } from "vitest";
import {
  blocksToBytes,
  defaultPrinterForm,
  parsePrinterConfig,
  printerFormOf,
  validatePrinterForm,
} from "./printerConfig";
import type { PrinterForm } from "./printerConfig";

const form = (fields: Partial<PrinterForm>): PrinterForm => ({ ...defaultPrinterForm, ...fields });

describe("validatePrinterForm", () => {
  it.each([
    [{ kind: "spooler", spooler: "  " }, "PRINTER_NAME"],
    [{ kind: "tcp", host: "http://192.168.1.50" }, "HOST"],
    [{ kind: "tcp", host: "192.168.1.50:9100" }, "HOST"],
    [{ kind: "tcp", host: "-printer" }, "HOST"],
    [{ kind: "tcp", host: "printer-" }, "HOST"],
    [{ kind: "tcp", host: "" }, "HOST"],
    [{ kind: "tcp", host: "a".repeat(254) }, "HOST"],
    [{ kind: "tcp", host: "192.168.1.50", port: "0" }, "PORT"],
    [{ kind: "tcp", host: "192.168.1.50", port: "65536" }, "PORT"],
    [{ kind: "tcp", host: "192.168.1.50", port: "" }, "PORT"],
    [{ kind: "tcp", host: "192.168.1.50", port: "91 00" }, "PORT"],
    [{ kind: "tcp", host: "192.168.1.50", port: "009100" }, "PORT"],
    [{ kind: "serial", serialPort: "COM257" }, "SERIAL_PORT"],
    [{ kind: "serial", serialPort: "COM0" }, "SERIAL_PORT"],
    [{ kind: "serial", serialPort: "COM03" }, "SERIAL_PORT"],
    [{ kind: "serial", serialPort: "/dev/ttyUSB0" }, "SERIAL_PORT"],
  ] as [Partial<PrinterForm>, string][])("refuses %j with %s", (fields, problem) => {
    expect(validatePrinterForm(form(fields))).toEqual({ ok: false, problem });
  });

  it.each([
    [
      { kind: "spooler", spooler: " Receipt 80 " },
      { kind: "spooler", printer: "Receipt 80" },
    ],
    [
      { kind: "tcp", host: "  192.168.1.50 ", port: "09100" },
      { kind: "tcp", host: "192.168.1.50", port: 9100 },
    ],
    [
      { kind: "tcp", host: "printer.local", port: "65535" },
      { kind: "tcp", host: "printer.local", port: 65535 },
    ],
    [
      { kind: "serial", serialPort: "com3" },
      { kind: "serial", port: "COM3" },
    ],
    [
      { kind: "serial", serialPort: "COM256" },
      { kind: "serial", port: "COM256" },
    ],
  ] as [Partial<PrinterForm>, unknown][])("accepts %j", (fields, target) => {
    expect(validatePrinterForm(form(fields))).toEqual({ ok: true, config: { target, paper: "80mm", mode: "bitmap" } });
  });

  it("stores the drawer pin only when it is 1", () => {
    const spooler = { kind: "spooler", spooler: "P" } as const;
    expect(validatePrinterForm(form({ ...spooler, drawerPin: 1, paper: "58mm", mode: "text" }))).toEqual({
      ok: true,
      config: { target: { kind: "spooler", printer: "P" }, paper: "58mm", mode: "text", drawerPin: 1 },
    });
    const pin0 = validatePrinterForm(form({ ...spooler, drawerPin: 0 }));
    expect(pin0.ok && "drawerPin" in pin0.config).toBe(false);
  });
});

describe("stored printer configuration", () => {
  const tcp = { kind: "tcp", host: "10.0.0.9", port: 9100 };

  it.each([
    null,
    "",
    "not json",
    "[]",
    "null",
    '{"target":{"kind":"usb"}}',
    '{"target":{"kind":"spooler","printer":""}}',
    '{"target":{"kind":"tcp","host":"h","port":"9100"}}',
    '{"target":{"kind":"tcp","host":"h","port":91.5}}',
    '{"target":{"kind":"serial","port":3}}',
  ])("reads %j as no printer", (text) => {
    expect(parsePrinterConfig(text)).toBeNull();
  });

  it("falls back field by field", () => {
    expect(parsePrinterConfig(JSON.stringify({ target: tcp, paper: "57mm", mode: "TEXT", drawerPin: "1" }))).toEqual({
      target: tcp,
      paper: "80mm",
      mode: "bitmap",
    });
    expect(
      parsePrinterConfig(JSON.stringify({ target: { ...tcp, extra: 1 }, paper: "58mm", mode: "text", drawerPin: 1 })),
    ).toEqual({ target: tcp, paper: "58mm", mode: "text", drawerPin: 1 });
  });

  it("keeps a stored port out of range, which the form then refuses", () => {
    const config = parsePrinterConfig(JSON.stringify({ target: { ...tcp, port: 70000 } }));
    expect(config?.target).toEqual({ ...tcp, port: 70000 });
    const refilled = printerFormOf(config);
    expect(refilled).toMatchObject({ kind: "tcp", host: "10.0.0.9", port: "70000" });
    expect(validatePrinterForm(refilled)).toEqual({ ok: false, problem: "PORT" });
  });

  it("fills the form from a config and back", () => {
    expect(printerFormOf(null)).toEqual(defaultPrinterForm);
    const config = { target: { kind: "serial", port: "COM4" }, paper: "58mm", mode: "text", drawerPin: 1 } as const;
    expect(printerFormOf(config)).toEqual({
      ...defaultPrinterForm,
      kind: "serial",
      serialPort: "COM4",
      paper: "58mm",
      mode: "text",
      drawerPin: 1,
    });
    expect(validatePrinterForm(printerFormOf(config))).toEqual({ ok: true, config });
  });
});

describe("blocksToBytes", () => {
  it("prints a bitmap config in text mode where no offscreen canvas draws", () => {
    const config = { target: { kind: "serial", port: "COM1" }, paper: "58mm", mode: "bitmap", drawerPin: 1 } as const;
    const bytes = Array.from(blocksToBytes([{ kind: "center", text: "Ổn" }], config, { openDrawer: true }));
    expect(bytes.slice(0, 8)).toEqual([27, 64, 27, 116, 30, 27, 97, 1]);
    expect(bytes.slice(-5)).toEqual([27, 112, 1, 25, 250]);
  });
});
