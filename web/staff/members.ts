// The staff rows of the store as the till keeps them, and the rules read from them.
import type { Db } from "../data";
import { readSyncState, syncKeys } from "../sync";

export interface MemberRow {
  id: string;
  display_name: string;
  avatar_url: string | null;
  pin_hash: string | null;
  is_owner: number;
  status: string;
  branch_ids: string;
  offline_lease_expires_at: string | null;
  role_code: string | null;
  role_name: string | null;
  role_permissions: string | null;
}

const memberSelect =
  "SELECT m.id, m.display_name, m.avatar_url, m.pin_hash, m.is_owner, m.status, m.branch_ids, " +
  "m.offline_lease_expires_at, r.code AS role_code, r.name AS role_name, r.permissions AS role_permissions " +
  "FROM tenant_members m LEFT JOIN roles r ON r.id = m.role_id";

export async function readMember(db: Db, memberId: string): Promise<MemberRow | null> {
  const rows = await db.query<MemberRow & Record<string, unknown>>(`${memberSelect} WHERE m.id = ?`, [memberId]);
  return rows[0] ?? null;
}

const collator = new Intl.Collator("vi");

/** Active members with a PIN who may work at this till's branch, by display name. */
export async function readSignableMembers(db: Db): Promise<MemberRow[]> {
  const [rows, branchId] = await Promise.all([
    db.query<MemberRow & Record<string, unknown>>(
      `${memberSelect} WHERE m.status = 'ACTIVE' AND m.pin_hash IS NOT NULL AND m.pin_hash <> ''`,
    ),
    readSyncState(db, syncKeys.branchId),
  ]);
  return rows
    .filter((row) => worksAtBranch(row.branch_ids, branchId))
    .sort((a, b) => collator.compare(a.display_name, b.display_name));
}

/** An empty list, or one that is not a list, allows every branch; an unreadable one allows none. */
export function worksAtBranch(branchIds: string | null, branchId: string | null): boolean {
  let list: unknown;
  try {
    list = JSON.parse(branchIds ?? "");
  } catch {
    return false;
  }
  if (!Array.isArray(list) || list.length === 0) return true;
  return branchId !== null && list.includes(branchId);
}

export function leaseValid(expiresAt: string | null, now: number): boolean {
  if (!expiresAt) return false;
  const at = Date.parse(expiresAt);
  return Number.isFinite(at) && at > now;
}

export function hasPinHash(row: MemberRow): row is MemberRow & { pin_hash: string } {
  return typeof row.pin_hash === "string" && row.pin_hash !== "";
}

/** The text items of a role's permission list; none when it does not parse. */
export function rolePermissions(text: string | null): string[] {
  try {
    const list: unknown = JSON.parse(text ?? "");
    return Array.isArray(list) ? list.filter((p): p is string => typeof p === "string") : [];
  } catch {
    return [];
  }
}
