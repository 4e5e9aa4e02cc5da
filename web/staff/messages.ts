// The texts the staff screens show for a failure.
import { log } from "../shell";
import type { StringKey, StringValues } from "../strings";
import { ApprovalError, LoginError } from "./signIn";
import { UnpairError } from "./unpair";

export interface Message {
  key: StringKey;
  values?: StringValues;
}

/** Whole minutes of a wait, rounded up and at least 1; `fallback` when the wait is unknown. */
export function waitMinutes(seconds: number | undefined | null, fallback: number): number {
  return typeof seconds === "number" && Number.isFinite(seconds) ? Math.max(1, Math.ceil(seconds / 60)) : fallback;
}

/** A sign-in failure on the login screen, or in the approval dialog. */
export function signInMessage(failure: unknown, where: "login" | "approval"): Message {
  if (failure instanceof ApprovalError) return { key: "approval.errors.notAllowed" };
  if (failure instanceof LoginError) {
    switch (failure.code) {
      case "WRONG_PIN":
        return { key: "login.errors.wrongPin", values: { left: failure.extra.attemptsLeft ?? 0 } };
      case "LOCKED":
        return { key: "login.errors.locked", values: { minutes: waitMinutes(failure.extra.retryAfterSec, 5) } };
      case "NEEDS_NETWORK":
        return { key: where === "login" ? "login.errors.needsNetwork" : "approval.errors.needsNetwork" };
      case "NOT_AVAILABLE":
        return { key: "login.errors.notAvailable" };
      case "PIN_FORMAT":
        return { key: "login.errors.pinFormat" };
      default:
        return { key: where === "login" ? "login.errors.failed" : "approval.errors.failed" };
    }
  }
  log.error(where === "login" ? "sign-in failed" : "approval failed", { error: failure });
  return { key: where === "login" ? "login.errors.failed" : "approval.errors.failed" };
}

export function unpairMessage(failure: unknown): Message {
  if (failure instanceof UnpairError) {
    switch (failure.code) {
      case "UNSENT_EVENTS":
        return { key: "unpair.errors.unsent", values: { count: failure.extra.unsynced ?? 0 } };
      case "OWNER_PIN_NOT_SET":
        return { key: "unpair.errors.pinNotSet" };
      case "PIN_FORMAT":
        return { key: "unpair.errors.pinFormat" };
      case "WRONG_PIN":
        return { key: "unpair.errors.wrongPin", values: { left: failure.extra.attemptsLeft ?? 0 } };
      case "LOCKED":
        return { key: "unpair.errors.locked", values: { minutes: waitMinutes(failure.extra.retryAfterSec, 5) } };
    }
  }
  log.error("unpair failed", { error: failure });
  return { key: "unpair.errors.failed" };
}
