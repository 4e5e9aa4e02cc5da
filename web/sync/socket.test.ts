import { describe, expect, it } from "vitest";
import { scheduler } from "./scheduler";
import { socketLoop, type SocketDriver, type SocketEnd, type SocketMessage } from "./socket";

/** Timers that run only when the test says so. */
function manualTimers() {
  const waits: { run: () => void; ms: number }[] = [];
  return {
    waits,
    setTimer: (run: () => void, ms: number) => {
      const timer = { run, ms };
      waits.push(timer);
      return timer;
    },
    clearTimer: (timer: unknown) => {
      const i = waits.indexOf(timer as (typeof waits)[number]);
      if (i >= 0) waits.splice(i, 1);
    },
    fire() {
      waits.shift()?.run();
    },
  };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

/** A driver whose runs end when the test ends them. */
function scriptedDriver() {
  const runs: { send(m: SocketMessage): void; end(e: SocketEnd): void }[] = [];
  let stops = 0;
  const driver: SocketDriver = {
    run: (onMessage) => new Promise((resolve) => runs.push({ send: onMessage, end: resolve })),
    stop: async () => {
      stops += 1;
    },
  };
  return { driver, runs, stops: () => stops };
}

describe("the scheduler", () => {
  it("runs one pass at a time, one more when asked during it, then sets one timer", async () => {
    const timers = manualTimers();
    let passes = 0;
    let release = () => {};
    const s = scheduler({
      pass: () => {
        passes += 1;
        return new Promise<void>((resolve) => (release = resolve));
      },
      waitMs: () => 1000,
      ...timers,
    });
    const first = s.run();
    s.trigger();
    s.trigger();
    release();
    await settle();
    expect(passes).toBe(2);
    release();
    await first;
    expect(timers.waits.map((w) => w.ms)).toEqual([1000]);
    s.stop();
    expect(timers.waits).toEqual([]);
  });
});

describe("the socket loop", () => {
  const changed = (device_id: string | null): SocketMessage => ({
    kind: "changed",
    server_sequence: 1,
    device_id,
    origin: null,
  });

  it("pulls on joining and on others' changes, not on its own", async () => {
    const { driver, runs } = scriptedDriver();
    let pulls = 0;
    const loop = socketLoop({
      driver,
      onChanged: () => (pulls += 1),
      ownDeviceId: () => "me",
      canTry: () => true,
      ...manualTimers(),
    });
    loop.start();
    await settle();
    runs[0]!.send({ kind: "connected" });
    runs[0]!.send(changed("me"));
    runs[0]!.send(changed("other"));
    runs[0]!.send(changed(null));
    expect(pulls).toBe(3);
    loop.stop();
  });

  it("waits about 2 s after a connected socket closed and 2, 4, 8 s after attempts that never joined", async () => {
    const { driver, runs } = scriptedDriver();
    const timers = manualTimers();
    const loop = socketLoop({
      driver,
      onChanged: () => {},
      ownDeviceId: () => null,
      canTry: () => true,
      random: () => 0,
      ...timers,
    });
    loop.start();
    await settle();
    runs[0]!.send({ kind: "connected" });
    runs[0]!.end({ reason: "closed", detail: null });
    await settle();
    const waits: number[] = [];
    for (let i = 1; i <= 3; i++) {
      waits.push(timers.waits[0]!.ms);
      timers.fire();
      await settle();
      runs[i]!.end({ reason: "closed", detail: "refused by the network" });
      await settle();
    }
    waits.push(timers.waits[0]!.ms);
    expect(waits).toEqual([2000, 2000, 4000, 8000]);
    loop.stop();
  });

  it("looks every 5 s while offline without trying", async () => {
    const { driver, runs } = scriptedDriver();
    const timers = manualTimers();
    let online = false;
    const loop = socketLoop({ driver, onChanged: () => {}, ownDeviceId: () => null, canTry: () => online, ...timers });
    loop.start();
    await settle();
    expect(runs).toHaveLength(0);
    expect(timers.waits.map((w) => w.ms)).toEqual([5000]);
    online = true;
    timers.fire();
    await settle();
    expect(runs).toHaveLength(1);
    loop.stop();
  });

  it("stops for good on a refusal, and sends the stop again to a run that began after a stop", async () => {
    const { driver, runs, stops } = scriptedDriver();
    const timers = manualTimers();
    let refused = 0;
    const loop = socketLoop({
      driver,
      onChanged: () => {},
      ownDeviceId: () => null,
      canTry: () => true,
      onRejected: () => (refused += 1),
      ...timers,
    });
    loop.start();
    await settle();
    runs[0]!.end({ reason: "rejected", detail: "the device is not allowed" });
    await settle();
    expect(refused).toBe(1);
    expect(timers.waits).toEqual([]);

    loop.start();
    await settle();
    loop.stop();
    const before = stops();
    runs[1]!.send({ kind: "connected" });
    expect(stops()).toBe(before + 1);
  });
});
