import { HostCommandError, hostCommandFailure, invoke } from "../shell";

/** A positional parameter as the SQL commands bind it. */
export type SqlValue = string | number | boolean | null;

export type Row = Record<string, unknown>;

export interface Statement {
  sql: string;
  params?: readonly SqlValue[] | null;
}

export interface StatementResult {
  rows: Row[];
  changes: number;
}

/** The one database interface every business module takes as `db`. */
export interface Db {
  query<T extends Row = Row>(sql: string, params?: readonly SqlValue[]): Promise<T[]>;
  transaction(statements: readonly Statement[]): Promise<StatementResult[]>;
}

export interface BackupResult {
  path: string;
  size_bytes: number;
}

export interface DbInfo {
  path: string;
  size_bytes: number;
  wal_bytes: number;
  cipher_version: string;
  sqlite_version: string;
  page_size: number;
  page_count: number;
}

export class DbCommandError extends HostCommandError {
  override name = "DbCommandError";
}

/** What to throw for a rejected database command. */
export function toDbCommandError(reason: unknown): Error {
  return hostCommandFailure(reason, DbCommandError);
}

async function call<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return await invoke<T>(command, args);
  } catch (reason) {
    throw toDbCommandError(reason);
  }
}

export const dbClient: Db = {
  query<T extends Row = Row>(sql: string, params: readonly SqlValue[] = []): Promise<T[]> {
    return call<T[]>("db_query", { sql, params });
  },
  transaction(statements: readonly Statement[]): Promise<StatementResult[]> {
    return call<StatementResult[]>("db_transaction", {
      statements: statements.map((s) => ({ sql: s.sql, params: s.params ?? [] })),
    });
  },
};

export function dbBackup(label: string): Promise<BackupResult> {
  return call<BackupResult>("db_backup", { label });
}

export function dbInfo(): Promise<DbInfo> {
  return call<DbInfo>("db_info");
}
