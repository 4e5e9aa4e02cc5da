// The sync page: what is still on this machine only, what the server said about it,
// the records the till could not take, and the website's print jobs.
import { useCallback, useEffect, useState, useSyncExternalStore, type ReactNode } from "react";
import { dbClient, type Db } from "../../data";
import { errorText, log } from "../../shell";
import { dateTimeFormat, formatNumber, localeOf, useLanguage, useT, type StringKey } from "../../strings";
import { Dialog } from "../../ui";
import { useStatusStore } from "../statusStore";
import { AdvicePanel, EntryList, Explanation, StatusCards } from "./ReviewPanels";
import {
  adviceLines,
  countHeldEvents,
  hideEntries,
  hideGroup,
  listEntries,
  type OutboxStats,
  outboxStats,
  type OutboxStatus,
  listSetAside,
  readSetAsideDropped,
  type PullStuck,
  reachability,
  readPullStuck,
  type RecentPrintJob,
  recentPrintJobs,
  type ReviewEntry,
  type SetAsideLine,
  syncNow,
} from "../../sync";
import "./sync.css";

export interface ExportSlotProps {
  /** True while Sync now runs: the export waits. */
  disabled: boolean;
  /** Told when the export starts and ends, so Sync now waits for it. */
  onBusyChange(busy: boolean): void;
  /** The page tells what to do with the exported folder. */
  withNote: true;
}

export interface SyncPageProps {
  /** The diagnostics export button, placed by the frame. */
  exportButton?: (props: ExportSlotProps) => ReactNode;
  db?: Db;
  refreshMs?: number;
}

interface PageData {
  stats: OutboxStats;
  entries: ReviewEntry[];
  jobs: RecentPrintJob[];
  setAside: SetAsideLine[];
  setAsideDropped: number;
  pullStuck: PullStuck | null;
  pushHeld: number;
  /** When these were read. */
  readAt: number;
}

const useOnline = () =>
  useSyncExternalStore(
    (change) => reachability.subscribe(change),
    () => reachability.online,
  );

function useTimeText(): (iso: string | null) => string | null {
  const language = useLanguage();
  return useCallback(
    (iso) => {
      if (!iso) return null;
      const when = new Date(iso);
      if (Number.isNaN(when.getTime())) return null;
      return dateTimeFormat(localeOf(language), { dateStyle: "short", timeStyle: "medium" }).format(when);
    },
    [language],
  );
}

const jobTone: Record<RecentPrintJob["status"], string> = {
  DONE: "green",
  FAILED: "red",
  CANCELLED: "grey",
  PENDING: "amber",
};

export function SyncPage({ exportButton, db = dbClient, refreshMs = 3_000 }: SyncPageProps) {
  const t = useT();
  const language = useLanguage();
  const online = useOnline();
  const pendingEvents = useStatusStore((s) => s.pendingEvents);
  const timeText = useTimeText();
  const [data, setData] = useState<PageData | null>(null);
  const [chosen, setChosen] = useState<OutboxStatus | null>(null);
  const [syncing, setSyncing] = useState(false);
  const [exporting, setExporting] = useState(false);
  const [syncFailed, setSyncFailed] = useState(false);
  const [hiding, setHiding] = useState(false);
  const [outcome, setOutcome] = useState<{ ok: boolean; text: string } | null>(null);
  const [confirmGroup, setConfirmGroup] = useState(false);

  const [tick, setTick] = useState(0);
  const refresh = () => setTick((n) => n + 1);

  useEffect(() => {
    let live = true;
    const read = async () => {
      try {
        const [stats, entries, jobs, setAside, setAsideDropped, pullStuck, pushHeld] = await Promise.all([
          outboxStats(db),
          chosen ? listEntries(db, chosen) : Promise.resolve([]),
          recentPrintJobs(db),
          listSetAside(db),
          readSetAsideDropped(db),
          readPullStuck(db),
          countHeldEvents(db),
        ]);
        if (live) setData({ stats, entries, jobs, setAside, setAsideDropped, pullStuck, pushHeld, readAt: Date.now() });
      } catch (error) {
        log.error("could not read the sync status", { error: errorText(error) });
      }
    };
    void read();
    const timer = setInterval(() => void read(), refreshMs);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [db, chosen, tick, refreshMs]);

  async function pressSyncNow() {
    if (syncing || exporting) return;
    setSyncing(true);
    setSyncFailed(false);
    try {
      await syncNow();
    } catch (error) {
      log.error("sync now failed", { error: errorText(error) });
      setSyncFailed(true);
    } finally {
      setSyncing(false);
    }
    refresh();
  }

  async function hide(run: () => Promise<number>, failure: string) {
    if (hiding) return;
    setHiding(true);
    try {
      const count = await run();
      setOutcome({ ok: true, text: t("sync.list.hidden", { count: formatNumber(count, language) }) });
    } catch (error) {
      log.error(failure, { error: errorText(error) });
      setOutcome({ ok: false, text: t("sync.list.hideFailed") });
    } finally {
      setHiding(false);
    }
    refresh();
  }

  function choose(status: OutboxStatus | null) {
    setChosen(status);
    setOutcome(null);
    setData((d) => (d ? { ...d, entries: [] } : d));
  }

  const stats = data?.stats ?? null;
  const time = (iso: string) => timeText(iso) ?? "—";
  const dash = (v: string | number | null) => (v === null || v === "" ? "—" : String(v));
  const details: [StringKey, string][] = stats
    ? [
        // The figure the status bar shows, so the two never disagree.
        [
          "status.pending",
          pendingEvents === null ? "—" : t("status.pendingCount", { count: formatNumber(pendingEvents, language) }),
        ],
        ["sync.lastPush", timeText(stats.lastPushAt) ?? t("sync.never")],
        ["sync.lastPull", timeText(stats.lastPullAt) ?? t("sync.never")],
        ["sync.lastContact", timeText(stats.lastContactAt) ?? t("sync.never")],
        ["sync.oldestUnsent", timeText(stats.oldestUnsentAt) ?? t("sync.none")],
        ["sync.cursor", dash(stats.cursor)],
        ["sync.catalogAfter", dash(stats.catalogAfter)],
        ["sync.nextSeq", dash(stats.nextDeviceSeq)],
      ]
    : [];

  return (
    <section className="page sync-page" aria-labelledby="sync-title">
      <header className="sync-header">
        <h1 id="sync-title">{t("sync.title")}</h1>
        <div className="sync-actions">
          <button type="button" className="primary" disabled={syncing || exporting} onClick={() => void pressSyncNow()}>
            {t(syncing ? "sync.syncing" : "sync.syncNow")}
          </button>
          {exportButton?.({ disabled: syncing, onBusyChange: setExporting, withNote: true })}
        </div>
      </header>
      {syncFailed && (
        <p className="sync-outcome is-bad" role="alert">
          {t("sync.syncFailed")}
        </p>
      )}
      {!online && <p className="sync-offline">{t("sync.offlineNote")}</p>}

      {stats && data && (
        <AdvicePanel
          lines={adviceLines(stats, online, data.readAt, {
            setAside: data.setAside.length,
            setAsideDropped: data.setAsideDropped,
            pullStuck: data.pullStuck,
            pushHeld: data.pushHeld,
          })}
          formatTime={time}
        />
      )}
      <Explanation />
      <StatusCards counts={stats?.counts ?? null} chosen={chosen} onChoose={choose} />
      {chosen && stats && (
        <EntryList
          status={chosen}
          total={stats.counts[chosen]}
          entries={data?.entries ?? []}
          outcome={outcome}
          busy={hiding}
          formatTime={time}
          onHide={(entries) => void hide(() => hideEntries(db, entries), "could not hide the entries")}
          onHideGroup={() => setConfirmGroup(true)}
          onClose={() => choose(null)}
        />
      )}
      {confirmGroup && (chosen === "NEEDS_REVIEW" || chosen === "FAILED") && (
        <Dialog label={t("sync.list.hideAll")} className="sync-confirm" onClose={() => setConfirmGroup(false)}>
          <p>{t("sync.list.hideConfirm", { count: formatNumber(stats?.counts[chosen] ?? 0, language) })}</p>
          <div className="dialog-actions">
            <button type="button" onClick={() => setConfirmGroup(false)}>
              {t("sync.list.cancel")}
            </button>
            <button
              type="button"
              className="primary"
              data-autofocus
              onClick={() => {
                setConfirmGroup(false);
                void hide(() => hideGroup(db, chosen), "could not hide the group");
              }}
            >
              {t(chosen === "FAILED" ? "sync.list.hideAllSafe" : "sync.list.hideAll")}
            </button>
          </div>
        </Dialog>
      )}

      <div className="sync-columns">
        <section className="sync-details" aria-labelledby="sync-details-title">
          <h2 id="sync-details-title">{t("sync.countsTitle")}</h2>
          <dl>
            {details.map(([label, value]) => (
              <div key={label}>
                <dt>{t(label)}</dt>
                <dd>{value}</dd>
              </div>
            ))}
          </dl>
        </section>

        <section className="sync-jobs" aria-labelledby="sync-jobs-title">
          <h2 id="sync-jobs-title">{t("sync.printJobs.title")}</h2>
          {data && data.jobs.length === 0 && <p className="sync-note">{t("sync.printJobs.none")}</p>}
          <ul>
            {data?.jobs.map((job) => (
              <li key={job.id}>
                <span className="sync-job-order">{job.orderNo ?? "—"}</span>
                <span className="sync-job-when">
                  {time(job.doneAt ?? job.createdAt ?? "")}
                  {job.error && ` · ${job.error}`}
                </span>
                <span className={`sync-pill tone-${jobTone[job.status]}`}>
                  {t(`sync.printJobs.status_${job.status}` as StringKey)}
                </span>
              </li>
            ))}
          </ul>
        </section>
      </div>

      {data && data.setAside.length > 0 && (
        <section className="sync-set-aside" aria-labelledby="sync-set-aside-title">
          <h2 id="sync-set-aside-title">{t("sync.setAside.title")}</h2>
          <p className="sync-note">{t("sync.setAside.note")}</p>
          <ul>
            {data.setAside.map((r, i) => (
              <li key={`${r.at}-${i}`}>
                <span>{time(r.at)}</span> <code>{r.table}</code>
                {r.seq !== null && <span> #{r.seq}</span>} <span>{r.error}</span>
              </li>
            ))}
          </ul>
        </section>
      )}
    </section>
  );
}
