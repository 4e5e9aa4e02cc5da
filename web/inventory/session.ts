// Who is signed in, as the stock pages need it.
import { isNativeRuntime } from "../shell";
import { hasPermission, useSessionStore } from "../staff";

/** Outside the native shell everything is allowed. */
export function useAllowed(permission: string): boolean {
  const session = useSessionStore((s) => s.session);
  return !isNativeRuntime() || hasPermission(session, permission);
}

export function useMember(): { memberId: string; name: string } {
  const session = useSessionStore((s) => s.session);
  return { memberId: session?.memberId ?? "", name: session?.displayName ?? "" };
}
