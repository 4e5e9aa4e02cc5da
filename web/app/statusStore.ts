import { create } from "zustand";
import type { StaffStatusActions, StaffStatusFields } from "../staff";

/** The staff screens' status fields, plus what only the frame shows. */
export interface AppStatus extends StaffStatusFields {
  helpOpen: boolean;
}

export interface StatusActions extends StaffStatusActions {
  setStatus(partial: Partial<AppStatus>): void;
  setHelpOpen(open: boolean): void;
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
