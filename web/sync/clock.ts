// A floor under the till's idea of the current time: setting the computer's
// clock back does not move the time of the sign-in and unpair locks back.
import { dbClient, type Db, type Statement } from "../data";
import { log } from "../shell";
import { readSyncState, syncKeys } from "./syncState";

// The floor is kept by use at most once per this much movement.
const writeStepMs = 60_000;

function raiseFloorStatement(ms: number): Statement {
  return {
    sql:
      "INSERT INTO sync_state (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE " +
      "SET value = excluded.value WHERE CAST(excluded.value AS INTEGER) > CAST(sync_state.value AS INTEGER)",
    params: [syncKeys.clockFloor, String(Math.floor(ms))],
  };
}

function setFloorStatement(ms: number): Statement {
  return {
    sql: "INSERT INTO sync_state (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = excluded.value",
    params: [syncKeys.clockFloor, String(Math.floor(ms))],
  };
}

export class TrustedClock {
  readonly #db: Db;
  readonly #wall: () => number;
  #floor = 0;
  #lastWritten = 0;
  #read: Promise<void> | null = null;

  constructor(db: Db, wall: () => number = Date.now) {
    this.#db = db;
    this.#wall = wall;
  }

  /** Milliseconds since 1970 that `now` never goes below. */
  get floor(): number {
    return this.#floor;
  }

  /** Reads the stored floor once; later calls share that read. A failed read is logged and ignored here. */
  ready(): Promise<void> {
    return this.load().catch(() => undefined);
  }

  /**
   * As `ready`, but a failed read rejects; it is not kept, so the next call reads again rather
   * than leaving the floor unread for the life of the page.
   */
  load(): Promise<void> {
    this.#read ??= this.#readStored().catch((error: unknown) => {
      this.#read = null;
      log.warn("could not read the clock floor", { error });
      throw error;
    });
    return this.#read;
  }

  now(t: number = this.#wall()): number {
    return Math.max(t, this.#floor);
  }

  /** How far `t` lies behind the floor. */
  rolledBackMs(t: number = this.#wall()): number {
    return Math.max(0, this.#floor - t);
  }

  /** Raises the floor to a time in use; keeps it at most once a minute of movement. */
  async touch(t: number): Promise<void> {
    await this.ready();
    if (Number.isFinite(t) && t > this.#floor) this.#floor = t;
    if (this.#floor - this.#lastWritten < writeStepMs) return;
    this.#lastWritten = this.#floor;
    try {
      await this.#db.transaction([raiseFloorStatement(this.#floor)]);
    } catch (error) {
      log.warn("could not keep the clock floor", { error });
    }
  }

  /** Sets the floor to the server's time, even when that lowers it. */
  async calibrate(serverTimeMs: number): Promise<void> {
    await this.ready();
    if (!Number.isFinite(serverTimeMs)) return;
    this.#floor = serverTimeMs;
    this.#lastWritten = serverTimeMs;
    try {
      await this.#db.transaction([setFloorStatement(serverTimeMs)]);
    } catch (error) {
      log.warn("could not keep the clock floor", { error });
    }
  }

  async #readStored(): Promise<void> {
    const stored = Number(await readSyncState(this.#db, syncKeys.clockFloor));
    if (Number.isFinite(stored) && stored > this.#floor) {
      this.#floor = stored;
      this.#lastWritten = Math.max(this.#lastWritten, stored);
    }
  }
}

export const trustedClock = new TrustedClock(dbClient);
