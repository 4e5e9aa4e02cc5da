import type { Statement } from "./client";

/**
 * Run right after an update that must change exactly one row: when it changed none (the
 * document's status had already moved), this insert breaks sync_state's NOT NULL rule and the
 * whole transaction rolls back. The key is never stored.
 */
export function guardStatement(operation: string): Statement {
  return {
    sql: "INSERT INTO sync_state (key, value) SELECT ?, NULL WHERE changes() = 0",
    params: [`${operation}_guard`],
  };
}

/** True when a failed transaction was rolled back by a guard statement. */
export function isGuardFailure(reason: unknown): boolean {
  return reason instanceof Error && reason.message.includes("sync_state.value");
}
