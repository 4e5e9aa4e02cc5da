// When an update may be installed: never during a sale, and only once every
// recorded transaction has reached the server (unless the server demands it).
import { useEffect, useState } from "react";
import { dbBackup, dbClient, type Db } from "../data";
import { useCartStore } from "../selling";
import { log } from "../shell";
import { useSessionStore } from "../staff";
import { useUpdateStore, type UpdateStore } from "./store";

export type InstallBlocker = "SALE_OPEN" | "UNSENT";

export interface InstallFacts {
  saleOpen: boolean;
  unsent: number;
}

export const blockerPollMs = 4_000;

/** A sale counts as open while the sign-in store says so or the cart holds a line. */
export function saleIsOpen(): boolean {
  return useSessionStore.getState().saleInProgress || useCartStore.getState().cart.lines.length > 0;
}

export async function readInstallFacts(db: Db = dbClient, saleOpen: () => boolean = saleIsOpen): Promise<InstallFacts> {
  const rows = await db.query<{ n: number }>(
    "SELECT COUNT(*) AS n FROM sync_outbox WHERE status IN ('PENDING', 'SENDING')",
  );
  return { saleOpen: saleOpen(), unsent: Number(rows[0]?.n ?? 0) };
}

export function installBlockers(facts: InstallFacts): InstallBlocker[] {
  const blockers: InstallBlocker[] = [];
  if (facts.saleOpen) blockers.push("SALE_OPEN");
  if (facts.unsent > 0) blockers.push("UNSENT");
  return blockers;
}

export interface OfferFacts {
  available: boolean;
  declined: boolean;
  required: boolean;
  saleOpen: boolean;
  unsent: number;
}

/** Whether to ask the user now: an update, not put off, not demanded, and nothing in the way. */
export function shouldOfferUpdate(f: OfferFacts): boolean {
  return f.available && !f.declined && !f.required && installBlockers(f).length === 0;
}

export interface InstallDeps {
  store: UpdateStore;
  readFacts(): Promise<InstallFacts>;
  backup(label: string): Promise<unknown>;
}

const pageDeps: InstallDeps = { store: useUpdateStore, readFacts: () => readInstallFacts(), backup: dbBackup };

/** Installs when nothing blocks; a failed backup beforehand is only a warning. */
export async function installUpdate(
  options: { ignoreUnsent?: boolean } = {},
  deps: InstallDeps = pageDeps,
): Promise<boolean> {
  let facts: InstallFacts;
  try {
    facts = await deps.readFacts();
  } catch (failure) {
    // The buttons show the store's error; a rejection here would reach nobody.
    log.error("could not read whether the update may be installed", { failure });
    deps.store.setState({ error: "UPDATE_INSTALL_FAILED" });
    return false;
  }
  if (installBlockers({ ...facts, unsent: options.ignoreUnsent ? 0 : facts.unsent }).length > 0) return false;
  return deps.store.getState().install(async () => {
    try {
      await deps.backup("pre_update");
    } catch (failure) {
      log.warn("could not back the database up before the update", { failure });
    }
  });
}

/** The install blockers, read at once and every 4 s while `enabled`; null until the first read. */
export function useInstallFacts(
  enabled: boolean,
  readFacts: () => Promise<InstallFacts> = pageDeps.readFacts,
): InstallFacts | null {
  const [facts, setFacts] = useState<InstallFacts | null>(null);
  useEffect(() => {
    if (!enabled) return;
    let live = true;
    const read = () =>
      readFacts().then(
        (next) => live && setFacts(next),
        // A failed read keeps the last list.
        () => undefined,
      );
    void read();
    const timer = setInterval(read, blockerPollMs);
    return () => {
      live = false;
      clearInterval(timer);
      // Switched on again, it knows nothing until its next first read.
      setFacts(null);
    };
  }, [enabled, readFacts]);
  return enabled ? facts : null;
}

export function useInstallBlockers(enabled: boolean): InstallBlocker[] | null {
  const facts = useInstallFacts(enabled);
  return facts ? installBlockers(facts) : null;
}
