// This till's customer display setting, kept in the sync_state register.
import type { Db } from "../data";
import { readSyncState, syncKeys, syncStateStatement } from "../sync";

export interface CustomerDisplayConfig {
  enabled: boolean;
  /** A monitor name from the host's list; empty for the automatic choice. */
  monitor: string;
}

export const defaultCustomerDisplayConfig: Readonly<CustomerDisplayConfig> = Object.freeze({
  enabled: false,
  monitor: "",
});

export function parseCustomerDisplayConfig(text: string | null): CustomerDisplayConfig {
  if (!text) return { ...defaultCustomerDisplayConfig };
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return { ...defaultCustomerDisplayConfig };
  }
  const v = (typeof value === "object" && value !== null ? value : {}) as Record<string, unknown>;
  return { enabled: v.enabled === true, monitor: typeof v.monitor === "string" ? v.monitor : "" };
}

export async function loadCustomerDisplayConfig(db: Db): Promise<CustomerDisplayConfig> {
  return parseCustomerDisplayConfig(await readSyncState(db, syncKeys.customerDisplayConfig));
}

export async function saveCustomerDisplayConfig(db: Db, config: CustomerDisplayConfig): Promise<void> {
  const stored: CustomerDisplayConfig = { enabled: config.enabled, monitor: config.monitor };
  await db.transaction([syncStateStatement(syncKeys.customerDisplayConfig, JSON.stringify(stored))]);
}

export const sameCustomerDisplayConfig = (a: CustomerDisplayConfig, b: CustomerDisplayConfig): boolean =>
  a.enabled === b.enabled && a.monitor === b.monitor;
