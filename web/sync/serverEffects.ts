import type { Db } from "../data";
import { errorText, log } from "../shell";
import type { PullEffects } from "./pullPage";

/** What the on-screen staff session looks like to the sync code. */
export interface SyncSession {
  memberId: string;
  displayName: string;
  roleCode: string | null;
  roleName: string | null;
  isOwner: boolean;
  permissions: string[];
}

export interface SessionOps {
  current(): SyncSession | null;
  /** Ends the session, at once or after the sale in progress. */
  forceEnd(reason: string): void;
  update(session: SyncSession): void;
  revokeDevice(): void;
}

interface MemberRow extends Record<string, unknown> {
  display_name: string;
  status: string;
  is_owner: number;
  role_code: string | null;
  role_name: string | null;
  permissions: string | null;
}

function permissionsOf(stored: string | null, old: string[]): string[] {
  if (stored === null) return [];
  try {
    const list: unknown = JSON.parse(stored);
    return Array.isArray(list) ? list.filter((p): p is string => typeof p === "string") : old;
  } catch {
    return old;
  }
}

/** Carries a page's effects out on screen: a revoked device, ended or refreshed sessions. */
export async function applyServerEffects(db: Db, effects: PullEffects, ops: SessionOps): Promise<void> {
  try {
    if (effects.deviceRevoked) ops.revokeDevice();
    const session = ops.current();
    if (!session) return;
    if (effects.endSessionsOf.has(session.memberId)) {
      ops.forceEnd("member-updated");
      return;
    }
    if (!effects.rolesChanged && !effects.refreshSessionsOf.has(session.memberId)) return;
    const rows = await db.query<MemberRow>(
      "SELECT m.display_name, m.status, m.is_owner, r.code AS role_code, r.name AS role_name, r.permissions " +
        "FROM tenant_members m LEFT JOIN roles r ON r.id = m.role_id WHERE m.id = ?",
      [session.memberId],
    );
    const member = rows[0];
    if (!member || member.status !== "ACTIVE") {
      ops.forceEnd("member-inactive");
      return;
    }
    const hasRole = member.role_code !== null;
    ops.update({
      memberId: session.memberId,
      displayName: member.display_name,
      roleCode: hasRole ? member.role_code : session.roleCode,
      roleName: hasRole ? member.role_name : session.roleName,
      isOwner: Boolean(member.is_owner),
      permissions: hasRole ? permissionsOf(member.permissions, session.permissions) : [],
    });
  } catch (error) {
    log.error("could not carry out a server event on screen", { error: errorText(error) });
  }
}
