import { describe, expect, it, vi } from "vitest";
import type { Db } from "../data";
import type { DeviceState } from "./api";
import { pullLoop, type PullLoopDeps } from "./pull";

const db: Db = { query: async () => [], transaction: async () => [] };

function setup(patch: Partial<PullLoopDeps> & { state?: DeviceState } = {}) {
  let clock = 1_000_000;
  const timers: number[] = [];
  const get = vi.fn(async () => ({ events: [], has_more: false, next_cursor: 0 }));
  const syncCatalog = vi.fn(async () => ({ after: "0", products: 2, rescope: false }));
  const deps: PullLoopDeps = {
    db,
    api: { deviceState: patch.state ?? "ok", get: get as PullLoopDeps["api"]["get"] },
    isOnline: () => true,
    rebootstrap: async () => undefined,
    reloadCatalog: async () => undefined,
    syncCatalog,
    ownDeviceId: async () => "dev-1",
    now: () => clock,
    setTimer: (_run, ms) => timers.push(ms),
    clearTimer: () => undefined,
    ...patch,
  };
  return { loop: pullLoop(deps), get, syncCatalog, timers, advance: (ms: number) => (clock += ms) };
}

describe("the pull loop's rhythm", () => {
  it("makes exactly one more pass for any number of runs asked during one, and sets one timer", async () => {
    const { loop, get, timers } = setup();
    const first = loop.run();
    const again = [loop.run(), loop.run(), loop.run()];
    expect(again.every((p) => p === first)).toBe(true);
    expect(await first).toMatchObject({ outcome: "done", catalogProducts: 0 });
    expect(get).toHaveBeenCalledTimes(2);
    expect(timers).toEqual([30_000]);
  });

  it("syncs the catalogue in the first cycle and then at most every five minutes", async () => {
    const { loop, syncCatalog, advance } = setup();
    expect(await loop.run()).toMatchObject({ catalogProducts: 2 });
    advance(299_000);
    await loop.run();
    expect(syncCatalog).toHaveBeenCalledTimes(1);
    advance(1_000);
    await loop.run();
    expect(syncCatalog).toHaveBeenCalledTimes(2);
  });

  it.each<[string, Partial<PullLoopDeps> & { state?: DeviceState }, string]>([
    ["a revoked device", { state: "revoked" }, "blocked"],
    ["an offline till", { isOnline: () => false }, "offline"],
    ["a restore being recovered", { restore: { recovering: () => true, detect: async () => false } }, "recovering"],
  ])("asks nothing for %s", async (_name, patch, outcome) => {
    const { loop, get } = setup(patch);
    expect((await loop.run()).outcome).toBe(outcome);
    expect(get).not.toHaveBeenCalled();
  });

  it("sets no timer once stopped", async () => {
    const { loop, timers } = setup();
    loop.stop();
    await loop.run();
    expect(timers).toEqual([]);
  });
});
