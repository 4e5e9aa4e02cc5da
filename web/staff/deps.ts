// What the staff modules work against; tests hand in their own.
import { dbClient, type Db } from "../data";
import {
  api,
  clockSkewSampler,
  reachability,
  trustedClock,
  type ApiClient,
  type ClockSkewSampler,
  type TrustedClock,
} from "../sync";
import { pinVerify, type PinVerifyReply } from "./pin";

export interface StaffClock {
  /** Reads the stored clock floor once. */
  ready(): Promise<void>;
  /** Milliseconds since 1970, never behind the floor. */
  now(): number;
}

export interface StaffDeps {
  db: Db;
  api: Pick<ApiClient, "get" | "post">;
  /** The operating system is online and the last request did not fail. */
  online(): boolean;
  clock: StaffClock;
  pinVerify(pin: string, hash: string): Promise<PinVerifyReply>;
}

/** The wall clock corrected by the measured skew, held above the stored floor. */
export function makeStaffClock(
  clock: TrustedClock,
  sampler: Pick<ClockSkewSampler, "skewMs">,
  wall: () => number = Date.now,
): StaffClock {
  return {
    ready: () => clock.ready(),
    now: () => clock.now(wall() + (sampler.skewMs ?? 0)),
  };
}

export const trustedStaffClock: StaffClock = makeStaffClock(trustedClock, clockSkewSampler);

export const staffDeps: StaffDeps = {
  db: dbClient,
  api,
  online: () => reachability.online,
  clock: trustedStaffClock,
  pinVerify,
};
