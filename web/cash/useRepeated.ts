import { useEffect } from "react";

/** Runs `read` now and whenever it changes, then every `everyMs` (null: only once), while enabled. */
export function useRepeated(read: () => Promise<unknown>, everyMs: number | null, enabled = true): void {
  useEffect(() => {
    if (!enabled) return;
    void read();
    if (everyMs === null) return;
    const timer = setInterval(() => void read(), everyMs);
    return () => clearInterval(timer);
  }, [read, everyMs, enabled]);
}
