import { invoke, isNativeRuntime } from "./bridge";

export interface AppInfo {
  name: string;
  version: string;
  os: string;
  arch: string;
}

/** The host's identity, or null in browser mode. Failures reject. */
export async function appInfo(): Promise<AppInfo | null> {
  if (!isNativeRuntime()) return null;
  return invoke<AppInfo>("app_info");
}
