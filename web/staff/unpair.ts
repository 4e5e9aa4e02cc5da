// Unpairing, confirmed by an owner's PIN: the vault is cleared and the store's
// data wiped, but never while events are unsent.
import { log } from "../shell";
import { api, countUnsynced, readSyncState, secrets, syncKeys, syncStateStatement, type Secrets } from "../sync";
import { staffDeps, type StaffDeps } from "./deps";
import { CodedErrorWithExtra } from "./errors";
import { localWipeStatements } from "./pairing";
import { useSessionStore } from "./session";
import { isPin, lockSecondsLeft } from "./signIn";
import { noDevice, statusStore } from "./status";

export type UnpairErrorCode = "UNSENT_EVENTS" | "OWNER_PIN_NOT_SET" | "LOCKED" | "PIN_FORMAT" | "WRONG_PIN" | "FAILED";

export interface UnpairErrorExtra {
  unsynced?: number;
  retryAfterSec?: number;
  attemptsLeft?: number;
}

export class UnpairError extends CodedErrorWithExtra<UnpairErrorCode, UnpairErrorExtra> {
  override name = "UnpairError";

  constructor(code: UnpairErrorCode, detail: string, extra: UnpairErrorExtra = {}) {
    super(code, detail, extra);
  }
}

export interface UnpairPreconditions {
  unsynced: number;
  needsOwnerPin: boolean;
  ownerPinMissing: boolean;
  lockedForSec: number;
}

export interface UnpairDeps extends StaffDeps {
  secrets: Pick<Secrets, "clear">;
  forgetPairing(): void;
}

const defaultDeps: UnpairDeps = {
  ...staffDeps,
  secrets,
  forgetPairing: () => api.forgetPairing(),
};

const allowedFailures = 5;
const lockMs = 300_000;

async function activeOwnerHashes(deps: StaffDeps): Promise<{ owners: number; hashes: string[] }> {
  const rows = await deps.db.query<{ pin_hash: string | null }>(
    "SELECT pin_hash FROM tenant_members WHERE status = 'ACTIVE' AND is_owner = 1",
  );
  return {
    owners: rows.length,
    hashes: rows.map((r) => r.pin_hash).filter((h): h is string => typeof h === "string" && h !== ""),
  };
}

export async function unpairPreconditions(deps: StaffDeps = defaultDeps): Promise<UnpairPreconditions> {
  await deps.clock.ready();
  const [unsynced, owners, lockedUntil] = await Promise.all([
    countUnsynced(deps.db),
    activeOwnerHashes(deps),
    readSyncState(deps.db, syncKeys.unpairLockedUntil),
  ]);
  return {
    unsynced,
    needsOwnerPin: owners.owners > 0,
    ownerPinMissing: owners.owners > 0 && owners.hashes.length === 0,
    lockedForSec: lockSecondsLeft(lockedUntil, deps.clock.now()),
  };
}

async function ownerPinMatches(deps: StaffDeps, pin: string, hashes: readonly string[]): Promise<boolean> {
  let failure: unknown = null;
  for (const hash of hashes) {
    try {
      if ((await deps.pinVerify(pin, hash)).ok === true) return true;
    } catch (error) {
      failure ??= error;
    }
  }
  // A check that could not run is passed on, not counted as a wrong PIN.
  if (failure !== null) throw failure;
  return false;
}

async function countWrongOwnerPin(deps: StaffDeps): Promise<never> {
  const stored = Number(await readSyncState(deps.db, syncKeys.unpairFailures));
  const failures = (Number.isSafeInteger(stored) && stored > 0 ? stored : 0) + 1;
  const locked = failures >= allowedFailures;
  const statements = locked
    ? [
        syncStateStatement(syncKeys.unpairFailures, "0"),
        syncStateStatement(syncKeys.unpairLockedUntil, new Date(deps.clock.now() + lockMs).toISOString()),
      ]
    : [syncStateStatement(syncKeys.unpairFailures, String(failures))];
  await deps.db.transaction(statements);
  log.warn("unpair: wrong owner PIN", { failures, locked });
  if (locked) throw new UnpairError("LOCKED", "too many wrong PINs", { retryAfterSec: lockMs / 1000 });
  throw new UnpairError("WRONG_PIN", "that is not the owner's PIN", { attemptsLeft: allowedFailures - failures });
}

/** Unpairs the till; `ownerPin` is null when the till holds no active owner. */
export async function unpairDevice(ownerPin: string | null, deps: UnpairDeps = defaultDeps): Promise<void> {
  const pre = await unpairPreconditions(deps);
  if (pre.unsynced > 0) {
    throw new UnpairError("UNSENT_EVENTS", `${pre.unsynced} events are not sent yet`, { unsynced: pre.unsynced });
  }
  if (pre.needsOwnerPin) {
    if (pre.ownerPinMissing) throw new UnpairError("OWNER_PIN_NOT_SET", "the owner has no PIN");
    if (pre.lockedForSec > 0) {
      throw new UnpairError("LOCKED", "too many wrong PINs", { retryAfterSec: pre.lockedForSec });
    }
    if (ownerPin === null || !isPin(ownerPin)) throw new UnpairError("PIN_FORMAT", "a PIN is 6 digits");
    const { hashes } = await activeOwnerHashes(deps);
    if (!(await ownerPinMatches(deps, ownerPin, hashes))) return countWrongOwnerPin(deps);
  }

  try {
    await deps.secrets.clear();
    await deps.db.transaction(await localWipeStatements(deps.db));
  } catch (error) {
    log.error("unpair failed", { error });
    throw new UnpairError("FAILED", error instanceof Error ? error.message : String(error));
  }
  log.info("machine unpaired");

  deps.forgetPairing();
  // The staff of the old store are gone with its data: nobody stays signed in.
  useSessionStore.getState().end("start");
  const status = statusStore().getState();
  status.setStatus({
    ...noDevice,
    pendingEvents: null,
    lastSyncAt: null,
    heartbeat: null,
    cashier: null,
    deviceState: "ok",
  });
  status.bumpPairing();
}
