// The fields of the page's status store that pairing and sign-in read and
// write. The store itself belongs to the main window's frame, which connects
// it here at start; until then a store of these fields alone stands in.
import { useSyncExternalStore } from "react";
import { createStore } from "zustand/vanilla";
import type { DeviceState, HeartbeatInfo } from "../sync";

export interface StaffStatusFields {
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
  repairRequested: boolean;
  pairingVersion: number;
}

export interface StaffStatusActions {
  setStatus(patch: Partial<StaffStatusFields>): void;
  setRepairRequested(requested: boolean): void;
  bumpPairing(): void;
}

export type StaffStatus = StaffStatusFields & StaffStatusActions;

/** What the status store offers: a zustand store (or its bound hook) fits as it is. */
export interface StatusStore {
  getState(): StaffStatus;
  subscribe(listener: () => void): () => void;
}

function standInStore(): StatusStore {
  return createStore<StaffStatus>()((set) => ({
    online: typeof navigator === "undefined" || navigator.onLine !== false,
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
    repairRequested: false,
    pairingVersion: 0,
    setStatus: (patch) => set(patch),
    setRepairRequested: (repairRequested) => set({ repairRequested }),
    bumpPairing: () => set((s) => ({ pairingVersion: s.pairingVersion + 1 })),
  }));
}

let current: StatusStore = standInStore();

/** Makes pairing and sign-in read and write the page's status store. */
export function connectStatusStore(store: StatusStore): void {
  current = store;
}

export function statusStore(): StatusStore {
  return current;
}

/** A field of the status store; the component re-renders when it changes. */
export function useStaffStatus<T>(select: (status: StaffStatusFields) => T): T {
  const store = current;
  const read = () => select(store.getState());
  return useSyncExternalStore(store.subscribe, read, read);
}

/** The fields that describe the paired device, blank ones as null. */
export type DeviceFields = Pick<StaffStatusFields, "deviceCode" | "deviceName" | "branch" | "storeSlug">;

export const noDevice: DeviceFields = { deviceCode: null, deviceName: null, branch: null, storeSlug: null };
