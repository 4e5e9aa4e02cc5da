import { useCallback, useRef, useState } from "react";
import { CodedError } from "../shell";

export interface ActionOptions {
  /** Told of every failure, e.g. to log it. */
  onFailure?(failure: unknown): void;
}

export interface Action<Args extends unknown[], Result> {
  /** Runs the operation; null when it failed or another run was still going. */
  run(...args: Args): Promise<{ value: Result } | null>;
  busy: boolean;
  /** The failure's code; "OTHER" for a failure without one. */
  error: string | null;
  /** Shows a failure found before running, such as a field that does not parse. */
  fail(code: string): void;
  clearError(): void;
}

/** Runs one operation at a time for a component: a second press while one runs is ignored. */
export function useAction<Args extends unknown[], Result>(
  operation: (...args: Args) => Promise<Result>,
  options: ActionOptions = {},
): Action<Args, Result> {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const running = useRef(false);
  const { onFailure } = options;

  const run = useCallback(
    async (...args: Args) => {
      if (running.current) return null;
      running.current = true;
      setBusy(true);
      setError(null);
      try {
        return { value: await operation(...args) };
      } catch (failure) {
        onFailure?.(failure);
        setError(failure instanceof CodedError ? failure.code : "OTHER");
        return null;
      } finally {
        running.current = false;
        setBusy(false);
      }
    },
    [operation, onFailure],
  );
  const clearError = useCallback(() => setError(null), []);

  return { run, busy, error, fail: setError, clearError };
}
