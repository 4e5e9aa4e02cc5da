// The sync page's review: advice, the explanation, the cards by status and the chosen list.
import { useState } from "react";
import { Icon, type IconName } from "../../ui";
import {
  answerTooLarge,
  canHideEntry,
  type OutboxStatus,
  outboxStatuses,
  refusalCode,
  type ReviewEntry,
  type ServerWarning,
  warningLevels,
} from "../../sync";
import { amountsIn, formatNumber, hasText, useLanguage, useT, type StringKey } from "../../strings";
import type { AdviceLine } from "../../sync";

type T = ReturnType<typeof useT>;
const key = (k: string) => k as StringKey;

export function AdvicePanel({ lines, formatTime }: { lines: AdviceLine[]; formatTime(iso: string): string }) {
  const t = useT();
  const language = useLanguage();
  return (
    <section className="sync-advice" aria-labelledby="sync-advice-title">
      <h2 id="sync-advice-title">{t("sync.advice.title")}</h2>
      <ul>
        {lines.map((line) => (
          <li key={line.key} className={`sync-advice-line tone-${line.tone}`}>
            {t(key(`sync.advice.${line.key}`), {
              count: line.count === undefined ? "" : formatNumber(line.count, language),
              since: line.since ? formatTime(line.since) : "",
              cursor: line.cursor ?? "",
            })}
          </li>
        ))}
      </ul>
    </section>
  );
}

export function Explanation() {
  const t = useT();
  const [open, setOpen] = useState(true);
  return (
    <section className="sync-intro">
      <div className="sync-intro-head">
        <h2>{t("sync.intro.title")}</h2>
        <button type="button" className="link-button" aria-expanded={open} onClick={() => setOpen(!open)}>
          {t(open ? "sync.intro.hide" : "sync.intro.show")}
        </button>
      </div>
      {open && (
        <ul>
          {t("sync.intro.points")
            .split("\n")
            .map((point) => (
              <li key={point}>{point}</li>
            ))}
        </ul>
      )}
    </section>
  );
}

const cardLooks: Record<OutboxStatus, { icon: IconName; colour: string }> = {
  PENDING: { icon: "clock", colour: "slate" },
  SENDING: { icon: "send", colour: "sky" },
  NEEDS_REVIEW: { icon: "alert", colour: "amber" },
  FAILED: { icon: "ban", colour: "red" },
  ACKNOWLEDGED: { icon: "check", colour: "emerald" },
};

export function StatusCards({
  counts,
  chosen,
  onChoose,
}: {
  counts: Record<OutboxStatus, number> | null;
  chosen: OutboxStatus | null;
  onChoose(status: OutboxStatus | null): void;
}) {
  const t = useT();
  const language = useLanguage();
  return (
    <div className="sync-cards">
      {outboxStatuses.map((status) => {
        const n = counts?.[status] ?? null;
        const look = cardLooks[status];
        const marked = (status === "NEEDS_REVIEW" || status === "FAILED") && (n ?? 0) > 0;
        return (
          <button
            key={status}
            type="button"
            className={`sync-card colour-${look.colour}${marked ? " is-marked" : ""}${chosen === status ? " is-chosen" : ""}`}
            disabled={!n}
            aria-pressed={chosen === status}
            data-status={status}
            onClick={() => onChoose(chosen === status ? null : status)}
          >
            <Icon name={look.icon} />
            <span className="sync-card-count">{n === null ? "—" : formatNumber(n, language)}</span>
            <span className="sync-card-label">{t(key(`sync.state.${status}`))}</span>
            <span className="sync-card-hint">{n ? t("sync.list.open") : t(key(`sync.stateHelp.${status}`))}</span>
          </button>
        );
      })}
    </div>
  );
}

const levelTones: Record<string, string> = { INFO: "sky", CHECK: "amber", ACT: "red" };

function LevelLabel({ level }: { level: string }) {
  const t = useT();
  return <span className={`sync-pill tone-${levelTones[level]}`}>{t(key(`sync.list.level.${level}`))}</span>;
}

function warningText(t: T, w: ServerWarning): string {
  if (hasText(`sync.warning.${w.code}`)) return t(key(`sync.warning.${w.code}`));
  return w.message ?? t("sync.warning.other", { code: w.code });
}

function WarningsBlock({ warnings }: { warnings: ServerWarning[] }) {
  const t = useT();
  if (warnings.length === 0) return <p className="sync-note">{t("sync.list.noWarnings")}</p>;
  return (
    <ul className="sync-warnings">
      {warnings.map((w, i) => (
        <li key={`${w.code}-${i}`}>
          <LevelLabel level={w.level} /> <span>{warningText(t, w)}</span>
          <p>
            <strong>{t("sync.list.whatToDo")}</strong>{" "}
            {hasText(`sync.advice.items.${w.code}`)
              ? t(key(`sync.advice.items.${w.code}`))
              : t("sync.advice.items.other")}
          </p>
          {!Object.hasOwn(warningLevels, w.code) && !hasText(`sync.warning.${w.code}`) && (
            <small className="sync-code">{w.code}</small>
          )}
        </li>
      ))}
    </ul>
  );
}

const refusalLevel = (entry: ReviewEntry) => (entry.canHide ? "CHECK" : "ACT");

function RefusalBlock({ entry }: { entry: ReviewEntry }) {
  const t = useT();
  const code = refusalCode(entry.error);
  const known = hasText(`sync.error.${code}`);
  return (
    <div className="sync-refusal">
      <LevelLabel level={refusalLevel(entry)} />
      {/* The fallback text starts with its own "Reason:". */}
      <p>
        {known && <strong>{t("sync.list.reason")} </strong>}
        {known ? t(key(`sync.error.${code}`)) : t("sync.error.other", { code: entry.error ?? "?" })}
      </p>
      <p>
        <strong>{t("sync.list.whatToDo")}</strong>{" "}
        {hasText(`sync.errorAdvice.${code}`) ? t(key(`sync.errorAdvice.${code}`)) : t("sync.errorAdvice.other")}
        {entry.canHide && <> {t("sync.errorAdvice.ignorable")}</>}
      </p>
    </div>
  );
}

export interface EntryListProps {
  status: OutboxStatus;
  total: number;
  entries: ReviewEntry[];
  /** The outcome of the last hide, already in words. */
  outcome: { ok: boolean; text: string } | null;
  busy: boolean;
  formatTime(iso: string): string;
  onHide(entries: ReviewEntry[]): void;
  onHideGroup(): void;
  onClose(): void;
}

export function EntryList(props: EntryListProps) {
  const { status, total, entries, formatTime } = props;
  const t = useT();
  const language = useLanguage();
  const review = status === "NEEDS_REVIEW" || status === "FAILED";
  const anyHideable = review && entries.some((e) => e.canHide);
  return (
    <section className="sync-list" aria-labelledby="sync-list-title">
      <div className="sync-list-head">
        <h2 id="sync-list-title">
          {t(key(`sync.state.${status}`))} ({formatNumber(total, language)})
        </h2>
        {anyHideable && (
          <button type="button" disabled={props.busy} onClick={props.onHideGroup}>
            {t(status === "FAILED" ? "sync.list.hideAllSafe" : "sync.list.hideAll")}
          </button>
        )}
        <button type="button" className="link-button" onClick={props.onClose}>
          {t("sync.list.close")}
        </button>
      </div>
      <p className="sync-note">{t(key(`sync.list.intro.${status}`))}</p>
      {review && <p className="sync-note">{t("sync.advice.dismissedHint")}</p>}
      {props.outcome && (
        <p className={props.outcome.ok ? "sync-outcome" : "sync-outcome is-bad"} role="status">
          {props.outcome.text}
        </p>
      )}
      {entries.length === 0 && <p className="sync-note">{t("sync.list.empty")}</p>}
      {entries.length > 0 && entries.length < total && (
        <p className="sync-note">
          {t("sync.list.showing", {
            shown: formatNumber(entries.length, language),
            total: formatNumber(total, language),
          })}
        </p>
      )}
      <ol className="sync-entries">
        {entries.map((entry) => (
          <li
            key={entry.eventId}
            className={`sync-entry level-${status === "FAILED" ? refusalLevel(entry) : review ? entry.level : "none"}`}
          >
            <div className="sync-entry-head">
              <strong>
                {hasText(`sync.eventType.${entry.eventType}`)
                  ? t(key(`sync.eventType.${entry.eventType}`))
                  : entry.eventType}
              </strong>
              {entry.reference && <span className="sync-ref">{entry.reference}</span>}
              <span className="sync-entry-when">
                {entry.amount !== null && `${amountsIn(language).moneyWithUnit(entry.amount)} · `}
                {formatTime(entry.occurredAt)}
              </span>
            </div>
            {(status === "PENDING" || status === "SENDING") && (
              <p className="sync-note">
                {entry.retryCount > 0 && t("sync.list.tries", { count: formatNumber(entry.retryCount, language) })}
                {entry.retryCount > 0 && entry.nextAttemptAt && " · "}
                {entry.nextAttemptAt && t("sync.list.nextTry", { when: formatTime(entry.nextAttemptAt) })}
              </p>
            )}
            {status === "SENDING" && entry.error === answerTooLarge && (
              <p className="sync-note">{t("sync.list.held")}</p>
            )}
            {status === "FAILED" && <RefusalBlock entry={entry} />}
            {status === "NEEDS_REVIEW" && <WarningsBlock warnings={entry.warnings} />}
            {review &&
              (canHideEntry(entry.status, entry.eventType) ? (
                <button type="button" disabled={props.busy} onClick={() => props.onHide([entry])}>
                  {t("sync.list.hide")}
                </button>
              ) : (
                <p className="sync-note">{t("sync.list.cannotHide")}</p>
              ))}
          </li>
        ))}
      </ol>
    </section>
  );
}
