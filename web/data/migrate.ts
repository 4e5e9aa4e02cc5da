import { CodedError, errorText, log } from "../shell";
import type { Db, SqlValue, Statement } from "./client";

export interface Migration {
  version: number;
  name: string;
  statements: readonly Statement[];
}

export interface MigrationOptions {
  backup?: (label: string) => Promise<unknown>;
}

export interface MigrationResult {
  from: number;
  to: number;
  applied: string[];
}

export type MigrationErrorCode =
  | "MIGRATION_LIST"
  | "MIGRATION_FORBIDDEN"
  | "DB_TOO_NEW"
  | "BACKUP_FAILED"
  | "MIGRATION_LOST_OUTBOX"
  | "MIGRATION_CONFLICT"
  | "MIGRATION_FAILED";

export class MigrationError extends CodedError {
  override name = "MigrationError";

  constructor(code: MigrationErrorCode | (string & {}), explanation: string) {
    super(code, explanation);
  }
}

const GUARDS = {
  stale: "GUARD stale-version: another process changed the schema version",
  outbox: "GUARD lost-outbox: the migration would lose unsynced outbox rows",
  seq: "GUARD lower-seq: the migration would lower next_device_seq",
  fk: "GUARD foreign-key: the migration left a foreign key violation",
} as const;

const GUARDED = [
  "sync_outbox",
  "sync_pending_stock",
  "customer_pending_debt",
  "customer_pending_points",
  "sync_state",
  "sync_id_mappings",
  "sync_inbox",
];

// An optional `main.` (itself possibly quoted) and an opening quote may stand before a table name.
function tableName(names: readonly string[]): string {
  return `(?:["'\`[]?main["'\`\\]]?\\.)?["'\`[]?(?:${names.join("|")})\\b`;
}

const anyGuarded = tableName(GUARDED);
const deletable = tableName(GUARDED.filter((t) => t !== "sync_inbox"));

const FORBIDDEN: readonly { pattern: RegExp; reason: string }[] = [
  {
    pattern: new RegExp(`\\bDROP\\s+TABLE\\s+(?:IF\\s+EXISTS\\s+)?${anyGuarded}`, "i"),
    reason: "drops a sync table",
  },
  { pattern: new RegExp(`\\bDELETE\\s+FROM\\s+${deletable}`, "i"), reason: "deletes from a sync table" },
  {
    pattern: new RegExp(`\\bALTER\\s+TABLE\\s+${anyGuarded}["'\`\\]]?\\s+RENAME\\b`, "i"),
    reason: "renames a sync table",
  },
  { pattern: /\bDROP\s+TRIGGER\b[^;]*sync_/i, reason: "drops a trigger that protects the sync tables" },
  {
    pattern: /\bDROP\s+VIEW\b[^;]*pos_stock/i,
    reason: "drops the stock view without recreating it in the same migration",
  },
  { pattern: /\bPRAGMA\s+user_version\b/i, reason: "the runner owns user_version" },
  { pattern: /\bPRAGMA\s+foreign_keys\b/i, reason: "foreign_keys cannot change inside a transaction" },
  {
    pattern: /^\s*(?:BEGIN|COMMIT|ROLLBACK|END|VACUUM|ATTACH|DETACH)\b/i,
    reason: "transaction / file control belongs to the runner",
  },
];

/** Replaces every `--` line comment and `/* … *\/` block comment by a space. */
export function stripSqlComments(sql: string): string {
  return sql.replace(/--[^\n]*|\/\*[\s\S]*?(?:\*\/|$)/g, " ");
}

/** The reason text of the first forbidden pattern the statement matches, or null. */
export function forbiddenReason(sql: string): string | null {
  const clean = stripSqlComments(sql);
  return FORBIDDEN.find((f) => f.pattern.test(clean))?.reason ?? null;
}

function checkList(migrations: readonly Migration[]): void {
  if (migrations.length === 0) throw new MigrationError("MIGRATION_LIST", "there are no migrations");
  const names = new Set<string>();
  migrations.forEach((m, i) => {
    if (m.version !== i + 1) {
      throw new MigrationError(
        "MIGRATION_LIST",
        `versions must be 1, 2, 3 … without gaps or repeats; position ${i + 1} has version ${m.version}`,
      );
    }
    if (!m.name || names.has(m.name)) {
      throw new MigrationError("MIGRATION_LIST", `migration ${m.version} needs a unique name`);
    }
    names.add(m.name);
    if (m.statements.length === 0) {
      throw new MigrationError("MIGRATION_LIST", `migration ${m.version} is empty`);
    }
  });
  for (const m of migrations) {
    for (const s of m.statements) {
      const reason = forbiddenReason(s.sql);
      if (reason !== null) {
        const shown = stripSqlComments(s.sql).trim().slice(0, 80);
        throw new MigrationError("MIGRATION_FORBIDDEN", `migration ${m.version} (${m.name}) ${reason}: ${shown}`);
      }
    }
  }
}

async function scalar(db: Db, sql: string, params: readonly SqlValue[] = []): Promise<number> {
  const rows = await db.query(sql, params);
  const first = rows[0];
  if (!first) return 0;
  const value = Object.values(first)[0];
  return value === null || value === undefined ? 0 : Number(value);
}

async function tableExists(db: Db, name: string): Promise<boolean> {
  return (await scalar(db, "SELECT count(*) AS n FROM sqlite_master WHERE type = 'table' AND name = ?", [name])) > 0;
}

interface Snapshot {
  unsynced: number | null;
  nextSeq: number | null;
}

async function snapshot(db: Db): Promise<Snapshot> {
  const unsynced = (await tableExists(db, "sync_outbox"))
    ? await scalar(db, "SELECT count(*) AS n FROM sync_outbox WHERE status <> 'ACKNOWLEDGED'")
    : null;
  let nextSeq: number | null = null;
  if (await tableExists(db, "sync_state")) {
    // Read the way the guard compares it, so a text value cannot slip past.
    const rows = await db.query("SELECT CAST(value AS INTEGER) AS v FROM sync_state WHERE key = 'next_device_seq'");
    if (rows[0]) nextSeq = Number(rows[0]["v"]);
  }
  return { unsynced, nextSeq };
}

function guarded(m: Migration, snap: Snapshot): Statement[] {
  const list: Statement[] = [{ sql: "CREATE TEMP TABLE migration_guard (reason TEXT)" }];
  for (const [reason, message] of Object.entries(GUARDS)) {
    list.push({
      sql:
        `CREATE TEMP TRIGGER migration_guard_${reason} BEFORE INSERT ON migration_guard ` +
        `WHEN NEW.reason = '${reason}' BEGIN SELECT RAISE(ABORT, '${message}'); END`,
    });
  }
  // A guard row is inserted only when its condition holds, and its trigger then aborts.
  const guard = (reason: keyof typeof GUARDS, condition: string, params: SqlValue[] = []): Statement => ({
    sql: `INSERT INTO temp.migration_guard (reason) SELECT '${reason}' WHERE ${condition}`,
    params,
  });
  list.push(guard("stale", "(SELECT user_version FROM pragma_user_version) <> ?", [m.version - 1]));
  list.push(...m.statements.map((s) => ({ sql: s.sql, params: s.params ?? [] })));
  if (snap.unsynced !== null) {
    list.push(
      guard("outbox", "(SELECT count(*) FROM sync_outbox WHERE status <> 'ACKNOWLEDGED') < ?", [snap.unsynced]),
    );
  }
  if (snap.nextSeq !== null) {
    const stored = "(SELECT CAST(value AS INTEGER) FROM sync_state WHERE key = 'next_device_seq')";
    list.push(guard("seq", `COALESCE(${stored}, -1) < ?`, [snap.nextSeq]));
  }
  list.push(guard("fk", "EXISTS (SELECT 1 FROM pragma_foreign_key_check)"));
  list.push({ sql: "DROP TABLE temp.migration_guard" });
  list.push({ sql: `PRAGMA user_version = ${m.version}` });
  return list;
}

function classify(m: Migration, failure: unknown): MigrationError {
  const t = errorText(failure);
  log.error("migration failed and was rolled back", { version: m.version, name: m.name, failure: t });
  if (t.includes(GUARDS.outbox) || t.includes(GUARDS.seq)) {
    return new MigrationError("MIGRATION_LOST_OUTBOX", `migration ${m.version} (${m.name}) was stopped: ${t}`);
  }
  if (t.includes(GUARDS.stale)) return new MigrationError("MIGRATION_CONFLICT", `migration ${m.version}: ${t}`);
  return new MigrationError("MIGRATION_FAILED", `migration ${m.version} (${m.name}) failed and was rolled back: ${t}`);
}

/** Brings the database from its header version up to the last migration of the list. */
export async function runMigrations(
  db: Db,
  migrations: readonly Migration[],
  options: MigrationOptions = {},
): Promise<MigrationResult> {
  checkList(migrations);
  const latest = migrations[migrations.length - 1]!.version;
  const current = await scalar(db, "PRAGMA user_version");
  if (current > latest) {
    throw new MigrationError(
      "DB_TOO_NEW",
      `the database is at schema ${current} but this app only knows up to ${latest}: update the app, do not edit the database`,
    );
  }
  let reached = current;
  const applied: string[] = [];
  for (const m of migrations) {
    if (m.version <= current) continue;
    if (current > 0 && options.backup) {
      try {
        await options.backup(`migration-v${m.version}`);
      } catch (failure) {
        const text = errorText(failure);
        log.error("backup before migration failed; migration not run", { version: m.version, failure: text });
        throw new MigrationError(
          "BACKUP_FAILED",
          `could not back up the database before migration ${m.version}: ${text}`,
        );
      }
    }
    const snap = await snapshot(db);
    try {
      await db.transaction(guarded(m, snap));
    } catch (failure) {
      throw classify(m, failure);
    }
    reached = m.version;
    applied.push(m.name);
    log.info("migration applied", { version: m.version, name: m.name });
  }
  return { from: current, to: reached, applied };
}
