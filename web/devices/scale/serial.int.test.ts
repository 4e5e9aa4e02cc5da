// The counter scale end to end: the controller, the host's line reader with its poll writer, and a pseudo-terminal pair.
import { closeSync, openSync, readSync, writeSync } from "node:fs";
import { afterAll, beforeAll, expect, it } from "vitest";
import { withMigratedHost } from "../../../e2e/support/migratedHost";
import { type FakeSerialPort, fakeSerialPort, until } from "../../../e2e/support/pty";
import { Channel, invoke } from "../../shell";
import { normalizeScaleConfig } from "./config";
import { createScaleController } from "./controller";

const state = withMigratedHost();
let port: FakeSerialPort;
let scaleEnd = "";

beforeAll(async () => {
  port = await fakeSerialPort(state.host.dataHome, "COM5", "scale-end");
  scaleEnd = port.deviceEnd;
});

afterAll(() => port?.stop());

it("lines written by the scale reach the state, its poll request reaches the scale, and a restart on the same port works", async () => {
  const controller = createScaleController({
    invoke: (command, args) => invoke(command, args),
    now: () => Date.now(),
    channel: (onMessage) => new Channel(onMessage),
  });
  const config = normalizeScaleConfig({ enabled: true, port: "COM5", request: "W", protocol: "AUTO" });
  await controller.start(config);
  expect(controller.snapshot()).toMatchObject({ status: "CONNECTING", error: null });

  const fd = openSync(scaleEnd, "r+");
  // The poll writer sends "W" every 300 ms.
  const polled = Buffer.alloc(64);
  const got = readSync(fd, polled, 0, 64, null);
  expect(polled.subarray(0, got).toString("latin1")).toMatch(/^W/);

  writeSync(fd, "garbage\r\nST,GS,   0.425 kg\r\n");
  await until(() => controller.snapshot().status === "READY", "a weight");
  expect(controller.snapshot()).toMatchObject({ milliKg: 425, stable: true, lines: ["garbage", "ST,GS,   0.425 kg"] });
  await expect(controller.awaitStable()).resolves.toBe(425);

  // Signing in again starts the scale on the port it already reads: never "busy".
  await controller.start(config);
  await controller.start(config);
  expect(controller.snapshot().status).toBe("CONNECTING");
  writeSync(fd, "US,GS,   1.000 kg\r\n");
  await until(() => controller.snapshot().status === "READY", "a weight after the restart");
  expect(controller.snapshot()).toMatchObject({ milliKg: 1000, stable: false, error: null });

  await controller.stop();
  expect(controller.snapshot().status).toBe("OFF");
  closeSync(fd);
});

it("a port that does not exist ends in ERROR with the reader's message", async () => {
  const controller = createScaleController({
    invoke: (command, args) => invoke(command, args),
    now: () => Date.now(),
    channel: (onMessage) => new Channel(onMessage),
  });
  await controller.start(normalizeScaleConfig({ enabled: true, port: "COM9" }));
  expect(controller.snapshot().status).toBe("ERROR");
  expect(controller.snapshot().error).toContain("COM9");
});
