// The frame's view of the staff session: who is signed in, and ending it.
import { useMemo } from "react";
import type { SaleSession } from "../selling";
import { isNativeRuntime } from "../shell";
import { hasPermission, useSessionStore } from "../staff";

export interface SignedInMember {
  memberId: string;
  displayName: string;
  avatarUrl: string | null;
}

export type EndReason = "locked" | "switched";

export interface StaffSession {
  member: SignedInMember | null;
  end(reason: EndReason): void;
}

const end = (reason: EndReason) => useSessionStore.getState().end(reason);

export function useStaffSession(): StaffSession {
  const session = useSessionStore((s) => s.session);
  return useMemo(
    () => ({ member: session && { memberId: session.memberId, displayName: session.displayName, avatarUrl: session.avatarUrl }, end }),
    [session],
  );
}

/** What the sale screen needs of the session; outside the native shell everything is allowed. */
export function useSaleSession(): SaleSession {
  const session = useSessionStore((s) => s.session);
  return useMemo(
    () => ({
      member: { id: session?.memberId ?? "", name: session?.displayName ?? "" },
      hasPermission: (key: string) => !isNativeRuntime() || hasPermission(useSessionStore.getState().session, key),
      setSaleInProgress: (inProgress: boolean) => useSessionStore.getState().setSaleInProgress(inProgress),
    }),
    [session],
  );
}
