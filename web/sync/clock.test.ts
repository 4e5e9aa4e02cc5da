import { describe, expect, it } from "vitest";
import type { Db, Statement } from "../data";
import { TrustedClock } from "./clock";

/** A register of one key, with the two statements the clock writes. */
function register(stored: string | null, failing = false) {
  const writes: Statement[] = [];
  const db: Db = {
    async query() {
      if (failing) throw new Error("no database");
      return (stored === null ? [] : [{ value: stored }]) as never;
    },
    async transaction(statements) {
      if (failing) throw new Error("no database");
      writes.push(...statements);
      const value = String(statements[0]!.params![1]);
      const raise = statements[0]!.sql.includes("WHERE");
      if (!raise || stored === null || Number(value) > Number(stored)) stored = value;
      return [];
    },
  };
  return { db, writes, stored: () => stored };
}

const hour = 3_600_000;

describe("the trusted clock", () => {
  it("starts from the stored floor and never runs behind it", async () => {
    const reg = register(String(10 * hour));
    const clock = new TrustedClock(reg.db, () => 9 * hour);
    expect(clock.now()).toBe(9 * hour);
    await clock.ready();
    expect(clock.now()).toBe(10 * hour);
    expect(clock.rolledBackMs()).toBe(hour);
    expect(clock.now(11 * hour)).toBe(11 * hour);
  });

  it("keeps the floor when the clock is set back two hours, and a touch with an earlier time changes nothing", async () => {
    const reg = register(null);
    let wall = 100 * hour;
    const clock = new TrustedClock(reg.db, () => wall);
    await clock.touch(wall);
    wall -= 2 * hour;
    expect(clock.now()).toBe(100 * hour);
    await clock.touch(wall);
    expect(clock.floor).toBe(100 * hour);
  });

  it("writes the floor raised by use at most once per minute of movement, never lowering the stored value", async () => {
    const reg = register(null);
    const clock = new TrustedClock(reg.db);
    await clock.touch(1_000_000);
    expect(reg.writes).toHaveLength(1);
    await clock.touch(1_030_000);
    await clock.touch(1_059_999);
    expect(reg.writes).toHaveLength(1);
    await clock.touch(1_060_000.7);
    expect(reg.writes).toHaveLength(2);
    expect(reg.stored()).toBe("1060000");
    await clock.touch(Number.NaN);
    expect(clock.floor).toBe(1_060_000.7);
  });

  it("takes the server's time even when it lowers the floor", async () => {
    const reg = register(String(50 * hour));
    const clock = new TrustedClock(reg.db);
    await clock.calibrate(40 * hour + 0.5);
    expect(clock.floor).toBe(40 * hour + 0.5);
    expect(reg.stored()).toBe(String(40 * hour));
    await clock.calibrate(Number.NaN);
    expect(clock.floor).toBe(40 * hour + 0.5);
  });

  it("reads the floor again after a failed read instead of keeping the failure", async () => {
    const reg = register(String(10 * hour));
    const query = reg.db.query;
    let failures = 1;
    reg.db.query = async (...args) => {
      if (failures-- > 0) throw new Error("DB_BUSY: database is locked");
      return query(...args);
    };
    const clock = new TrustedClock(reg.db, () => 9 * hour);
    await expect(clock.load()).rejects.toThrow("DB_BUSY");
    await clock.ready();
    expect(clock.now()).toBe(10 * hour);
  });

  it("works from memory when the database fails", async () => {
    const clock = new TrustedClock(register(null, true).db, () => 5);
    await clock.touch(10 * hour);
    expect(clock.now()).toBe(10 * hour);
  });
});
