import { useEffect, useState } from "react";
import { dbClient, type Db } from "../data";
import { errorText, isNativeRuntime, log } from "../shell";
import { readSyncState, syncKeys } from "../sync";

export interface StoreInfo {
  storeName: string | null;
  storeLogoUrl: string | null;
  platformLogoUrl: string | null;
}

const nothing: StoreInfo = { storeName: null, storeLogoUrl: null, platformLogoUrl: null };

/** The store's name and logos from the local database; all empty when it cannot be read. */
export async function readStoreInfo(db: Db = dbClient): Promise<StoreInfo> {
  try {
    const rows = await db.query("SELECT name, logo_url FROM store_profile ORDER BY rowid LIMIT 1");
    const row = rows[0];
    const text = (value: unknown) => (typeof value === "string" && value !== "" ? value : null);
    return {
      storeName: text(row?.name),
      storeLogoUrl: text(row?.logo_url),
      platformLogoUrl: text(await readSyncState(db, syncKeys.platformLogoUrl)),
    };
  } catch (error) {
    log.warn("could not read the store profile", { error: errorText(error) });
    return nothing;
  }
}

/** Read once when the component mounts, and only in the native runtime. */
export function useStoreInfo(): StoreInfo {
  const [info, setInfo] = useState<StoreInfo>(nothing);
  useEffect(() => {
    if (!isNativeRuntime()) return;
    let mounted = true;
    void readStoreInfo().then((read) => mounted && setInfo(read));
    return () => {
      mounted = false;
    };
  }, []);
  return info;
}
