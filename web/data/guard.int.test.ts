import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { HeadlessHost, installNodeBridge } from "../../e2e/support/headless";
import { dbClient } from "./client";
import { guardStatement, isGuardFailure } from "./guard";
import { runMigrations } from "./migrate";
import { migrations } from "./schema/migrations";

let host: HeadlessHost;
let remove: () => void;

beforeAll(async () => {
  host = HeadlessHost.start();
  remove = installNodeBridge(host);
  await runMigrations(dbClient, migrations);
  await dbClient.transaction([
    { sql: "CREATE TABLE docs (id TEXT PRIMARY KEY, status TEXT NOT NULL)" },
    { sql: "INSERT INTO docs VALUES ('d1', 'DRAFT')" },
  ]);
});

afterAll(async () => {
  remove();
  await host.stop();
});

const finish = () =>
  dbClient.transaction([
    { sql: "UPDATE docs SET status = 'DONE' WHERE id = 'd1' AND status = 'DRAFT'" },
    guardStatement("finish"),
    {
      sql: "INSERT INTO sync_state (key, value) VALUES ('finished_by', 'me') ON CONFLICT (key) DO UPDATE SET value = excluded.value || '+'",
    },
  ]);

describe("guard statement", () => {
  it("lets the first move through, rolls the second back whole and is never stored", async () => {
    await finish();
    const second = await finish().catch((e: unknown) => e);
    expect(isGuardFailure(second)).toBe(true);
    const state = await dbClient.query(
      "SELECT key, value FROM sync_state WHERE key IN ('finished_by', 'finish_guard')",
    );
    expect(state).toEqual([{ key: "finished_by", value: "me" }]);
  });

  it("does not take other failures for a guard", () => {
    expect(isGuardFailure(new Error("UNIQUE constraint failed: docs.id"))).toBe(false);
    expect(isGuardFailure("sync_state.value")).toBe(false);
  });
});
