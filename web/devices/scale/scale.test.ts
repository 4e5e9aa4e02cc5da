import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { normalizeScaleConfig, scaleConfigProblem } from "./config";
import { createScaleController } from "./controller";
import { parseScaleLine } from "./parser";
import { StabilityTracker } from "./stability";

describe("parseScaleLine", () => {
  it.each([
    ["ST,GS,+0012.345kg", "AUTO", "kg", { milliKg: 12_345, stable: true }],
    ["US,NT, 0.390 kg", "AUTO", "kg", { milliKg: 390, stable: false }],
    ["QT,0.5", "AUTO", "kg", { milliKg: 500, stable: true }],
    ["ST,GS,   0.425 kg junk after", "STATUS", "kg", { milliKg: 425, stable: true }],
    ["S S     1.250 kg", "AUTO", "kg", { milliKg: 1250, stable: true }],
    ["S D     1.248 kg", "METTLER", "kg", { milliKg: 1248, stable: false }],
    ["0.425 kg G ?", "OHAUS", "kg", { milliKg: 425, stable: false }],
    ["0.425 kg G", "OHAUS", "kg", { milliKg: 425, stable: true }],
    ["0.425", "OHAUS", "kg", null],
    ["0.425", "AUTO", "kg", { milliKg: 425, stable: null }],
    ["1234 g", "AUTO", "kg", { milliKg: 1234, stable: true }],
    ["1234 g", "PLAIN", "kg", { milliKg: 1234, stable: null }],
    ["1,5", "PLAIN", "kg", { milliKg: 1500, stable: null }],
    ["1234", "PLAIN", "g", { milliKg: 1234, stable: null }],
    ["4.35 kg", "AUTO", "kg", { milliKg: 4350, stable: true }],
    ["1.0005 kg", "PLAIN", "kg", { milliKg: 1001, stable: null }],
    ["-0.020 kg", "AUTO", "kg", { milliKg: -20, stable: true }],
    ["2.5 lb", "AUTO", "kg", null],
    ["ST,GS,2.5lb", "AUTO", "kg", null],
    ["650 kg", "AUTO", "kg", null],
    ["600 kg", "AUTO", "kg", { milliKg: 600_000, stable: true }],
    ["-650 kg", "AUTO", "kg", null],
    ["st,gs,1.000KG", "AUTO", "kg", { milliKg: 1000, stable: true }],
    ["", "AUTO", "kg", null],
    ["   ", "AUTO", "kg", null],
    ["hello", "AUTO", "kg", null],
    ["ST,GS,1.000kg", "METTLER", "kg", null],
  ] as const)("%j as %s (%s)", (line, protocol, unit, expected) => {
    expect(parseScaleLine(line, protocol, unit)).toEqual(expected);
  });
});

describe("StabilityTracker", () => {
  const plain = (milliKg: number) => ({ milliKg, stable: null });

  it("settles a figure that stays within 5 g for 700 ms and restarts on a larger move", () => {
    const tracker = new StabilityTracker();
    expect(tracker.feed(plain(500), 0)).toBe(false);
    expect(tracker.feed(plain(502), 200)).toBe(false);
    expect(tracker.feed(plain(503), 600)).toBe(false);
    expect(tracker.feed(plain(501), 700)).toBe(true);
    expect(tracker.feed(plain(520), 800)).toBe(false);
    expect(tracker.feed(plain(520), 1400)).toBe(false);
    expect(tracker.feed(plain(522), 1500)).toBe(true);
  });

  it("takes a line's own stability and forgets the anchor", () => {
    const tracker = new StabilityTracker();
    tracker.feed(plain(500), 0);
    expect(tracker.feed({ milliKg: 500, stable: false }, 800)).toBe(false);
    expect(tracker.feed(plain(500), 900)).toBe(false);
    expect(tracker.feed(plain(500), 1600)).toBe(true);
  });
});

describe("scale settings", () => {
  it("loads each field with its default when missing or wrong", () => {
    expect(normalizeScaleConfig({ baud: 14400, request: "ABCDEFGHIJKL", dataBits: 7, parity: "E", stopBits: 2, unit: "g", enabled: 1 })).toEqual({
      enabled: false,
      port: "",
      baud: 9600,
      dataBits: 7,
      parity: "E",
      stopBits: 2,
      protocol: "AUTO",
      request: "ABCDEFGH",
      unit: "g",
    });
    expect(normalizeScaleConfig("not an object").protocol).toBe("AUTO");
  });

  it.each([
    ["COM3", "", null],
    ["com256", "", null],
    ["COM257", "", "PORT_REQUIRED"],
    ["COM03", "", "PORT_REQUIRED"],
    ["COM0", "", "PORT_REQUIRED"],
    ["", "", "PORT_REQUIRED"],
    ["COM1", "W\u0001X", "BAD_REQUEST"],
    ["COM1", "123456789", "BAD_REQUEST"],
    ["COM1", " W ", null],
    ["COM1", "Pé", "BAD_REQUEST"],
  ] as const)("port %j request %j", (port, request, problem) => {
    expect(scaleConfigProblem({ ...normalizeScaleConfig({ enabled: true, port }), request })).toBe(problem);
  });
});

describe("scale controller", () => {
  beforeEach(() => vi.useFakeTimers({ now: 0 }));
  afterEach(() => vi.useRealTimers());

  function controller() {
    const calls: [string, Record<string, unknown> | undefined][] = [];
    let onMessage: (m: { kind: "line"; text: string } | { kind: "closed"; reason: string }) => void = () => undefined;
    const c = createScaleController({
      invoke: async (command, args) => {
        calls.push([command, args]);
        return null;
      },
      now: () => Date.now(),
      channel: (handler) => {
        onMessage = handler;
        return "channel";
      },
    });
    return { c, calls, line: (text: string) => onMessage({ kind: "line", text }), close: (reason: string) => onMessage({ kind: "closed", reason }) };
  }
  const config = normalizeScaleConfig({ enabled: true, port: " COM4 ", request: " W ", protocol: "AUTO" });

  it("starts the reader, keeps the last 8 lines, goes quiet after 3 s and comes back with the next line", async () => {
    const { c, calls, line } = controller();
    await c.start(config);
    expect(calls.at(-1)).toEqual([
      "scale_serial_start",
      { port: "COM4", settings: { baud: 9600, data_bits: 8, parity: "N", stop_bits: 1 }, request: "W", intervalMs: 300, onEvent: "channel" },
    ]);
    expect(c.snapshot().status).toBe("CONNECTING");
    for (let i = 0; i < 9; i++) line(`noise ${i}`);
    expect(c.snapshot().lines).toEqual(["noise 1", "noise 2", "noise 3", "noise 4", "noise 5", "noise 6", "noise 7", "noise 8"]);
    expect(c.snapshot().status).toBe("CONNECTING");
    line("ST,GS,0.425kg");
    expect(c.snapshot()).toMatchObject({ status: "READY", milliKg: 425, stable: true });
    vi.advanceTimersByTime(3000);
    expect(c.snapshot().status).toBe("READY");
    vi.advanceTimersByTime(1000);
    expect(c.snapshot()).toMatchObject({ status: "NO_SIGNAL", stable: false });
    line("US,GS,0.430kg");
    expect(c.snapshot()).toMatchObject({ status: "READY", milliKg: 430, stable: false });
  });

  it("says NO_SIGNAL when a started scale sends no weight for 3 s, and ERROR when its port closes", async () => {
    const { c, close } = controller();
    await c.start(config);
    vi.advanceTimersByTime(4000);
    expect(c.snapshot().status).toBe("NO_SIGNAL");
    close("the port failed: gone");
    expect(c.snapshot()).toMatchObject({ status: "ERROR", error: "the port failed: gone" });
    expect(c.isActive()).toBe(false);
  });

  it("waits for a settled weight above 0, and gives up after the time-out or when the scale stops", async () => {
    const { c, line } = controller();
    await c.start({ ...config, protocol: "PLAIN" });
    line("0.000");
    line("0.000");
    vi.advanceTimersByTime(800);
    line("0.000");
    expect(c.snapshot()).toMatchObject({ stable: true, milliKg: 0 });
    const waiting = c.awaitStable();
    line("0.500");
    vi.advanceTimersByTime(400);
    line("0.502");
    vi.advanceTimersByTime(400);
    line("0.501");
    await expect(waiting).resolves.toBe(501);
    await expect(c.awaitStable()).resolves.toBe(501);

    line("0.800");
    const timedOut = c.awaitStable();
    vi.advanceTimersByTime(3000);
    await expect(timedOut).resolves.toBeNull();

    const stopped = c.awaitStable();
    await c.stop();
    await expect(stopped).resolves.toBeNull();
    expect(c.snapshot().status).toBe("OFF");
    await expect(c.awaitStable()).resolves.toBeNull();
  });

  it("a stop voids an older start: its late lines are ignored and a disabled config stays OFF", async () => {
    const { c, calls, line } = controller();
    await c.start(config);
    await c.start({ ...config, enabled: false });
    expect(calls.map((call) => call[0])).toEqual(["scale_serial_start", "scale_serial_stop"]);
    line("ST,GS,1.000kg");
    expect(c.snapshot().status).toBe("OFF");
  });
});
