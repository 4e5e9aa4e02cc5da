import { create } from "zustand";
import type { DeviceState, HeartbeatInfo } from "../sync";

export interface AppStatus {
  online: boolean;
  pendingEvents: number | null;
  lastSyncAt: string | null;
  cashier: string | null;
  branch: string | null;
  deviceCode: string | null;
  storeSlug: string | null;
  deviceName: string | null;
  deviceState: DeviceState;
  clockSkewMs: number | null;
  heartbeat: HeartbeatInfo | null;
  helpOpen: boolean;
  repairRequested: boolean;
  pairingVersion: number;
}

export interface StatusActions {
  setStatus(partial: Partial<AppStatus>): void;
  setHelpOpen(open: boolean): void;
  setRepairRequested(requested: boolean): void;
  bumpPairing(): void;
}

const startsOnline = () => typeof navigator === "undefined" || navigator.onLine !== false;

export function initialStatus(): AppStatus {
  return {
    online: startsOnline(),
    pendingEvents: null,
    lastSyncAt: null,
    cashier: null,
    branch: null,
    deviceCode: null,
    storeSlug: null,
    deviceName: null,
    deviceState: "ok",
    clockSkewMs: null,
    heartbeat: null,
    helpOpen: false,
    repairRequested: false,
    pairingVersion: 0,
  };
}

/** The page's status: what the status bar shows and the gates watch. Never persisted. */
export const useStatusStore = create<AppStatus & StatusActions>()((set) => ({
  ...initialStatus(),
  setStatus: (partial) => set(partial),
  setHelpOpen: (helpOpen) => set({ helpOpen }),
  setRepairRequested: (repairRequested) => set({ repairRequested }),
  bumpPairing: () => set((s) => ({ pairingVersion: s.pairingVersion + 1 })),
}));
