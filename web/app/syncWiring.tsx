// The sync area's screens with what they need from the staff, selling and device screens.
import type { ReactNode } from "react";
import {
  loadPrinterConfig,
  loadPrinterLastCheck,
  PrintCommandError,
  printErrorKey,
  printerStatus,
  printWhenReady,
  savePrinterLastCheck,
  type PrinterConfig,
  type PrinterState,
} from "../devices";
import { formatReceiptDateTime, parseReceiptTemplate, receiptBytes } from "../selling";
import { useSessionStore } from "../staff";
import {
  FirstDownloadGate as DownloadGate,
  SyncProvider as SyncEngine,
  type PrintJobPrinter,
  type SyncProviderDeps,
  type SyncSession,
} from "../sync";
import { useStatusStore } from "./statusStore";
import { SyncPage as SyncStatusPage } from "./sync/SyncPage";

const session = () => useSessionStore.getState();

const receiptPrinter: PrintJobPrinter<PrinterConfig> = {
  loadConfig: loadPrinterConfig,
  async print(config, receipt) {
    await printWhenReady(config.target, receiptBytes(receipt, config, { openDrawer: false }));
  },
  failureKey: (error) => (error instanceof PrintCommandError ? printErrorKey(error.code) : null),
};

const syncDeps: SyncProviderDeps = {
  session: {
    current: () => session().session,
    forceEnd: () => session().forceEnd(),
    update: (next: SyncSession) =>
      session().updateSession({ ...next, roleCode: next.roleCode ?? "", roleName: next.roleName ?? "" }),
    actorMemberId: () => session().session?.memberId ?? session().lastMemberId,
  },
  receipts: { formatDateTime: formatReceiptDateTime, parseTemplate: parseReceiptTemplate },
  printer: receiptPrinter as PrintJobPrinter,
  hardware: {
    hardware: {
      loadPrinterConfig,
      loadLastCheck: loadPrinterLastCheck,
      saveLastCheck: (db, state, time) => savePrinterLastCheck(db, state as PrinterState, time),
    },
    probe: printerStatus,
  },
  setStatus: (patch) => useStatusStore.getState().setStatus(patch),
};

export function SyncProvider({ children }: { children: ReactNode }) {
  return <SyncEngine {...syncDeps}>{children}</SyncEngine>;
}

export function FirstDownloadGate({ children }: { children: ReactNode }) {
  const pairingVersion = useStatusStore((s) => s.pairingVersion);
  return <DownloadGate pairingVersion={pairingVersion}>{children}</DownloadGate>;
}

export function SyncPage() {
  return <SyncStatusPage />;
}
