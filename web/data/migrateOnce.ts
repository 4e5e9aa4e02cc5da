import { errorText, log } from "../shell";
import { dbBackup, dbClient } from "./client";
import { MigrationError, runMigrations, type MigrationResult } from "./migrate";
import { migrations } from "./schema/migrations";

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
      const text = errorText(failure);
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
