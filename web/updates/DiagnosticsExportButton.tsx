import { useState } from "react";
import { isNativeRuntime, log } from "../shell";
import { useT } from "../strings";
import { useAction } from "../ui";
import { exportDiagnostics, pageSummaryDeps } from "./diagnostics";
import "./updates.css";

export interface DiagnosticsExportButtonProps {
  /** The start-up failure, on the fatal screen. */
  fatalCode?: string;
  /** Held off while the page around it runs something the export should not meet. */
  disabled?: boolean;
  /** Told when an export starts and ends. */
  onBusyChange?(busy: boolean): void;
  /** Tells, after the folder, what to do with it. */
  withNote?: boolean;
}

function logFailure(failure: unknown) {
  log.error("diagnostics export failed", { failure });
}

/** Writes the diagnostics folder on this machine; nothing outside the native host. */
export function DiagnosticsExportButton({
  fatalCode,
  disabled = false,
  onBusyChange,
  withNote = false,
}: DiagnosticsExportButtonProps) {
  const t = useT();
  const [path, setPath] = useState<string | null>(null);
  const exporting = useAction(
    async () => {
      setPath(null);
      onBusyChange?.(true);
      try {
        setPath((await exportDiagnostics(pageSummaryDeps(), fatalCode)).path);
      } finally {
        onBusyChange?.(false);
      }
    },
    { onFailure: logFailure },
  );
  if (!isNativeRuntime()) return null;
  return (
    <div className="diagnostics-export">
      <button
        type="button"
        className="update-secondary"
        disabled={disabled || exporting.busy}
        onClick={() => void exporting.run()}
      >
        {t(exporting.busy ? "sync.exporting" : "sync.export")}
      </button>
      {path && (
        <p className="diagnostics-result" role="status">
          {t("sync.exported")} <code>{path}</code>
          {withNote && <span className="diagnostics-note">{t("sync.exportedNote")}</span>}
        </p>
      )}
      {exporting.error && (
        <p className="update-error" role="alert">
          {t("sync.exportFailed")}
        </p>
      )}
    </div>
  );
}
