// The frame's view of the staff session: who is signed in, and ending it.
import { browserSaleSession, type SaleSession } from "../selling";

export interface SignedInMember {
  displayName: string;
  avatarUrl: string | null;
}

export type EndReason = "locked" | "switched";

export interface StaffSession {
  member: SignedInMember | null;
  end(reason: EndReason): void;
}

const noSession: StaffSession = { member: null, end: () => undefined };

export function useStaffSession(): StaffSession {
  return noSession;
}

/** What the sale screen needs of the session. */
export function useSaleSession(): SaleSession {
  return browserSaleSession;
}
