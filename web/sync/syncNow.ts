// The sync-now action of the running provider, for pages that must send before they go on.

export interface SyncNowHolder {
  current: { syncNow(): Promise<void> } | null;
}

/** Filled while the sync provider runs, empty otherwise. */
export const syncNowRef: SyncNowHolder = { current: null };

/** Sends and fetches at once through the running provider; nothing when none runs. */
export async function syncNow(): Promise<void> {
  await syncNowRef.current?.syncNow();
}
