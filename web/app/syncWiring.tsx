// The sync area's engine and first-download gate with what they need from the rest of the till.
import type { ReactNode } from "react";
import { FirstDownloadGate as DownloadGate, SyncProvider as SyncEngine } from "../sync";
import { useStatusStore } from "./statusStore";
import { syncDeps } from "./syncDeps";

export function SyncProvider({ children }: { children: ReactNode }) {
  return <SyncEngine {...syncDeps}>{children}</SyncEngine>;
}

export function FirstDownloadGate({ children }: { children: ReactNode }) {
  const pairingVersion = useStatusStore((s) => s.pairingVersion);
  return <DownloadGate pairingVersion={pairingVersion}>{children}</DownloadGate>;
}
