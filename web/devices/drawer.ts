// Opening the cash drawer through the receipt printer, and its log.
import type { Db } from "../data";
import { CodedError } from "../shell";
import { newId } from "../sync";
import { drawerPulse, escInit } from "./escpos";
import { PrintCommandError, printRaw } from "./printClient";
import { drawerPinOf, loadPrinterConfig, type PrinterConfig } from "./printerConfig";

/** What the drawer needs to know of the signed-in member. */
export interface DrawerSession {
  memberId: string;
  displayName: string;
  isOwner: boolean;
  permissions: readonly string[];
}

export type DrawerSource = "MANUAL" | "TEST" | "REFUND";
export type DrawerErrorCode = "NOT_ALLOWED" | "NO_PRINTER" | "FAILED";

export class DrawerError extends CodedError<DrawerErrorCode> {
  override readonly name = "DrawerError";
  readonly printCode: string | undefined;

  constructor(code: DrawerErrorCode, detail?: string, printCode?: string) {
    super(code, detail);
    this.printCode = printCode;
    if (printCode) this.message = `${code}/${printCode}${detail ? `: ${detail}` : ""}`;
  }
}

export function canOpenDrawer(session: DrawerSession | null | undefined): boolean {
  if (!session) return false;
  return (
    session.isOwner ||
    session.permissions.includes("cash.drawer.open") ||
    session.permissions.includes("cash.session.manage")
  );
}

export function drawerKickBytes(config: PrinterConfig): number[] {
  return [...escInit(), ...drawerPulse(drawerPinOf(config))];
}

export interface OpenDrawerInput {
  source: DrawerSource;
  session: DrawerSession | null;
  approver?: { id: string; name: string } | null;
  config?: PrinterConfig | null;
  reason?: string | null;
  now?: Date;
}

export async function openCashDrawer(db: Db, input: OpenDrawerInput): Promise<void> {
  const { source, session, approver } = input;
  if (source === "MANUAL" && !canOpenDrawer(session) && !approver) throw new DrawerError("NOT_ALLOWED");
  const config = input.config ?? (await loadPrinterConfig(db));
  if (!config) throw new DrawerError("NO_PRINTER");
  const reason =
    Array.from((input.reason ?? "").trim())
      .slice(0, 200)
      .join("") || null;

  let failure: DrawerError | null = null;
  try {
    await printRaw(config.target, drawerKickBytes(config));
  } catch (error) {
    const printCode = error instanceof PrintCommandError ? error.code : "PRINT_ERROR";
    failure = new DrawerError("FAILED", error instanceof Error ? error.message : String(error), printCode);
  }
  await db.transaction([
    {
      sql: `INSERT INTO drawer_opens (id, member_id, member_name, reason, source, ok, error, opened_at,
              approved_by_member_id, approved_by_name) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`,
      params: [
        newId(),
        session?.memberId ?? null,
        session?.displayName ?? null,
        reason,
        source,
        failure ? 0 : 1,
        failure ? (failure.printCode ?? "FAILED") : null,
        (input.now ?? new Date()).toISOString(),
        approver?.id ?? null,
        approver?.name ?? null,
      ],
    },
  ]);
  if (failure) throw failure;
}

export interface DrawerOpening {
  id: string;
  memberName: string | null;
  reason: string | null;
  source: DrawerSource;
  ok: boolean;
  error: string | null;
  openedAt: string;
}

export async function listDrawerOpens(db: Db, limit = 20): Promise<DrawerOpening[]> {
  const rows = await db.query<{
    id: string;
    member_name: string | null;
    reason: string | null;
    source: DrawerSource;
    ok: number;
    error: string | null;
    opened_at: string;
  }>(
    "SELECT id, member_name, reason, source, ok, error, opened_at FROM drawer_opens ORDER BY opened_at DESC, rowid DESC LIMIT ?",
    [limit],
  );
  return rows.map((r) => ({
    id: r.id,
    memberName: r.member_name,
    reason: r.reason,
    source: r.source,
    ok: r.ok === 1,
    error: r.error,
    openedAt: r.opened_at,
  }));
}
