import type { ReactNode } from "react";
import { isNativeRuntime } from "../shell";
import { useIdleLock } from "./idleLock";
import { LoginScreen } from "./LoginScreen";
import { useSessionStore } from "./session";

export interface SessionGuardProps {
  children: ReactNode;
  /** The login screen as the frame dresses it; a plain one otherwise. */
  login?: ReactNode;
  /** Minutes without input before the screen locks. */
  idleMinutes?: number;
}

/** Lets a signed-in member through, and locks after a while without input. */
export function SessionGuard({ children, login, idleMinutes = 5 }: SessionGuardProps) {
  const signedIn = useSessionStore((s) => s.session !== null);
  useIdleLock(signedIn, idleMinutes);
  if (signedIn || !isNativeRuntime()) return <>{children}</>;
  return <>{login ?? <LoginScreen />}</>;
}
