import { useEffect, useState, type ReactNode } from "react";
import { isNativeRuntime } from "../shell";
import { startSync, type SyncProviderDeps } from "./provider";

export interface SyncProviderProps extends SyncProviderDeps {
  children?: ReactNode;
}

/** Runs the background contact with the server while mounted; renders only its children. */
export function SyncProvider({ children, ...deps }: SyncProviderProps) {
  // The loops keep the deps they started with; a new pairing remounts the provider.
  const [startDeps] = useState(deps);
  useEffect(() => (isNativeRuntime() ? startSync(startDeps) : undefined), [startDeps]);
  return children;
}
