import { useEffect, useState, type ReactNode } from "react";
import { dbBackup, dbClient, MigrationError, migrations, runMigrations, type MigrationResult } from "../data";
import { useT, type StringKey } from "../strings";
import { invoke, isNativeRuntime } from "./bridge";
import { log } from "./log";

export interface StartupStatus {
  ok: boolean;
  code: string | null;
  message: string | null;
}

/** Codes with an explanation of their own; any other code gets the `other` text. */
export const fatalCodes = [
  "DB_KEY_MISSING",
  "DB_KEY_REJECTED",
  "DB_KEY_STORE",
  "DB_NOT_ENCRYPTED",
  "DB_PATH",
  "DB_UNAVAILABLE",
  "DB_TOO_NEW",
  "BACKUP_FAILED",
  "MIGRATION_CONFLICT",
  "MIGRATION_FAILED",
  "MIGRATION_LOST_OUTBOX",
  "MIGRATION_FORBIDDEN",
  "MIGRATION_LIST",
] as const;

export async function startupStatus(): Promise<StartupStatus | null> {
  if (!isNativeRuntime()) return null;
  return invoke<StartupStatus>("startup_status");
}

async function migrateWithOneRetry(): Promise<MigrationResult> {
  for (let attempt = 0; ; attempt++) {
    try {
      const result = await runMigrations(dbClient, migrations, { backup: dbBackup });
      if (result.applied.length > 0) log.info("database schema updated", { from: result.from, to: result.to });
      return result;
    } catch (failure) {
      if (failure instanceof MigrationError) {
        // Another window may have been mid-upgrade; by now it has finished.
        if (failure.code === "MIGRATION_CONFLICT" && attempt === 0) continue;
        throw failure;
      }
      const text = failure instanceof Error ? failure.message : String(failure);
      throw new MigrationError("MIGRATION_FAILED", text);
    }
  }
}

// One run per page life, whatever happens to the gate component.
let migration: Promise<MigrationResult> | null = null;

export function migrateOnce(): Promise<MigrationResult> {
  migration ??= migrateWithOneRetry();
  return migration;
}

/** Forgets the page's migration run; tests only. */
export function resetMigrationForTests(): void {
  migration = null;
}

type Phase = { name: "checking" } | { name: "migrating" } | { name: "ready" } | { name: "failed"; code: string };

export function StartupGate({ children }: { children: ReactNode }) {
  const [phase, setPhase] = useState<Phase>(() => (isNativeRuntime() ? { name: "checking" } : { name: "ready" }));
  const t = useT();

  useEffect(() => {
    if (!isNativeRuntime()) return;
    let mounted = true;
    const fail = (code: string) => mounted && setPhase({ name: "failed", code });
    (async () => {
      try {
        const status = await startupStatus();
        if (status && !status.ok) return fail(status.code ?? "other");
        if (mounted) setPhase({ name: "migrating" });
        await migrateOnce();
        if (mounted) setPhase({ name: "ready" });
      } catch (failure) {
        if (!mounted) return;
        const code = failure instanceof MigrationError ? failure.code : "other";
        log.error("start-up failed", { code, failure });
        fail(code);
      }
    })();
    return () => {
      mounted = false;
    };
  }, []);

  switch (phase.name) {
    case "ready":
      return <>{children}</>;
    case "failed":
      return <FatalScreen code={phase.code} />;
    default:
      return (
        <main className="busy-screen" aria-busy="true">
          {t(phase.name === "checking" ? "startup.checking" : "startup.migrating")}
        </main>
      );
  }
}

export function FatalScreen({ code, actions }: { code: string; actions?: ReactNode }) {
  const t = useT();
  const reason = (fatalCodes as readonly string[]).includes(code) ? code : "other";
  return (
    <main className="fatal-screen" role="alert">
      <h1>{t("fatal.title")}</h1>
      <p>{t(`fatal.reasons.${reason}` as StringKey)}</p>
      <p className="fatal-warning">{t("fatal.doNot")}</p>
      <p>{t("fatal.contact")}</p>
      <p className="fatal-code">{t("fatal.code", { code })}</p>
      {actions}
    </main>
  );
}
