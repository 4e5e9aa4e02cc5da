import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { HeadlessHost, installNodeBridge } from "../../e2e/support/headless";
import { dbBackup, dbClient, type Db, type Row, type SqlValue } from "./client";
import { type Migration, MigrationError, runMigrations } from "./migrate";
import { migrations } from "./schema/migrations";

// Each block gets its own host, so its own empty database behind the real bridge.
function freshHost() {
  const state = { host: undefined as unknown as HeadlessHost };
  let remove = () => undefined as void;
  beforeAll(() => {
    state.host = HeadlessHost.start();
    remove = installNodeBridge(state.host);
  });
  afterAll(async () => {
    remove();
    await state.host.stop();
  });
  return state;
}

const version = async () => Number((await dbClient.query("PRAGMA user_version"))[0]!["user_version"]);

const schema = () =>
  dbClient.query("SELECT type, name, tbl_name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name");

// The list grows with every release; the tests name versions relative to its end.
const latest = migrations.length;
const probe = latest + 1;
const beforeLast = latest - 2;

const extra = (...sql: string[]): Migration[] => [
  ...migrations,
  { version: probe, name: "probe", statements: sql.map((s) => ({ sql: s })) },
];

async function failure(promise: Promise<unknown>): Promise<MigrationError> {
  const e = await promise.then(
    () => null,
    (x: unknown) => x,
  );
  expect(e).toBeInstanceOf(MigrationError);
  return e as MigrationError;
}

const outboxEvent = (id: string, seq: number, status: string) => ({
  sql:
    "INSERT INTO sync_outbox (event_id, device_seq, event_type, entity_type, entity_id, actor_member_id, " +
    "branch_id, occurred_at, payload, status) VALUES (?, ?, 'SALE_COMPLETED', 'ORDER', 'o', 'm', 'b1', " +
    "'2026-01-01T00:00:00.000Z', '{}', ?)",
  params: [id, seq, status],
});

let wholeList: unknown[] = [];

describe("a fresh database", () => {
  freshHost();

  it("is migrated from 0 to the latest version without a backup", async () => {
    const labels: string[] = [];
    const result = await runMigrations(dbClient, migrations, { backup: async (l) => void labels.push(l) });
    expect(result).toEqual({ from: 0, to: latest, applied: migrations.map((m) => m.name) });
    expect(labels).toEqual([]);
    expect(await version()).toBe(latest);
    expect(await dbClient.query("SELECT name FROM sqlite_temp_master")).toEqual([]);
    wholeList = await schema();
  });

  it("runs nothing the second time", async () => {
    const labels: string[] = [];
    const result = await runMigrations(dbClient, migrations, { backup: async (l) => void labels.push(l) });
    expect(result).toEqual({ from: latest, to: latest, applied: [] });
    expect(labels).toEqual([]);
  });
});

describe("a database built one release at a time", () => {
  freshHost();

  it("ends with the same schema as one built from the whole list", async () => {
    for (let n = 1; n <= migrations.length; n++) {
      const result = await runMigrations(dbClient, migrations.slice(0, n));
      expect(result.applied).toEqual([migrations[n - 1]!.name]);
    }
    expect(wholeList.length).toBeGreaterThan(100);
    expect(await schema()).toEqual(wholeList);
  });
});

describe("an existing database two versions behind", () => {
  const state = freshHost();

  it("is backed up before each of the two migrations, right before it", async () => {
    await runMigrations(dbClient, migrations.slice(0, beforeLast));
    const seen: [string, number][] = [];
    const result = await runMigrations(dbClient, migrations, {
      backup: async (label) => {
        seen.push([label, await version()]);
        await dbBackup(label);
      },
    });
    expect(result).toEqual({ from: beforeLast, to: latest, applied: migrations.slice(beforeLast).map((m) => m.name) });
    expect(seen).toEqual([
      [`migration-v${beforeLast + 1}`, beforeLast],
      [`migration-v${latest}`, beforeLast + 1],
    ]);
    const folder = join(state.host.dataHome, "com.quillmere.pos", "backups");
    const files = readdirSync(folder).sort((a, b) => a.slice(-23).localeCompare(b.slice(-23)));
    expect(files.map((f) => f.replace(/-\d{8}T\d{9}Z\.db$/, ""))).toEqual([
      `pos-migration-v${beforeLast + 1}`,
      `pos-migration-v${latest}`,
    ]);
  });

  it("stops with BACKUP_FAILED and runs nothing when the backup fails", async () => {
    const list = extra("CREATE TABLE migration_probe (x)");
    const e = await failure(
      runMigrations(dbClient, list, { backup: () => Promise.reject(new Error("DB_BACKUP_IO: disk full")) }),
    );
    expect(e.code).toBe("BACKUP_FAILED");
    expect(e.message).toBe(
      `BACKUP_FAILED: could not back up the database before migration ${probe}: DB_BACKUP_IO: disk full`,
    );
    expect(await version()).toBe(latest);
    expect(await dbClient.query("SELECT name FROM sqlite_master WHERE name = 'migration_probe'")).toEqual([]);
  });

  it("refuses a database newer than the list with DB_TOO_NEW and changes nothing", async () => {
    await runMigrations(dbClient, extra("CREATE TABLE migration_probe (x)"));
    expect(await version()).toBe(probe);
    const before = await schema();
    const e = await failure(runMigrations(dbClient, migrations));
    expect(e.code).toBe("DB_TOO_NEW");
    expect(e.message).toBe(
      `DB_TOO_NEW: the database is at schema ${probe} but this app only knows up to ${latest}: update the app, do not edit the database`,
    );
    expect(await version()).toBe(probe);
    expect(await schema()).toEqual(before);
  });
});

describe("the guards around a migration", () => {
  const guarded = freshHost();

  beforeAll(async () => {
    await runMigrations(dbClient, migrations);
    await dbClient.transaction([
      outboxEvent("e1", 1, "PENDING"),
      outboxEvent("e2", 2, "FAILED"),
      outboxEvent("e3", 3, "ACKNOWLEDGED"),
      { sql: "INSERT INTO sync_state (key, value) VALUES ('next_device_seq', '4')" },
    ]);
  });

  const unchanged = async () => {
    expect(await version()).toBe(latest);
    const rows = await dbClient.query("SELECT event_id, status FROM sync_outbox ORDER BY event_id");
    expect(rows.map((r) => r["status"])).toEqual(["PENDING", "FAILED", "ACKNOWLEDGED"]);
    expect(await dbClient.query("SELECT value FROM sync_state WHERE key = 'next_device_seq'")).toEqual([
      { value: "4" },
    ]);
    expect(await dbClient.query("SELECT name FROM sqlite_master WHERE name = 'migration_probe'")).toEqual([]);
    expect(await dbClient.query("SELECT name FROM sqlite_temp_master")).toEqual([]);
    expect(await dbClient.query("SELECT count(*) AS n FROM sales_orders")).toEqual([{ n: 0 }]);
  };

  it.each<[string, string[], string, string]>([
    [
      "acknowledging unsent outbox rows",
      ["CREATE TABLE migration_probe (x)", "UPDATE sync_outbox SET status = 'ACKNOWLEDGED' WHERE status = 'PENDING'"],
      "MIGRATION_LOST_OUTBOX",
      "GUARD lost-outbox: the migration would lose unsynced outbox rows",
    ],
    [
      "replacing next_device_seq by a lower value",
      ["INSERT OR REPLACE INTO sync_state (key, value) VALUES ('next_device_seq', '1')"],
      "MIGRATION_LOST_OUTBOX",
      "GUARD lower-seq: the migration would lower next_device_seq",
    ],
    [
      "leaving an orphan foreign key",
      [
        "CREATE TABLE migration_probe (x)",
        // A deferred reference is only checked at commit; the guard catches it before.
        "INSERT INTO sales_orders (id, order_no, branch_id, cashier_member_id, total, created_at, event_id) " +
          "VALUES ('o1', 'HD-1', 'b', 'm', 0, 'x', 'nowhere')",
      ],
      "MIGRATION_FAILED",
      "GUARD foreign-key: the migration left a foreign key violation",
    ],
    [
      "breaking a schema trigger",
      ["UPDATE sync_state SET value = '3' WHERE key = 'next_device_seq'"],
      "MIGRATION_FAILED",
      "sync_state: next_device_seq never goes down",
    ],
    ["a bad statement", ["CREATE TABLE migration_probe (x)", "SELEC 1"], "MIGRATION_FAILED", "syntax error"],
  ])("rolls back %s", async (_, sql, code, inside) => {
    const e = await failure(runMigrations(dbClient, extra(...sql)));
    expect(e.code).toBe(code);
    const lead = code === "MIGRATION_LOST_OUTBOX" ? "was stopped" : "failed and was rolled back";
    expect(e.message.startsWith(`${code}: migration ${probe} (probe) ${lead}: DB_SQL: `)).toBe(true);
    expect(e.message).toContain(inside);
    await unchanged();
  });

  it("logs a rolled-back migration's failure with the host's code and message", async () => {
    await failure(runMigrations(dbClient, extra("SELEC 2")));
    const file = join(guarded.host.dataHome, "com.quillmere.pos", "logs", "pos.log");
    const line = async () => {
      for (let tries = 0; tries < 250; tries++) {
        const found = readFileSync(file, "utf8")
          .split("\n")
          .find((l) => l.includes("SELEC 2") || l.includes("[object"));
        if (found) return found;
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
      return readFileSync(file, "utf8");
    };
    expect(await line()).toMatch(/migration failed and was rolled back .*"failure":"DB_SQL: .*syntax error/);
  });

  it("reports MIGRATION_CONFLICT when another process moved the version in between", async () => {
    // Reads the header as it was before another process ran the last migration.
    const stale: Db = {
      query: async <T extends Row>(sql: string, params?: readonly SqlValue[]) =>
        sql === "PRAGMA user_version"
          ? ([{ user_version: latest - 1 }] as unknown as T[])
          : dbClient.query<T>(sql, params),
      transaction: (statements) => dbClient.transaction(statements),
    };
    const e = await failure(runMigrations(stale, migrations));
    expect(e.code).toBe("MIGRATION_CONFLICT");
    expect(e.message).toBe(
      `MIGRATION_CONFLICT: migration ${latest}: DB_SQL: GUARD stale-version: another process changed the schema version`,
    );
    expect(await dbClient.query("SELECT count(*) AS n FROM pragma_table_info('sync_outbox')")).toEqual([{ n: 20 }]);
    await unchanged();
  });

  it("lets a migration through that keeps the outbox whole", async () => {
    const result = await runMigrations(
      dbClient,
      extra(
        "CREATE TABLE migration_probe (x)",
        "UPDATE sync_outbox SET retry_count = retry_count + 1",
        "UPDATE sync_state SET value = '9' WHERE key = 'next_device_seq'",
      ),
    );
    expect(result).toEqual({ from: latest, to: probe, applied: ["probe"] });
  });
});

describe("a till upgraded to kept stock levels", () => {
  freshHost();

  it("fills the kept levels of an upgraded till with the view's sums and every product of every branch", async () => {
    const before = migrations.findIndex((m) => m.name === "stock-levels");
    await runMigrations(dbClient, migrations.slice(0, before));
    const statuses = ["PENDING", "SENDING", "FAILED", "ACKNOWLEDGED", "NEEDS_REVIEW"];
    await dbClient.transaction([
      {
        sql:
          "INSERT INTO store_products (id, display_name, track_inventory, minimum_stock_milli, is_active, search_text) VALUES " +
          "('milk', 'Sữa', 1, 5000, 1, 'sua'), ('tea', 'Trà', 1, 0, 1, 'tra'), ('bag', 'Túi', 0, 0, 1, 'tui'), ('old', 'Cũ', 1, 0, 0, 'cu')",
      },
      { sql: "INSERT INTO branches (id, code, name) VALUES ('b1', 'CN1', 'Một'), ('b3', 'CN3', 'Ba')" },
      {
        sql:
          "INSERT INTO stock_balances (branch_id, store_product_id, quantity_milli) VALUES " +
          "('b1', 'milk', 9000), ('b2', 'milk', 4000), ('b1', 'gone', 2000)",
      },
      ...statuses.map((status, i) => outboxEvent(`e${i}`, i + 1, status)),
      ...statuses.map((_, i) => ({
        sql: "INSERT INTO sync_pending_stock (event_id, branch_id, store_product_id, quantity_delta_milli) VALUES (?, 'b1', ?, ?)",
        params: [`e${i}`, i % 2 === 0 ? "milk" : "tea", -1000 * (i + 1)],
      })),
    ]);
    await runMigrations(dbClient, migrations);

    const drift = await dbClient.query(`
      SELECT v.branch_id, v.store_product_id FROM pos_stock v
      LEFT JOIN stock_levels l ON l.branch_id = v.branch_id AND l.store_product_id = v.store_product_id
      WHERE l.quantity_milli IS NOT v.quantity_milli`);
    expect(drift).toEqual([]);
    const levels = await dbClient.query(
      "SELECT branch_id, store_product_id, quantity_milli, listed, level_rank FROM stock_levels ORDER BY branch_id, store_product_id",
    );
    // Milk: 9 less the pending 1 (PENDING) and 3 (FAILED); the acknowledged and reviewed moves no longer count.
    expect(levels).toEqual([
      { branch_id: "b1", store_product_id: "bag", quantity_milli: 0, listed: 1, level_rank: 2 },
      { branch_id: "b1", store_product_id: "gone", quantity_milli: 2000, listed: 0, level_rank: 2 },
      { branch_id: "b1", store_product_id: "milk", quantity_milli: 5000, listed: 1, level_rank: 1 },
      { branch_id: "b1", store_product_id: "old", quantity_milli: 0, listed: 0, level_rank: 0 },
      { branch_id: "b1", store_product_id: "tea", quantity_milli: -2000, listed: 1, level_rank: 0 },
      { branch_id: "b2", store_product_id: "bag", quantity_milli: 0, listed: 1, level_rank: 2 },
      { branch_id: "b2", store_product_id: "milk", quantity_milli: 4000, listed: 1, level_rank: 1 },
      { branch_id: "b2", store_product_id: "old", quantity_milli: 0, listed: 0, level_rank: 0 },
      { branch_id: "b2", store_product_id: "tea", quantity_milli: 0, listed: 1, level_rank: 0 },
      { branch_id: "b3", store_product_id: "bag", quantity_milli: 0, listed: 1, level_rank: 2 },
      { branch_id: "b3", store_product_id: "milk", quantity_milli: 0, listed: 1, level_rank: 0 },
      { branch_id: "b3", store_product_id: "old", quantity_milli: 0, listed: 0, level_rank: 0 },
      { branch_id: "b3", store_product_id: "tea", quantity_milli: 0, listed: 1, level_rank: 0 },
    ]);
  });
});
