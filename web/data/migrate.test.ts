import { describe, expect, it } from "vitest";
import type { Db } from "./client";
import { forbiddenReason, type Migration, MigrationError, runMigrations, stripSqlComments } from "./migrate";
import { migrations } from "./schema/migrations";

// The list checks run before any database access.
const untouchable: Db = {
  query: () => Promise.reject(new Error("the database was touched")),
  transaction: () => Promise.reject(new Error("the database was touched")),
};

const m = (version: number, name: string, ...sql: string[]): Migration => ({
  version,
  name,
  statements: sql.map((s) => ({ sql: s })),
});

async function failure(list: readonly Migration[]): Promise<MigrationError> {
  const e = await runMigrations(untouchable, list).catch((x: unknown) => x);
  expect(e).toBeInstanceOf(MigrationError);
  return e as MigrationError;
}

describe("migration list checks", () => {
  it.each<[string, Migration[], string]>([
    ["an empty list", [], "MIGRATION_LIST: there are no migrations"],
    [
      "a gap",
      [m(1, "a", "SELECT 1"), m(3, "b", "SELECT 1")],
      "MIGRATION_LIST: versions must be 1, 2, 3 … without gaps or repeats; position 2 has version 3",
    ],
    [
      "a repeat",
      [m(1, "a", "SELECT 1"), m(1, "b", "SELECT 1")],
      "MIGRATION_LIST: versions must be 1, 2, 3 … without gaps or repeats; position 2 has version 1",
    ],
    ["a blank name", [m(1, "", "SELECT 1")], "MIGRATION_LIST: migration 1 needs a unique name"],
    [
      "a repeated name",
      [m(1, "a", "SELECT 1"), m(2, "a", "SELECT 1")],
      "MIGRATION_LIST: migration 2 needs a unique name",
    ],
    ["no statements", [m(1, "a")], "MIGRATION_LIST: migration 1 is empty"],
  ])("refuses %s", async (_, list, message) => {
    const e = await failure(list);
    expect(e.code).toBe(message.split(":")[0]);
    expect(e.message).toBe(message);
  });

  it("names the migration, the reason and the start of the clean statement", async () => {
    const sql = "  /* tidy up */ DELETE FROM main.\"sync_state\" WHERE key = 'x' -- old keys\n";
    const e = await failure([m(1, "base", "SELECT 1"), m(2, "cleanup", "SELECT 1", sql)]);
    expect(e.code).toBe("MIGRATION_FORBIDDEN");
    expect(e.message).toBe(
      "MIGRATION_FORBIDDEN: migration 2 (cleanup) deletes from a sync table: DELETE FROM main.\"sync_state\" WHERE key = 'x'",
    );
  });

  it("cuts the shown statement at 80 characters", async () => {
    const sql = `DROP TABLE sync_inbox${" ".repeat(10)}${"x".repeat(100)}`;
    const e = await failure([m(1, "a", sql)]);
    expect(e.message).toBe(`MIGRATION_FORBIDDEN: migration 1 (a) drops a sync table: ${sql.slice(0, 80)}`);
  });

  it("lets the application's own list pass", () => {
    for (const mig of migrations) for (const s of mig.statements) expect(forbiddenReason(s.sql), s.sql).toBeNull();
  });
});

describe("forbidden statements", () => {
  it.each<[string, string | null]>([
    ["DROP TABLE sync_outbox", "drops a sync table"],
    ["drop  table\nif   exists `sync_inbox`", "drops a sync table"],
    ['DROP TABLE main."sync_id_mappings"', "drops a sync table"],
    ['DROP TABLE "main"."sync_outbox"', "drops a sync table"],
    ["DROP TABLE [sync_pending_stock]", "drops a sync table"],
    ["DROP TABLE sync_outbox_old", null],
    ["DROP TABLE held_carts", null],
    ["-- DROP TABLE sync_outbox\nSELECT 1", null],
    ["/* DROP TABLE sync_outbox */ SELECT 1", null],
    ["DELETE FROM sync_state WHERE key = 'x'", "deletes from a sync table"],
    ['DELETE FROM main."sync_state"', "deletes from a sync table"],
    ["delete from customer_pending_points", "deletes from a sync table"],
    ["DELETE FROM sync_inbox", null],
    ["DELETE FROM sales_return_items WHERE 1", null],
    ["ALTER TABLE sync_outbox RENAME TO old_outbox", "renames a sync table"],
    ['ALTER TABLE "sync_state" RENAME COLUMN value TO v', "renames a sync table"],
    ["ALTER TABLE sync_outbox ADD COLUMN note TEXT", null],
    ["ALTER TABLE drawer_opens_new RENAME TO drawer_opens", null],
    ["DROP TRIGGER IF EXISTS sync_outbox_event_is_immutable", "drops a trigger that protects the sync tables"],
    ["DROP TRIGGER products_fts_ai", null],
    ["DROP VIEW pos_stock", "drops the stock view without recreating it in the same migration"],
    ["DROP VIEW IF EXISTS main.pos_stock", "drops the stock view without recreating it in the same migration"],
    ["DROP VIEW pos_customer_points", null],
    ["PRAGMA user_version = 3", "the runner owns user_version"],
    ["SELECT 1; pragma   USER_VERSION", "the runner owns user_version"],
    ["SELECT user_version FROM pragma_user_version", null],
    ["PRAGMA foreign_keys = OFF", "foreign_keys cannot change inside a transaction"],
    ["PRAGMA foreign_key_check", null],
    ["BEGIN IMMEDIATE", "transaction / file control belongs to the runner"],
    ["  commit", "transaction / file control belongs to the runner"],
    ["ROLLBACK TO sp", "transaction / file control belongs to the runner"],
    ["END", "transaction / file control belongs to the runner"],
    ["VACUUM", "transaction / file control belongs to the runner"],
    ["ATTACH DATABASE 'x.db' AS x", "transaction / file control belongs to the runner"],
    ["DETACH x", "transaction / file control belongs to the runner"],
    ["/* first */ BEGIN", "transaction / file control belongs to the runner"],
    ["BEGINNING", null],
    ["CREATE TRIGGER t AFTER INSERT ON x BEGIN SELECT 1; END", null],
  ])("%j → %j", (sql, reason) => {
    expect(forbiddenReason(sql)).toBe(reason);
  });

  it("replaces comments by a space up to the line end or the nearest close", () => {
    expect(stripSqlComments("a--x\nb/*y*/c/*z*/d/* open")).toBe("a \nb c d ");
  });
});
