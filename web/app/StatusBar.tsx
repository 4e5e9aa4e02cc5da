import type { ReactNode } from "react";
import { formatNumber, useLanguage, useT, type Language } from "../strings";
import { useStatusStore } from "./statusStore";

const clockWarningMs = 300_000;

/** Whole minutes of skew worth showing, or null while the clock is close enough. */
export function clockSkewMinutes(skewMs: number | null): number | null {
  if (skewMs === null || Math.abs(skewMs) <= clockWarningMs) return null;
  return Math.round(Math.abs(skewMs) / 60_000);
}

export function lastSyncText(at: string | null, language: Language): string | null {
  if (at === null) return null;
  const when = new Date(at);
  if (Number.isNaN(when.getTime())) return null;
  return new Intl.DateTimeFormat(language === "vi" ? "vi-VN" : "en-GB", { hour: "2-digit", minute: "2-digit" }).format(
    when,
  );
}

export function StatusItem({ label, children, className }: { label: string; children: ReactNode; className?: string }) {
  return (
    <span className={`status-item ${className ?? ""}`}>
      <span className="status-label">{label}</span> <span className="status-value">{children}</span>
    </span>
  );
}

export function StatusBar() {
  const t = useT();
  const language = useLanguage();
  const s = useStatusStore();
  const none = t("status.none");
  const minutes = clockSkewMinutes(s.clockSkewMs);
  return (
    <footer className="status-bar" role="status" aria-label={t("status.label")}>
      <span className="status-item status-connection">
        <span className="visually-hidden">{t("status.label")}</span>
        <span className={`status-dot ${s.online ? "is-online" : "is-offline"}`} aria-hidden="true" />
        {t(s.online ? "status.online" : "status.offline")}
      </span>
      <StatusItem label={t("status.pending")}>
        {s.pendingEvents === null ? none : t("status.pendingCount", { count: formatNumber(s.pendingEvents, language) })}
      </StatusItem>
      <StatusItem label={t("status.lastSync")}>
        {lastSyncText(s.lastSyncAt, language) ?? t("status.neverSynced")}
      </StatusItem>
      {minutes !== null && (
        <StatusItem label={t("status.clock")} className="status-clock">
          {`${minutes} min`}
        </StatusItem>
      )}
      <span className="status-right">
        <StatusItem label={t("status.cashier")}>{s.cashier ?? none}</StatusItem>
        <StatusItem label={t("status.branch")} className="status-name">
          {s.branch ?? none}
        </StatusItem>
        <StatusItem label={t("status.device")}>{s.deviceCode ?? none}</StatusItem>
      </span>
    </footer>
  );
}
