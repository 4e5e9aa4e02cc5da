import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import type { Db } from "../data";
import { log } from "../shell";
import { reachability } from "./api";
import { TrustedClock } from "./clock";
import { startSync, type SyncEngineOptions } from "./provider";
import type { SocketDriver } from "./socket";
import { syncNowRef } from "./syncNow";

/** A register holding only the clock floor, whose first reads fail as a busy database's would. */
function register(floor: string, failingReads: number) {
  let failuresLeft = failingReads;
  const db: Db = {
    async query(_sql, params) {
      if (params?.[0] !== "clock_floor") return [];
      if (failuresLeft > 0) {
        failuresLeft -= 1;
        throw new Error("DB_BUSY: database is locked");
      }
      return [{ value: floor }] as never;
    },
    async transaction() {
      return [];
    },
  };
  return db;
}

const idleDriver: SocketDriver = {
  run: () => new Promise(() => undefined),
  stop: async () => undefined,
};

function options(db: Db, clock: TrustedClock): SyncEngineOptions {
  return {
    db,
    clock,
    driver: idleDriver,
    session: {
      current: () => null,
      forceEnd: () => undefined,
      update: () => undefined,
      actorMemberId: () => null,
    },
    receipts: { formatDateTime: () => "", parseTemplate: () => ({}) },
    printer: { loadConfig: async () => null, print: async () => undefined, failureKey: () => null },
    hardware: {
      hardware: { loadPrinterConfig: async () => null, loadLastCheck: async () => null, saveLastCheck: async () => {} },
      probe: async () => ({ state: "READY" }),
    },
    setStatus: () => undefined,
  };
}

const floorMs = 1_800_000_000_000;

describe("the sync provider's start", () => {
  let warn: MockInstance<typeof log.warn>;
  let info: MockInstance<typeof log.info>;
  beforeEach(() => {
    vi.useFakeTimers();
    // Offline: the loops start but send nothing.
    reachability.setOsOnline(false);
    warn = vi.spyOn(log, "warn").mockImplementation(() => undefined);
    info = vi.spyOn(log, "info").mockImplementation(() => undefined);
    vi.spyOn(log, "error").mockImplementation(() => undefined);
    vi.spyOn(Math, "random").mockReturnValue(0);
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  const started = () => info.mock.calls.some(([line]) => line === "background contact with the server started");
  const clockFailures = () => warn.mock.calls.filter(([line]) => line === "could not read the clock floor").length;

  it("reads the clock floor again with the loops' back-off after a failed read, then starts every loop", async () => {
    const db = register(String(floorMs), 2);
    const clock = new TrustedClock(db, () => floorMs - 3_600_000);
    const stop = startSync(options(db, clock));
    try {
      await vi.advanceTimersByTimeAsync(0);
      expect(clockFailures()).toBe(1);
      expect(started()).toBe(false);
      expect(syncNowRef.current).toBeNull();

      // Two seconds after the first failure, four after the second.
      await vi.advanceTimersByTimeAsync(1_999);
      expect(clockFailures()).toBe(1);
      await vi.advanceTimersByTimeAsync(1);
      expect(clockFailures()).toBe(2);
      expect(started()).toBe(false);
      await vi.advanceTimersByTimeAsync(4_000);

      expect(clock.floor).toBe(floorMs);
      expect(clock.now()).toBe(floorMs);
      expect(started()).toBe(true);
      expect(syncNowRef.current).not.toBeNull();
      expect(clockFailures()).toBe(2);
    } finally {
      stop();
    }
    expect(syncNowRef.current).toBeNull();
  });

  it("stops trying when the provider unmounts while the clock cannot be read", async () => {
    const db = register(String(floorMs), 1_000);
    const stop = startSync(options(db, new TrustedClock(db)));
    await vi.advanceTimersByTimeAsync(0);
    stop();
    await vi.advanceTimersByTimeAsync(600_000);
    expect(clockFailures()).toBe(1);
    expect(started()).toBe(false);
  });
});
