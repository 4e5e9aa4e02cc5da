// Who is working at the till right now. Held in memory only.
import { create } from "zustand";
import { statusStore } from "./status";

export interface Session {
  memberId: string;
  displayName: string;
  roleCode: string;
  roleName: string;
  permissions: string[];
  /** An owner passes every permission test. */
  isOwner: boolean;
  avatarUrl: string | null;
  mode: "online" | "offline";
}

export type SessionEndReason = "start" | "idle" | "locked" | "switched" | "revoked";

export interface SessionState {
  session: Session | null;
  /** The member of the last session, kept after it ends. */
  lastMemberId: string | null;
  reason: SessionEndReason;
  saleInProgress: boolean;
  /** A forced end waits for the open sale. */
  endAfterSale: boolean;
  signIn(session: Session): void;
  end(reason: SessionEndReason): void;
  forceEnd(): void;
  setSaleInProgress(inProgress: boolean): void;
  updateSession(fields: Partial<Session>): void;
}

export const useSessionStore = create<SessionState>()((set, get) => ({
  session: null,
  lastMemberId: null,
  reason: "start",
  saleInProgress: false,
  endAfterSale: false,
  signIn(session) {
    set({ session, lastMemberId: session.memberId, endAfterSale: false });
    statusStore().getState().setStatus({ cashier: session.displayName });
  },
  end(reason) {
    const { session, lastMemberId } = get();
    set({
      session: null,
      lastMemberId: session?.memberId ?? lastMemberId,
      reason,
      endAfterSale: false,
      saleInProgress: false,
    });
    statusStore().getState().setStatus({ cashier: null });
  },
  forceEnd() {
    const { session, saleInProgress } = get();
    if (!session) return;
    if (saleInProgress) set({ endAfterSale: true });
    else get().end("revoked");
  },
  setSaleInProgress(inProgress) {
    const { endAfterSale } = get();
    set({ saleInProgress: inProgress });
    if (!inProgress && endAfterSale) get().end("revoked");
  },
  updateSession(fields) {
    const { session } = get();
    if (session) set({ session: { ...session, ...fields } });
  },
}));

export function hasPermission(session: Session | null, permission: string): boolean {
  return session !== null && (session.isOwner || session.permissions.includes(permission));
}
