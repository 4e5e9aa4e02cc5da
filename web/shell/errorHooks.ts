import { log } from "./log";

/** Logs errors and rejections that escape every handler; returns the remover. */
export function installErrorHooks(target: Window = window): () => void {
  const onError = (event: Event) => {
    const e = event as ErrorEvent;
    log.error("uncaught error", { message: e.message, filename: e.filename, lineno: e.lineno });
  };
  const onRejection = (event: Event) => {
    log.error("unhandled promise rejection", { reason: (event as PromiseRejectionEvent).reason });
  };
  target.addEventListener("error", onError);
  target.addEventListener("unhandledrejection", onRejection);
  return () => {
    target.removeEventListener("error", onError);
    target.removeEventListener("unhandledrejection", onRejection);
  };
}
