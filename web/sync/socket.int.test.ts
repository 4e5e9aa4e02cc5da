import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startPairedTill, until, type PairedTill } from "../../fixtures/store-server/till";
import { socketDriver, socketLoop, type SocketLoop } from "./socket";

let till: PairedTill;

beforeAll(async () => {
  till = await startPairedTill();
}, 30_000);

afterAll(async () => {
  await till?.stop();
});

describe("the socket loop over the host's realtime socket", () => {
  let loop: SocketLoop;
  const pulls: number[] = [];
  const waits: number[] = [];
  // The loop's clock is the test's: a timer of the loop runs only when the test runs it.
  const timers = new Set<{ run: () => void; ms: number }>();
  let rejected = 0;

  const runTimers = () => {
    const due = [...timers];
    timers.clear();
    for (const timer of due) timer.run();
  };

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
        const timer = { run, ms };
        timers.add(timer);
        return timer;
      },
      clearTimer: (timer) => timers.delete(timer as { run: () => void; ms: number }),
    });
    loop.start();
  });

  afterAll(() => loop?.stop());

  it("pulls when it joins, on another device's change, and not on its own", async () => {
    await until(() => pulls.length === 1 && till.server.joinedSockets === 1);
    const asked = waits.length;
    till.server.announce({ server_sequence: 7, device_id: till.device.id });
    till.server.announce({ server_sequence: 8, device_id: "dev-other" });
    till.server.announce({ server_sequence: 9, device_id: null });
    await until(() => pulls.length === 3, 10_000);
    // At the notices, not at a timer: the loop's clock stood still and none of its timers ran.
    expect(waits.length).toBe(asked);
    expect(timers.size).toBe(0);
    // The own notice came first on the same connection, so had it counted it would show by now.
    expect(pulls).toHaveLength(3);
  });

  it("joins again 2 s after a connected socket was dropped, and not before", async () => {
    const before = pulls.length;
    till.server.dropSockets();
    await until(() => timers.size === 1);
    expect(waits.at(-1)).toBe(2000);
    // Until the loop's 2 s have passed it does not try again.
    await new Promise((resolve) => setTimeout(resolve, 200));
    expect(pulls).toHaveLength(before);
    expect(till.server.joinedSockets).toBe(0);
    runTimers();
    await until(() => pulls.length === before + 1 && till.server.joinedSockets === 1, 10_000);
  });

  it("stops for good when the server refuses it, logging once", async () => {
    till.server.refusedSockets.add(till.device.id);
    const asked = waits.length;
    till.server.dropSockets();
    await until(() => timers.size === 1);
    runTimers();
    await until(() => rejected === 1, 8000);
    await till.waitForLog("the realtime socket was refused");
    // The attempt after the drop waited its 2 s; after the refusal no timer is set.
    expect(waits.slice(asked)).toEqual([2000]);
    expect(timers.size).toBe(0);
    expect(till.logText().match(/the realtime socket was refused/g)).toHaveLength(1);
    till.server.refusedSockets.clear();
  }, 15_000);
});
