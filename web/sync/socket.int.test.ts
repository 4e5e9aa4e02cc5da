import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startPairedTill, type PairedTill } from "../../fixtures/store-server/till";
import { socketDriver, socketLoop, type SocketLoop } from "./socket";

let till: PairedTill;

beforeAll(async () => {
  till = await startPairedTill();
}, 30_000);

afterAll(async () => {
  await till?.stop();
});

async function until(check: () => boolean, timeoutMs = 5000): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  while (!check()) {
    if (Date.now() > deadline) throw new Error("the condition was never met");
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

describe("the socket loop over the host's realtime socket", () => {
  let loop: SocketLoop;
  const pulls: number[] = [];
  const waits: number[] = [];
  let rejected = 0;

  beforeAll(() => {
    loop = socketLoop({
      driver: socketDriver,
      onChanged: () => pulls.push(Date.now()),
      ownDeviceId: () => till.device.id,
      canTry: () => true,
      onRejected: () => (rejected += 1),
      random: () => 0,
      setTimer(run, ms) {
        waits.push(ms);
        return setTimeout(run, ms);
      },
      clearTimer: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
    });
    loop.start();
  });

  afterAll(() => loop?.stop());

  it("pulls when it joins, on another device's change, and not on its own", async () => {
    await until(() => pulls.length === 1 && till.server.joinedSockets === 1);
    const sent = Date.now();
    till.server.announce({ server_sequence: 7, device_id: till.device.id });
    till.server.announce({ server_sequence: 8, device_id: "dev-other" });
    till.server.announce({ server_sequence: 9, device_id: null });
    // At the notice, not at a later timer: with room for a loaded machine.
    await until(() => pulls.length === 3, 10_000);
    expect(pulls[1]! - sent).toBeLessThan(10_000);
    // The own notice came first on the same connection, so had it counted it would show by now.
    expect(pulls).toHaveLength(3);
  });

  it("joins again about 2 s after a connected socket was dropped", async () => {
    const before = pulls.length;
    const dropped = Date.now();
    till.server.dropSockets();
    await until(() => pulls.length === before + 1, 5000);
    expect(waits.at(-1)).toBe(2000);
    expect(Date.now() - dropped).toBeGreaterThanOrEqual(1900);
  });

  it("stops for good when the server refuses it, logging once", async () => {
    till.server.refusedSockets.add(till.device.id);
    const timers = waits.length;
    till.server.dropSockets();
    await until(() => rejected === 1, 8000);
    await till.waitForLog("the realtime socket was refused");
    // The attempt after the drop waited its 2 s; after the refusal no timer is set.
    expect(waits.slice(timers)).toEqual([2000]);
    expect(till.logText().match(/the realtime socket was refused/g)).toHaveLength(1);
    till.server.refusedSockets.clear();
  }, 15_000);
});
