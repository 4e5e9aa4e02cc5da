import { useEffect, useState, type ReactNode } from "react";
import { MigrationError, migrateOnce } from "../data";
import { invoke, isNativeRuntime, log } from "../shell";
import { useT } from "../strings";
import { FatalScreen } from "./FatalScreen";
import { DiagnosticsExportButton } from "./updates";

export interface StartupStatus {
  ok: boolean;
  code: string | null;
  message: string | null;
}

export async function startupStatus(): Promise<StartupStatus | null> {
  if (!isNativeRuntime()) return null;
  return invoke<StartupStatus>("startup_status");
}

// Asked as soon as the page's script runs, so the host answers (and the schema
// is brought up to date) while React draws its first screen. The answer holds
// for the host's whole run, so every gate of this page takes it.
let early: Promise<StartupStatus | null> | undefined;

export function beginStartupChecks(): void {
  if (!isNativeRuntime()) return;
  const status = startupStatus();
  early = status;
  status.then(
    (answer) => {
      if (answer?.ok) migrateOnce().catch(() => undefined);
    },
    () => undefined,
  );
}

type Phase = { name: "checking" } | { name: "migrating" } | { name: "ready" } | { name: "failed"; code: string };

export function StartupGate({ children }: { children: ReactNode }) {
  const [phase, setPhase] = useState<Phase>(() => (isNativeRuntime() ? { name: "checking" } : { name: "ready" }));
  const t = useT();

  useEffect(() => {
    if (!isNativeRuntime()) return;
    let mounted = true;
    const fail = (code: string) => mounted && setPhase({ name: "failed", code });
    (async () => {
      try {
        const status = await (early ?? startupStatus());
        if (status && !status.ok) return fail(status.code ?? "other");
        if (mounted) setPhase({ name: "migrating" });
        await migrateOnce();
        if (mounted) setPhase({ name: "ready" });
      } catch (failure) {
        if (!mounted) return;
        const code = failure instanceof MigrationError ? failure.code : "other";
        log.error("start-up failed", { code, failure });
        fail(code);
      }
    })();
    return () => {
      mounted = false;
    };
  }, []);

  switch (phase.name) {
    case "ready":
      return <>{children}</>;
    case "failed":
      return <FatalScreen code={phase.code} actions={<DiagnosticsExportButton fatalCode={phase.code} />} />;
    default:
      return (
        <main className="busy-screen" aria-busy="true">
          {t(phase.name === "checking" ? "startup.checking" : "startup.migrating")}
        </main>
      );
  }
}
