// Staff sign-in by PIN: the server checks it when it can be reached, the till
// checks it against the stored hash while the member's offline lease runs.
import type { Statement } from "../data";
import { CodedError, log } from "../shell";
import { ApiError, NetworkError, readSyncState, syncKeys, syncStateStatement } from "../sync";
import { staffDeps, type StaffDeps } from "./deps";
import { CodedErrorWithExtra } from "./errors";
import {
  hasPinHash,
  leaseValid,
  readMember,
  readSignableMembers,
  rolePermissions,
  worksAtBranch,
  type MemberRow,
} from "./members";
import { hasPermission, type Session } from "./session";

export type LoginErrorCode = "PIN_FORMAT" | "LOCKED" | "WRONG_PIN" | "NOT_AVAILABLE" | "NEEDS_NETWORK" | "FAILED";

export interface LoginErrorExtra {
  retryAfterSec?: number;
  attemptsLeft?: number;
}

export class LoginError extends CodedErrorWithExtra<LoginErrorCode, LoginErrorExtra> {
  override name = "LoginError";

  constructor(code: LoginErrorCode, detail: string, extra: LoginErrorExtra = {}) {
    super(code, detail, extra);
  }
}

export class ApprovalError extends CodedError<"NOT_ALLOWED"> {
  override name = "ApprovalError";

  constructor() {
    super("NOT_ALLOWED");
  }
}

export interface PinFailureRecord {
  failures: number;
  lockedUntil: string | null;
}

export interface MemberChoice {
  id: string;
  name: string;
  roleName: string;
  avatarUrl: string | null;
  needsNetwork: boolean;
}

export interface Approver {
  id: string;
  name: string;
  roleName: string;
}

const pinPattern = /^\d{6}$/;
const allowedFailures = 5;
const lockMs = 300_000;
const cleanRecord: PinFailureRecord = { failures: 0, lockedUntil: null };

const failureKey = (memberId: string) => `${syncKeys.pinFailPrefix}${memberId}`;

export function isPin(pin: string): boolean {
  return pinPattern.test(pin);
}

export async function readPinFailures(deps: StaffDeps, memberId: string): Promise<PinFailureRecord> {
  const text = await readSyncState(deps.db, failureKey(memberId));
  try {
    const value = JSON.parse(text ?? "") as Partial<Record<keyof PinFailureRecord, unknown>> | null;
    return {
      failures: typeof value?.failures === "number" && Number.isFinite(value.failures) ? value.failures : 0,
      lockedUntil: typeof value?.lockedUntil === "string" ? value.lockedUntil : null,
    };
  } catch {
    return cleanRecord;
  }
}

function failuresStatement(memberId: string, record: PinFailureRecord): Statement {
  return syncStateStatement(failureKey(memberId), JSON.stringify(record));
}

/** Seconds left of a running lock, rounded up; 0 when there is none. */
export function lockSecondsLeft(lockedUntil: string | null, now: number): number {
  const until = lockedUntil ? Date.parse(lockedUntil) : NaN;
  return Number.isFinite(until) && until > now ? Math.ceil((until - now) / 1000) : 0;
}

async function countWrongPin(deps: StaffDeps, memberId: string): Promise<never> {
  const failures = (await readPinFailures(deps, memberId)).failures + 1;
  const locked = failures >= allowedFailures;
  const record = locked
    ? { failures: 0, lockedUntil: new Date(deps.clock.now() + lockMs).toISOString() }
    : { failures, lockedUntil: null };
  await deps.db.transaction([failuresStatement(memberId, record)]);
  log.warn("wrong PIN", { failures, locked });
  if (locked) throw new LoginError("LOCKED", "too many wrong PINs", { retryAfterSec: lockMs / 1000 });
  throw new LoginError("WRONG_PIN", "wrong PIN", { attemptsLeft: allowedFailures - failures });
}

interface PinLoginReply {
  offline_lease?: { expires_at?: unknown } | null;
  member?: {
    member_id?: unknown;
    display_name?: unknown;
    role?: { code?: unknown; name?: unknown } | null;
    avatar_url?: unknown;
  } | null;
  permissions?: unknown;
  is_owner?: unknown;
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");

function sessionFromReply(memberId: string, reply: PinLoginReply | null): Session {
  const member = reply?.member;
  if (!member || member.member_id !== memberId || typeof member.display_name !== "string") {
    throw new Error("the server's sign-in answer names no member");
  }
  if (!Array.isArray(reply.permissions)) throw new Error("the server's sign-in answer has no permissions");
  return {
    memberId,
    displayName: member.display_name,
    roleCode: text(member.role?.code),
    roleName: text(member.role?.name),
    permissions: reply.permissions.filter((p): p is string => typeof p === "string"),
    isOwner: reply.is_owner === true,
    avatarUrl: typeof member.avatar_url === "string" && member.avatar_url !== "" ? member.avatar_url : null,
    mode: "online",
  };
}

async function signInOnline(deps: StaffDeps, memberId: string, pin: string): Promise<Session> {
  let reply: PinLoginReply | null;
  try {
    reply = await deps.api.post<PinLoginReply | null>("/devices/pin-login", { member_id: memberId, pin });
  } catch (error) {
    if (!(error instanceof ApiError)) throw error;
    if (error.errorKey === "device.pin-invalid") return countWrongPin(deps, memberId);
    if (error.errorKey === "device.pin-locked") {
      const seconds = error.retryAfterSec ?? lockMs / 1000;
      const lockedUntil = new Date(deps.clock.now() + seconds * 1000).toISOString();
      await deps.db.transaction([failuresStatement(memberId, { failures: 0, lockedUntil })]);
      throw new LoginError("LOCKED", "locked by the server", { retryAfterSec: seconds });
    }
    log.error("pin-login refused", { errorKey: error.errorKey, status: error.httpStatus });
    throw new LoginError("FAILED", error.errorKey);
  }
  const session = sessionFromReply(memberId, reply);
  const expiresAt = reply?.offline_lease?.expires_at;
  const statements = [failuresStatement(memberId, cleanRecord)];
  if (typeof expiresAt === "string" && Number.isFinite(Date.parse(expiresAt))) {
    statements.unshift({
      sql: "UPDATE tenant_members SET offline_lease_expires_at = ? WHERE id = ?",
      params: [expiresAt, memberId],
    });
  }
  await deps.db.transaction(statements);
  return session;
}

function sessionFromRow(row: MemberRow): Session {
  return {
    memberId: row.id,
    displayName: row.display_name,
    roleCode: row.role_code ?? "",
    roleName: row.role_name ?? "",
    permissions: rolePermissions(row.role_permissions),
    isOwner: Number(row.is_owner) === 1,
    avatarUrl: row.avatar_url || null,
    mode: "offline",
  };
}

async function signInOffline(deps: StaffDeps, memberId: string, pin: string): Promise<Session> {
  const [row, branchId] = await Promise.all([
    readMember(deps.db, memberId),
    readSyncState(deps.db, syncKeys.branchId),
  ]);
  if (!row || row.status !== "ACTIVE" || !hasPinHash(row) || !worksAtBranch(row.branch_ids, branchId)) {
    throw new LoginError("NOT_AVAILABLE", "this person cannot sign in on this machine");
  }
  if (!leaseValid(row.offline_lease_expires_at, deps.clock.now())) {
    throw new LoginError("NEEDS_NETWORK", "the offline sign-in has expired");
  }
  let matched: boolean;
  try {
    matched = (await deps.pinVerify(pin, row.pin_hash)).ok === true;
  } catch (error) {
    log.error("offline PIN check failed", { error });
    throw new LoginError("FAILED", "the stored PIN could not be read");
  }
  if (!matched) return countWrongPin(deps, memberId);
  await deps.db.transaction([failuresStatement(memberId, cleanRecord)]);
  return sessionFromRow(row);
}

/** Signs a member in; wrong PINs are counted and lock the member after the fifth. */
export async function signInMember(memberId: string, pin: string, deps: StaffDeps = staffDeps): Promise<Session> {
  if (!isPin(pin)) throw new LoginError("PIN_FORMAT", "a PIN is 6 digits");
  await deps.clock.ready();
  const { lockedUntil } = await readPinFailures(deps, memberId);
  const left = lockSecondsLeft(lockedUntil, deps.clock.now());
  if (left > 0) throw new LoginError("LOCKED", "too many wrong PINs", { retryAfterSec: left });
  if (deps.online()) {
    try {
      return await signInOnline(deps, memberId, pin);
    } catch (error) {
      if (!(error instanceof NetworkError)) throw error;
      log.info("sign-in: server not reachable, checking on this machine");
    }
  }
  return signInOffline(deps, memberId, pin);
}

interface PinMembersReply {
  platform_logo_url?: unknown;
  items?: unknown;
}

function choicesFromReply(reply: PinMembersReply | null): MemberChoice[] {
  if (!reply || !Array.isArray(reply.items)) throw new Error("the server's staff list has no items");
  return reply.items.map((item: unknown) => {
    const m = item as { member_id?: unknown; display_name?: unknown; role?: { name?: unknown }; avatar_url?: unknown };
    if (typeof m?.member_id !== "string" || typeof m.display_name !== "string") {
      throw new Error("the server's staff list has a member without id or name");
    }
    return {
      id: m.member_id,
      name: m.display_name,
      roleName: text(m.role?.name),
      avatarUrl: typeof m.avatar_url === "string" && m.avatar_url !== "" ? m.avatar_url : null,
      needsNetwork: false,
    };
  });
}

/** The people to show on the login screen: the server's list when online, else the till's own. */
export async function listMembers(deps: StaffDeps = staffDeps): Promise<MemberChoice[]> {
  await deps.clock.ready();
  if (deps.online()) {
    try {
      const reply = await deps.api.get<PinMembersReply | null>("/devices/pin-members");
      const choices = choicesFromReply(reply);
      const logo = typeof reply?.platform_logo_url === "string" ? reply.platform_logo_url : "";
      await deps.db
        .transaction([syncStateStatement(syncKeys.platformLogoUrl, logo)])
        .catch((error: unknown) => log.warn("could not keep the platform logo", { error }));
      return choices;
    } catch (error) {
      if (!(error instanceof NetworkError)) log.warn("pin-members failed; using the local list", { error });
    }
  }
  const now = deps.clock.now();
  return (await readSignableMembers(deps.db)).map((row) => ({
    id: row.id,
    name: row.display_name,
    roleName: row.role_name ?? "",
    avatarUrl: row.avatar_url || null,
    needsNetwork: !leaseValid(row.offline_lease_expires_at, now),
  }));
}

/** Members other than the cashier who may approve the permission. */
export async function listApprovers(
  permission: string,
  excludeMemberId: string | null,
  deps: StaffDeps = staffDeps,
): Promise<Approver[]> {
  return (await readSignableMembers(deps.db))
    .filter((row) => row.id !== excludeMemberId)
    .filter((row) => Number(row.is_owner) === 1 || rolePermissions(row.role_permissions).includes(permission))
    .map((row) => ({ id: row.id, name: row.display_name, roleName: row.role_name ?? "" }));
}

/** Signs the approver in as for a sign-in, keeps no session, and checks the permission. */
export async function approveAction(
  memberId: string,
  pin: string,
  permission: string,
  deps: StaffDeps = staffDeps,
): Promise<Approver> {
  const session = await signInMember(memberId, pin, deps);
  if (!hasPermission(session, permission)) throw new ApprovalError();
  return { id: session.memberId, name: session.displayName, roleName: session.roleName };
}
