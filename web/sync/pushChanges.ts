import type { Db } from "../data";
import { log } from "../shell";
import { recordStatements, type ChangeStatements, type ReadAhead } from "./changes";
import { setAsideStatement } from "./setAside";

export type { ChangeRecord, ChangeStatements } from "./changes";

/**
 * The statements of a push result's change records. A result is settled once,
 * so a record that cannot be written is set aside for staff instead of holding
 * back the answer. With a shared read-ahead, its owner closes the list.
 */
export async function changeStatements(
  db: Db,
  changes: Parameters<typeof recordStatements>[1],
  shared?: ReadAhead,
): Promise<ChangeStatements> {
  const { records, skippedKnown, skippedUnknown, closing } = await recordStatements(db, changes, shared);
  const statements = records.flatMap((r) => {
    if (r.error === null) return r.statements;
    log.warn("push: a change record could not be written and was set aside", { table: r.record.table, error: r.error });
    return [setAsideStatement({ table: r.record.table, seq: r.record.seq, error: r.error, source: "push" })];
  });
  return { statements: [...statements, ...closing], skippedKnown, skippedUnknown };
}
