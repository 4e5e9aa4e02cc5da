import { create } from "zustand";
import { log } from "../shell";
import { updateCheck, updateErrorCode, updateInstall, type UpdateInfo, type UpdateProgress } from "./client";

export type UpdateStatus = "idle" | "checking" | "installing";
/** The page's own step before the native install, then the host's progress. */
export type InstallProgress = { phase: "preparing" } | UpdateProgress;

export interface UpdateState {
  status: UpdateStatus;
  /** The last successful check's answer; a failed check keeps it. */
  info: UpdateInfo | null;
  checkedAt: number | null;
  error: string | null;
  progress: InstallProgress | null;
  /** The version put off with "Later". */
  declined: string | null;
  check(): Promise<UpdateInfo | null>;
  install(prepare?: () => Promise<void>): Promise<boolean>;
  decline(): void;
}

export interface UpdateCommands {
  check: typeof updateCheck;
  install: typeof updateInstall;
  now(): number;
}

const hostCommands: UpdateCommands = { check: updateCheck, install: updateInstall, now: Date.now };

/** One update store per page; tests make their own with their commands. */
export function createUpdateStore(commands: UpdateCommands = hostCommands) {
  return create<UpdateState>()((set, get) => ({
    status: "idle",
    info: null,
    checkedAt: null,
    error: null,
    progress: null,
    declined: null,

    async check() {
      if (get().status !== "idle") return get().info;
      set({ status: "checking", error: null });
      try {
        const info = await commands.check();
        set({ info, checkedAt: commands.now(), status: "idle" });
        return info;
      } catch (failure) {
        log.warn("update check failed", { failure });
        set({ status: "idle", error: updateErrorCode(failure), checkedAt: commands.now() });
        return null;
      }
    },

    async install(prepare) {
      if (get().status === "installing") return false;
      set({ status: "installing", error: null, progress: { phase: "preparing" } });
      try {
        await prepare?.();
        await commands.install((progress) => set({ progress }));
        return true;
      } catch (failure) {
        log.error("update install failed", { failure });
        const code = updateErrorCode(failure);
        set({
          status: "idle",
          progress: null,
          error: code === "UPDATE_CHECK_FAILED" ? "UPDATE_INSTALL_FAILED" : code,
        });
        return false;
      }
    },

    decline() {
      set({ declined: get().info?.version ?? null });
    },
  }));
}

export type UpdateStore = ReturnType<typeof createUpdateStore>;

export const useUpdateStore: UpdateStore = createUpdateStore();
