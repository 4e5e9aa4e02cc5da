// The page's side of the update, start-up and diagnostics commands.
import { Channel, HostCommandError, invoke } from "../shell";

/** A refused update command: its native code, and a message of the code, ": " and the host's text. */
export class UpdateCommandError extends HostCommandError {
  override name = "UpdateCommandError";
}

/** The answer of `update_check`. */
export interface UpdateInfo {
  current: string;
  available: boolean;
  version: string | null;
  notes: string | null;
  date: string | null;
}

/** A message of `update_install`'s progress channel. */
export type UpdateProgress = { phase: "download"; downloaded: number; total: number | null } | { phase: "install" };

function updateFailure(reason: unknown): Error {
  if (reason instanceof Error) return reason;
  if (typeof reason === "object" && reason !== null && "code" in reason) {
    const message = "message" in reason && reason.message != null ? String(reason.message) : "";
    return new UpdateCommandError(String(reason.code), message);
  }
  return new Error(String(reason));
}

async function call<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return await invoke<T>(command, args);
  } catch (reason) {
    throw updateFailure(reason);
  }
}

export function updateCheck(): Promise<UpdateInfo> {
  return call<UpdateInfo>("update_check");
}

/** Resolves only when the host fails before its restart; each progress message goes to `onProgress`. */
export function updateInstall(onProgress: (progress: UpdateProgress) => void): Promise<void> {
  return call<void>("update_install", { onProgress: new Channel<UpdateProgress>(onProgress) });
}

/** The code to keep for a failure: the host's own, else a failed check. */
export function updateErrorCode(failure: unknown): string {
  return failure instanceof UpdateCommandError ? failure.code : "UPDATE_CHECK_FAILED";
}

export function autostartGet(): Promise<boolean> {
  return call<boolean>("autostart_get");
}

/** Answers the state read back after the change, not the one asked for. */
export function autostartSet(enabled: boolean): Promise<boolean> {
  return call<boolean>("autostart_set", { enabled });
}

export interface DiagnosticsExport {
  path: string;
  files: string[];
}

export function diagnosticsExport(summary: string): Promise<DiagnosticsExport> {
  return call<DiagnosticsExport>("diagnostics_export", { summary });
}
