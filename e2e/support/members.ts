// A signed-in cashier with no permissions, for tests that only care who is signed in.
import type { Session } from "../../web/staff";

export const cashierSession = (memberId: string, displayName: string): Session => ({
  memberId,
  displayName,
  roleCode: "cashier",
  roleName: "Thu ngân",
  permissions: [],
  isOwner: false,
  avatarUrl: null,
  mode: "offline",
});
