import { useEffect, useState } from "react";
import { appInfo, isNativeRuntime, log } from "../shell";
import { useLanguage, useT } from "../strings";
import { autostartGet, autostartSet } from "./client";
import { DiagnosticsExportButton } from "./DiagnosticsExportButton";
import { installUpdate, useInstallBlockers } from "./install";
import { useUpdateStore } from "./store";
import { checkTimeText, updateErrorKey } from "./text";
import "./updates.css";

function useAutostart() {
  const [enabled, setEnabled] = useState<boolean | null>(null);
  const [failed, setFailed] = useState(false);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    let live = true;
    autostartGet().then(
      (state) => live && setEnabled(state),
      () => live && setEnabled(null),
    );
    return () => {
      live = false;
    };
  }, []);
  async function change(next: boolean) {
    if (busy) return;
    setBusy(true);
    setFailed(false);
    try {
      setEnabled(await autostartSet(next));
    } catch (failure) {
      log.warn("could not change start with Windows", { failure });
      setFailed(true);
    } finally {
      setBusy(false);
    }
  }
  return { enabled, failed, busy, change };
}

/** The software and start-up section of the devices page; only inside the native host. */
export function AppSettings() {
  if (!isNativeRuntime()) return null;
  return <AppSettingsSection />;
}

function AppSettingsSection() {
  const t = useT();
  const language = useLanguage();
  const [version, setVersion] = useState<string | null>(null);
  const { status, info, checkedAt, error, check } = useUpdateStore();
  const available = info?.available === true;
  const blockers = useInstallBlockers(available);
  const autostart = useAutostart();

  useEffect(() => {
    let live = true;
    appInfo().then(
      (app) => live && setVersion(app?.version ?? null),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);

  return (
    <section className="app-settings" aria-labelledby="app-settings-title">
      <h2 id="app-settings-title">{t("update.settings.title")}</h2>
      <p className="app-settings-version">{t("update.settings.version", { version: version ?? "…" })}</p>
      <div className="app-settings-actions">
        <button type="button" className="update-secondary" disabled={status !== "idle"} onClick={() => void check()}>
          {t(status === "checking" ? "update.checking" : "update.checkNow")}
        </button>
        {available && (
          <button
            type="button"
            className="update-primary"
            disabled={blockers === null || blockers.length > 0 || status === "installing"}
            onClick={() => void installUpdate()}
          >
            {t("update.installVersion", { version: info?.version ?? "" })}
          </button>
        )}
      </div>
      {checkedAt !== null && !available && !error && (
        <p className="update-note">{t("update.upToDate", { time: checkTimeText(checkedAt, language) })}</p>
      )}
      {available && blockers?.includes("SALE_OPEN") && <p className="update-wait">{t("update.waitSale")}</p>}
      {available && blockers?.includes("UNSENT") && <p className="update-wait">{t("update.waitUnsent")}</p>}
      {error && (
        <p className="update-error" role="alert">
          {t(updateErrorKey(error))}
        </p>
      )}
      <p className="update-hint">{t("update.settings.hint")}</p>
      <label className="app-settings-autostart">
        <input
          type="checkbox"
          checked={autostart.enabled === true}
          disabled={autostart.enabled === null || autostart.busy}
          onChange={(event) => void autostart.change(event.currentTarget.checked)}
        />
        <span>
          <strong>{t("update.autostart.label")}</strong>
          <span className="update-hint">{t("update.autostart.hint")}</span>
        </span>
      </label>
      {autostart.failed && (
        <p className="update-error" role="alert">
          {t("update.autostart.failed")}
        </p>
      )}
      <DiagnosticsExportButton />
    </section>
  );
}
