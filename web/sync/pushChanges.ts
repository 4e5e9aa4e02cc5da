import type { Db, Statement } from "../data";
import { log } from "../shell";
import { recordStatements, type ChangeRecord, type ReadAhead } from "./changes";
import { setAsideStatement } from "./setAside";

export type { ChangeRecord } from "./changes";

export interface ResultChanges {
  /** The statements of each record that could be built, in the order they run. */
  records: { record: ChangeRecord; statements: Statement[] }[];
  /** What keeps the records that could not be built for staff. */
  aside: Statement[];
  /** What must follow the records (none with a shared read-ahead). */
  closing: Statement[];
  skippedKnown: string[];
  skippedUnknown: string[];
}

/** The set-aside entry of a push result's change record that could not be written. */
export function pushSetAside(record: ChangeRecord, error: string): Statement {
  log.warn("push: a change record could not be written and was set aside", { table: record.table, error });
  return setAsideStatement({ table: record.table, seq: record.seq, error, source: "push" });
}

/**
 * The statements of a push result's change records. A result is settled once,
 * so a record that cannot be written is set aside for staff instead of holding
 * back the answer. With a shared read-ahead, its owner closes the list.
 */
export async function changeStatements(
  db: Db,
  changes: Parameters<typeof recordStatements>[1],
  shared?: ReadAhead,
): Promise<ResultChanges> {
  const { records, skippedKnown, skippedUnknown, closing } = await recordStatements(db, changes, shared);
  const built: ResultChanges["records"] = [];
  const aside: Statement[] = [];
  for (const r of records) {
    if (r.error === null) built.push({ record: r.record, statements: r.statements });
    else aside.push(pushSetAside(r.record, r.error));
  }
  return { records: built, aside, closing, skippedKnown, skippedUnknown };
}
