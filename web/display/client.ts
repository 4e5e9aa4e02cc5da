// The customer display window's commands and its one event.
import { HostCommandError, hostCommandFailure, invoke, listen, type Unlisten } from "../shell";
import { displayPayload, sanitizeDisplayState, type CustomerDisplayState } from "./state";

export class DisplayCommandError extends HostCommandError {
  override name = "DisplayCommandError";
}

export interface DisplayMonitor {
  name: string;
  width: number;
  height: number;
  primary: boolean;
}

export interface DisplayOpenReply {
  monitors: number;
  placed_on: "primary" | "secondary" | "unknown";
  monitor_name: string | null;
  width: number;
  height: number;
  already_open: boolean;
}

async function call<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return await invoke<T>(command, args);
  } catch (failure) {
    throw hostCommandFailure(failure, DisplayCommandError);
  }
}

export function displayOpen(monitor?: string | null): Promise<DisplayOpenReply> {
  return call<DisplayOpenReply>("display_open", { monitor: monitor || null });
}

export function displayClose(): Promise<boolean> {
  return call<boolean>("display_close");
}

export async function listDisplayMonitors(): Promise<DisplayMonitor[]> {
  const reply = await call<unknown>("display_monitors");
  return Array.isArray(reply) ? (reply as DisplayMonitor[]) : [];
}

export async function displayPush(state: CustomerDisplayState | string): Promise<void> {
  await call<null>("display_push", { payload: typeof state === "string" ? state : displayPayload(state) });
}

/** Each well-formed state that reaches this window; payloads that are not one are dropped. */
export function onDisplayUpdate(handler: (state: CustomerDisplayState) => void): Promise<Unlisten> {
  return listen<unknown>("display:update", (payload) => {
    const state = sanitizeDisplayState(payload);
    if (state) handler(state);
  });
}
