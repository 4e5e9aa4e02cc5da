// The sync area's screens with what they need from the rest of the till.
import type { ReactNode } from "react";
import { FirstDownloadGate as DownloadGate, SyncProvider as SyncEngine } from "../sync";
import { useStatusStore } from "./statusStore";
import { SyncPage as SyncStatusPage, type SyncPageProps } from "./sync/SyncPage";
import { syncDeps } from "./syncDeps";

export function SyncProvider({ children }: { children: ReactNode }) {
  return <SyncEngine {...syncDeps}>{children}</SyncEngine>;
}

export function FirstDownloadGate({ children }: { children: ReactNode }) {
  const pairingVersion = useStatusStore((s) => s.pairingVersion);
  return <DownloadGate pairingVersion={pairingVersion}>{children}</DownloadGate>;
}

export function SyncPage(props: SyncPageProps) {
  return <SyncStatusPage {...props} />;
}
