import { useEffect } from "react";
import { useSessionStore } from "./session";

const inputEvents = ["pointerdown", "keydown", "wheel"] as const;

/** Ends the session after `minutes` without input, even in the middle of a sale. */
export function useIdleLock(active: boolean, minutes = 5): void {
  useEffect(() => {
    if (!active || !(minutes > 0)) return;
    const ms = minutes * 60_000;
    const lock = () => useSessionStore.getState().end("idle");
    let timer = setTimeout(lock, ms);
    const restart = () => {
      clearTimeout(timer);
      timer = setTimeout(lock, ms);
    };
    for (const name of inputEvents) window.addEventListener(name, restart, { passive: true });
    return () => {
      clearTimeout(timer);
      for (const name of inputEvents) window.removeEventListener(name, restart);
    };
  }, [active, minutes]);
}
