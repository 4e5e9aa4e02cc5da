import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { dbClient, type Db } from "../data";
import { errorText, isNativeRuntime, log } from "../shell";
import { formatNumber, useLanguage, useT, type StringKey } from "../strings";
import { api } from "./api";
import type { CatalogApi } from "./catalogSync";
import {
  isFirstDownloadDone,
  runFirstDownload,
  toFirstDownloadError,
  type DownloadProgress,
  type FirstDownloadReason,
} from "./firstDownload";
import "./firstDownload.css";

export interface FirstDownloadGateProps {
  /** Bumped by the pairing gate after each pairing; the download state is read again. */
  pairingVersion: number;
  children: ReactNode;
  db?: Db;
  api?: CatalogApi;
}

type Phase =
  | { name: "checking" }
  | { name: "downloading"; progress: DownloadProgress | null }
  | { name: "failed"; reason: FirstDownloadReason }
  | { name: "ready" };

/** Stands before the application until this till has downloaded its store once. */
export function FirstDownloadGate(props: FirstDownloadGateProps) {
  const db = props.db ?? dbClient;
  const client = props.api ?? api;
  const native = isNativeRuntime();
  const [phase, setPhase] = useState<Phase>(native ? { name: "checking" } : { name: "ready" });
  const running = useRef(false);
  const mounted = useRef(true);

  const download = useCallback(async () => {
    if (running.current) return;
    running.current = true;
    const set = (p: Phase) => mounted.current && setPhase(p);
    set({ name: "downloading", progress: null });
    try {
      await runFirstDownload(db, client, { onProgress: (progress) => set({ name: "downloading", progress }) });
      set({ name: "ready" });
    } catch (error) {
      const failure = toFirstDownloadError(error);
      log.error("first download failed", { reason: failure.reason, error: failure.message });
      set({ name: "failed", reason: failure.reason });
    } finally {
      running.current = false;
    }
  }, [db, client]);

  useEffect(() => {
    mounted.current = true;
    if (!native) return;
    void (async () => {
      let done: boolean;
      try {
        done = await isFirstDownloadDone(db);
      } catch (error) {
        log.error("could not read the download state", { error: errorText(error) });
        if (mounted.current) setPhase({ name: "failed", reason: "data" });
        return;
      }
      if (!mounted.current) return;
      if (done) setPhase({ name: "ready" });
      else void download();
    })();
    return () => {
      mounted.current = false;
    };
  }, [native, db, download, props.pairingVersion]);

  if (phase.name === "ready") return <>{props.children}</>;
  if (phase.name === "checking") return <BusyScreen />;
  return (
    <FirstDownloadScreen
      progress={phase.name === "downloading" ? phase.progress : null}
      failure={phase.name === "failed" ? phase.reason : null}
      onRetry={() => void download()}
    />
  );
}

function BusyScreen() {
  const t = useT();
  return (
    <main className="busy-screen" aria-busy="true">
      {t("startup.checking")}
    </main>
  );
}

export interface FirstDownloadScreenProps {
  progress: DownloadProgress | null;
  failure: FirstDownloadReason | null;
  onRetry: () => void;
}

/** The progress screen of the first download, or its failure with the retry button. */
export function FirstDownloadScreen({ progress, failure, onRetry }: FirstDownloadScreenProps) {
  const t = useT();
  const language = useLanguage();
  const n = (v: number) => formatNumber(v, language);
  let body: ReactNode;
  if (failure !== null) {
    body = (
      <div className="first-download-failure" role="alert">
        <p>{t(`firstDownload.failed.${failure}`)}</p>
        <p>{t("firstDownload.failed.kept")}</p>
        <button type="button" onClick={onRetry}>
          {t("firstDownload.retry")}
        </button>
      </div>
    );
  } else {
    const catalog = progress === null || progress.phase === "catalog";
    const step = progress?.retrying
      ? t("firstDownload.retrying")
      : t(`firstDownload.step.${progress?.step ?? "catalog"}` as StringKey);
    let share: number | null;
    let count: string;
    if (catalog) {
      const total = progress?.total ?? null;
      share = total ? Math.min(100, ((progress?.done ?? 0) / total) * 100) : null;
      count = total
        ? t("firstDownload.catalogCount", { done: n(progress!.done), total: n(total) })
        : t("firstDownload.working");
    } else {
      share = (progress.tablesDone / progress.tablesTotal) * 100;
      count = t("firstDownload.tablesCount", { done: n(progress.tablesDone), total: n(progress.tablesTotal) });
    }
    body = (
      <div className="first-download-progress" aria-live="polite">
        <p className="first-download-step">{step}</p>
        <div
          className={share === null ? "first-download-bar pulsing" : "first-download-bar"}
          role="progressbar"
          aria-valuemin={0}
          aria-valuemax={100}
          {...(share === null ? {} : { "aria-valuenow": Math.round(share) })}
        >
          <span style={share === null ? undefined : { width: `${share}%` }} />
        </div>
        <p className="first-download-count">{count}</p>
      </div>
    );
  }
  return (
    <main className="first-download">
      <h1>{t("firstDownload.title")}</h1>
      <p className="first-download-intro">{t("firstDownload.intro")}</p>
      {body}
    </main>
  );
}
