// What the sync provider borrows from the staff, selling and device screens.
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
import type { PrintJobPrinter, PrintJobReceipts, SyncProviderDeps, SyncSession } from "../sync";
import { useStatusStore } from "./statusStore";

const session = () => useSessionStore.getState();

/** Website receipts go out as the till's own receipts do, never opening the drawer. */
export const receiptPrinter: PrintJobPrinter<PrinterConfig> = {
  loadConfig: loadPrinterConfig,
  async print(config, receipt) {
    await printWhenReady(config.target, receiptBytes(receipt, config, { openDrawer: false }));
  },
  failureKey: (error) => (error instanceof PrintCommandError ? printErrorKey(error.code) : null),
};

export const printJobReceipts: PrintJobReceipts = {
  formatDateTime: formatReceiptDateTime,
  parseTemplate: parseReceiptTemplate,
};

export const syncDeps: SyncProviderDeps = {
  session: {
    current: () => session().session,
    forceEnd: () => session().forceEnd(),
    update: (next: SyncSession) =>
      session().updateSession({ ...next, roleCode: next.roleCode ?? "", roleName: next.roleName ?? "" }),
    actorMemberId: () => session().session?.memberId ?? session().lastMemberId,
  },
  receipts: printJobReceipts,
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
