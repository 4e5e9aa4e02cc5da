import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { heartbeatLoop } from "./heartbeat";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function loop(online: () => boolean, beat: () => Promise<unknown> = async () => undefined) {
  const beats = vi.fn(beat);
  const refreshes = vi.fn(async () => undefined);
  const handle = heartbeatLoop({ isOnline: online, beat: beats, refresh: refreshes });
  return { beats, refreshes, handle };
}

describe("the heartbeat loop", () => {
  it("beats at once and every five minutes, and refreshes every ten seconds", async () => {
    const { beats, refreshes, handle } = loop(() => true);
    expect(beats).toHaveBeenCalledTimes(1);
    expect(refreshes).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(299_999);
    expect(beats).toHaveBeenCalledTimes(1);
    expect(refreshes).toHaveBeenCalledTimes(30);
    await vi.advanceTimersByTimeAsync(1);
    expect(beats).toHaveBeenCalledTimes(2);
    handle.stop();
    await vi.advanceTimersByTimeAsync(600_000);
    expect(beats).toHaveBeenCalledTimes(2);
    expect(refreshes).toHaveBeenCalledTimes(31);
  });

  it("does not beat while offline but still refreshes", async () => {
    let online = false;
    const { beats, refreshes, handle } = loop(() => online);
    await vi.advanceTimersByTimeAsync(300_000);
    expect(beats).not.toHaveBeenCalled();
    expect(refreshes).toHaveBeenCalledTimes(31);
    online = true;
    handle.nudge();
    expect(beats).toHaveBeenCalledTimes(1);
    handle.stop();
  });

  it("drops a beat that would overlap the running one, and keeps going after a failure", async () => {
    const running: { resolve(): void; reject(e: Error): void }[] = [];
    const { beats, handle } = loop(
      () => true,
      () => new Promise<void>((resolve, reject) => running.push({ resolve, reject })),
    );
    handle.nudge();
    expect(beats).toHaveBeenCalledTimes(1);
    running[0]!.reject(new Error("no answer"));
    await vi.advanceTimersByTimeAsync(0);
    handle.nudge();
    expect(beats).toHaveBeenCalledTimes(2);
    running[1]!.resolve();
    await vi.advanceTimersByTimeAsync(0);
    handle.stop();
    handle.nudge();
    expect(beats).toHaveBeenCalledTimes(2);
  });
});
