// The shift sheet: one shift read back from the database, with the server's official figure once it is known.
import type { Db } from "../data";
import { blocksToBytes, loadPrinterConfig, PrintCommandError, printWhenReady, type ReceiptBlock } from "../devices";
import { defaultTimeZone, formatAmount, formatReceiptDateTime, type t as translate } from "../strings";
import { readSyncState, syncKeys } from "../sync";
import { type CashMove, cashDenominations, listCashMoves, shiftSummary, type ShiftSummary } from "./shifts";

export interface DenominationCount {
  denomination: number;
  quantity: number;
}

export interface ShiftReport {
  sessionId: string;
  status: "OPEN" | "CLOSED";
  openedAt: string;
  closedAt: string | null;
  openedByName: string | null;
  closedByName: string | null;
  summary: ShiftSummary;
  moves: CashMove[];
  counted: number | null;
  counts: DenominationCount[];
  note: string | null;
  machineExpected: number | null;
  serverExpected: number | null;
  /** The not-confirmed line shows: the server's figure has not come. */
  waitingForServer: boolean;
  /** The closing event still waits for the server's answer, so asking for a sync can bring the figure. */
  answerDue: boolean;
  /** The close was answered without the server's figure: a later pull brings it. */
  figureDue: boolean;
  expected: number | null;
  difference: number | null;
  mismatch: boolean;
}

type ShiftRow = {
  id: string;
  status: "OPEN" | "CLOSED";
  opened_at: string;
  closed_at: string | null;
  opened_by: string | null;
  closed_by_name: string | null;
  closing_cash_counted: number | null;
  closing_cash_expected: number | null;
  closing_counts: string | null;
  closing_note: string | null;
};

type CloseEventRow = { status: string; payload: string; result: string | null };

function readCounts(text: string | null): DenominationCount[] {
  if (!text) return [];
  try {
    const value: unknown = JSON.parse(text);
    if (typeof value !== "object" || value === null || Array.isArray(value)) return [];
    const counts = value as Record<string, unknown>;
    return cashDenominations.flatMap((denomination) => {
      const quantity = counts[String(denomination)];
      return typeof quantity === "number" && Number.isInteger(quantity) && quantity > 0
        ? [{ denomination, quantity }]
        : [];
    });
  } catch {
    return [];
  }
}

function parseJson(text: string | null): unknown {
  try {
    return text ? JSON.parse(text) : null;
  } catch {
    return null;
  }
}

/** Whether the server's answer to the close carried its own figure for this shift. */
function answerCarriesFigure(result: string | null, shiftId: string): boolean {
  const changes = (parseJson(result) as { changes?: unknown } | null)?.changes;
  if (!Array.isArray(changes)) return false;
  return changes.some((change: { table?: unknown; key?: { id?: unknown }; data?: Record<string, unknown> }) => {
    if (change?.table !== "cash_sessions") return false;
    const id = change.key?.id ?? change.data?.id;
    return id === shiftId && change.data != null && change.data.closing_cash_expected != null;
  });
}

async function serverWroteFigure(db: Db, shiftId: string): Promise<boolean> {
  return (await readSyncState(db, `${syncKeys.serverCashExpectedPrefix}${shiftId}`)) !== null;
}

export async function shiftReport(db: Db, shiftId: string): Promise<ShiftReport | null> {
  const [row] = await db.query<ShiftRow>(
    `SELECT s.id, s.status, s.opened_at, s.closed_at, m.display_name AS opened_by, s.closed_by_name,
       s.closing_cash_counted, s.closing_cash_expected, s.closing_counts, s.closing_note
     FROM cash_sessions s LEFT JOIN tenant_members m ON m.id = s.member_id
     WHERE s.id = ?`,
    [shiftId],
  );
  if (!row) return null;
  const summary = await shiftSummary(db, shiftId);
  if (!summary) return null;
  const moves = await listCashMoves(db, shiftId);
  const column = row.closing_cash_expected === null ? null : Number(row.closing_cash_expected);

  let machineExpected: number | null = null;
  let serverExpected: number | null = null;
  let waitingForServer = false;
  let answerDue = false;
  let figureDue = false;
  if (row.status === "CLOSED") {
    const [event] = await db.query<CloseEventRow>(
      `SELECT status, payload, result FROM sync_outbox
       WHERE event_type = 'CASH_SESSION_CLOSED' AND entity_id = ?
       ORDER BY device_seq DESC LIMIT 1`,
      [shiftId],
    );
    if (event) {
      const sent = Number(
        (parseJson(event.payload) as { closing_cash_expected?: unknown } | null)?.closing_cash_expected,
      );
      machineExpected = Number.isFinite(sent) ? Math.round(sent) : column;
      const answered = event.status === "ACKNOWLEDGED" || event.status === "NEEDS_REVIEW";
      // Only a server record of the shift's figure confirms it, from the answer or from a pull;
      // the column alone may still be ours.
      const fromServer = await serverWroteFigure(db, shiftId);
      if (fromServer || (answered && answerCarriesFigure(event.result, shiftId))) serverExpected = column;
      else waitingForServer = event.status !== "FAILED";
      answerDue = event.status === "PENDING" || event.status === "SENDING";
      figureDue = answered && serverExpected === null;
    } else {
      // Closed elsewhere, or pulled from the server: the stored figure is the server's.
      serverExpected = column;
    }
  }
  const expected = row.status === "CLOSED" ? (serverExpected ?? machineExpected) : summary.expectedCash;
  const counted = row.closing_cash_counted === null ? null : Number(row.closing_cash_counted);
  return {
    sessionId: row.id,
    status: row.status,
    openedAt: row.opened_at,
    closedAt: row.closed_at,
    openedByName: row.opened_by,
    closedByName: row.closed_by_name,
    summary,
    moves,
    counted,
    counts: readCounts(row.closing_counts),
    note: row.closing_note,
    machineExpected,
    serverExpected,
    waitingForServer,
    answerDue,
    figureDue,
    expected,
    difference: counted !== null && expected !== null ? counted - expected : null,
    mismatch: machineExpected !== null && serverExpected !== null && machineExpected !== serverExpected,
  };
}

/** The newest closed shift of this till's records. */
export async function lastClosedShiftId(db: Db): Promise<string | null> {
  const rows = await db.query<{ id: string }>(
    "SELECT id FROM cash_sessions WHERE status = 'CLOSED' ORDER BY closed_at DESC, opened_at DESC LIMIT 1",
  );
  return rows[0]?.id ?? null;
}

export interface SheetStore {
  storeName: string;
  address: string | null;
  phone: string | null;
  timeZone: string;
}

type Lookup = typeof translate;

const signed = (amount: number) => (amount > 0 ? `+${formatAmount(amount)}` : formatAmount(amount));

export function shiftSheetBlocks(report: ShiftReport, store: SheetStore, t: Lookup): ReceiptBlock[] {
  const time = (at: string) => formatReceiptDateTime(store.timeZone, at);
  const small = (left: string, right: string): ReceiptBlock => ({ kind: "pair", left, right, size: "small" });
  const pair = (left: string, right: string): ReceiptBlock => ({ kind: "pair", left, right });
  const { summary } = report;
  const closed = report.status === "CLOSED";

  const blocks: ReceiptBlock[] = [{ kind: "center", text: store.storeName, bold: true, size: "large" }];
  if (store.address) blocks.push({ kind: "center", text: store.address, size: "small" });
  if (store.phone) blocks.push({ kind: "center", text: `${t("cash.report.phone")}: ${store.phone}`, size: "small" });
  blocks.push(
    { kind: "gap" },
    { kind: "center", text: t(closed ? "cash.report.title" : "cash.report.titleInterim"), bold: true, size: "large" },
    pair(t("cash.report.openedAt"), time(report.openedAt)),
    pair(t("cash.report.openedBy"), report.openedByName ?? "—"),
  );
  if (closed) {
    blocks.push(
      pair(t("cash.report.closedAt"), report.closedAt ? time(report.closedAt) : "—"),
      pair(t("cash.report.closedBy"), report.closedByName ?? "—"),
    );
  }

  blocks.push(
    { kind: "rule" },
    pair(t("cash.summary.opening"), formatAmount(summary.openingCash)),
    pair(t("cash.summary.salesCash", { count: summary.orderCount }), formatAmount(summary.salesCash)),
  );
  if (summary.debtCash !== 0) blocks.push(pair(t("cash.summary.debtCash"), formatAmount(summary.debtCash)));
  if (summary.refundCash !== 0) blocks.push(pair(t("cash.summary.refundCash"), formatAmount(-summary.refundCash)));
  if (summary.cashIn !== 0) blocks.push(pair(t("cash.summary.cashIn"), formatAmount(summary.cashIn)));
  if (summary.cashOut !== 0) blocks.push(pair(t("cash.summary.cashOut"), formatAmount(-summary.cashOut)));

  blocks.push({ kind: "rule" });
  if (report.expected !== null) {
    const label = report.serverExpected === null ? "cash.report.expectedMachine" : "cash.report.expectedServer";
    blocks.push({ kind: "pair", left: t(label), right: formatAmount(report.expected), bold: true });
    if (report.mismatch && report.machineExpected !== null) {
      blocks.push(small(t("cash.report.machineFigure"), formatAmount(report.machineExpected)));
    }
  }
  if (report.counted !== null) {
    blocks.push({ kind: "pair", left: t("cash.report.counted"), right: formatAmount(report.counted), bold: true });
    for (const { denomination, quantity } of report.counts) {
      blocks.push(small(`  ${formatAmount(denomination)} × ${quantity}`, formatAmount(denomination * quantity)));
    }
  }
  if (report.difference !== null) {
    blocks.push({
      kind: "pair",
      left: t("cash.report.difference"),
      right: signed(report.difference),
      bold: true,
      size: "large",
    });
  }
  if (report.waitingForServer) blocks.push({ kind: "center", text: t("cash.report.notConfirmed"), size: "small" });

  blocks.push({ kind: "rule" }, small(t("cash.summary.bankTransfer"), formatAmount(summary.bankTransfer)));
  if (summary.otherMethods !== 0) blocks.push(small(t("cash.summary.other"), formatAmount(summary.otherMethods)));

  if (report.moves.length > 0) {
    blocks.push({ kind: "rule" }, { kind: "center", text: t("cash.moves.title"), bold: true, size: "small" });
    for (const move of report.moves) {
      blocks.push(small(move.reason, `${move.type === "CASH_IN" ? "+" : "-"}${formatAmount(move.amount)}`));
    }
  }
  if (report.note) {
    blocks.push({ kind: "rule" }, { kind: "center", text: `${t("cash.report.note")}: ${report.note}`, size: "small" });
  }
  return blocks;
}

export type SheetPrintResult =
  { status: "PRINTED" } | { status: "NO_PRINTER" } | { status: "FAILED"; code: string; message: string };

/** The store's name, address, phone and time zone as printed documents show them. */
export async function readSheetStore(db: Db): Promise<SheetStore> {
  const [profile] = await db.query<{ name: string; address: string | null; contact_phone: string | null }>(
    "SELECT name, address, contact_phone FROM store_profile ORDER BY rowid LIMIT 1",
  );
  return {
    storeName: profile?.name ?? "",
    address: profile?.address || null,
    phone: profile?.contact_phone || null,
    timeZone: await readStoreTimeZone(db),
  };
}

export async function readStoreTimeZone(db: Db): Promise<string> {
  const [settings] = await db.query<{ timezone: string | null }>("SELECT timezone FROM tenant_settings LIMIT 1");
  return settings?.timezone || defaultTimeZone;
}

/** Prints the sheet in the given language's texts; never throws. */
export async function printShiftSheet(db: Db, shiftId: string, t: Lookup): Promise<SheetPrintResult> {
  try {
    const config = await loadPrinterConfig(db);
    if (!config) return { status: "NO_PRINTER" };
    const report = await shiftReport(db, shiftId);
    if (!report) return { status: "FAILED", code: "NO_SHIFT", message: "the shift is not on this machine" };
    const bytes = blocksToBytes(shiftSheetBlocks(report, await readSheetStore(db), t), config);
    await printWhenReady(config.target, bytes);
    return { status: "PRINTED" };
  } catch (failure) {
    return {
      status: "FAILED",
      code: failure instanceof PrintCommandError ? failure.code : "PRINT_FAILED",
      message: failure instanceof Error ? failure.message : String(failure),
    };
  }
}

/** The display name of the member who opened the shift, when this till knows them. */
export async function shiftOpenerName(db: Db, shiftId: string): Promise<string | null> {
  const rows = await db.query<{ name: string | null }>(
    "SELECT m.display_name AS name FROM cash_sessions s JOIN tenant_members m ON m.id = s.member_id WHERE s.id = ?",
    [shiftId],
  );
  return rows[0]?.name ?? null;
}
