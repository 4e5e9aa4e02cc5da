import { type Language, useLanguage, useT } from "../strings";
import type { HeartbeatInfo } from "../sync";
import "./warnings.css";

const skewWarningMs = 300_000;

export interface WarningsBannerProps {
  heartbeat: HeartbeatInfo | null;
  clockSkewMs: number | null;
}

const whenFormats = new Map<Language, Intl.DateTimeFormat>();

function formatWhen(iso: string, language: Language): string | null {
  const at = Date.parse(iso);
  if (!Number.isFinite(at)) return null;
  let format = whenFormats.get(language);
  if (!format) {
    format = new Intl.DateTimeFormat(language === "vi" ? "vi-VN" : "en-GB", { dateStyle: "short", timeStyle: "short" });
    whenFormats.set(language, format);
  }
  return format.format(at);
}

/** The conditions a shop must act on, at the top of the main layout. */
export function WarningsBanner({ heartbeat, clockSkewMs }: WarningsBannerProps) {
  const t = useT();
  const language = useLanguage();
  const rows: { key: string; tone: "red" | "amber"; title: string; body: string }[] = [];
  if (heartbeat?.updateRequired) {
    rows.push({
      key: "update",
      tone: "red",
      title: t("warnings.updateRequired.title"),
      body: t("warnings.updateRequired.body"),
    });
  }
  if (clockSkewMs !== null && Math.abs(clockSkewMs) > skewWarningMs) {
    rows.push({
      key: "clock",
      tone: "amber",
      title: t("warnings.clockSkew.title"),
      body: t("warnings.clockSkew.body", { minutes: Math.round(Math.abs(clockSkewMs) / 60_000) }),
    });
  }
  const when = heartbeat?.leaseExpiring && heartbeat.leaseExpiresAt ? formatWhen(heartbeat.leaseExpiresAt, language) : null;
  if (when !== null) {
    rows.push({
      key: "lease",
      tone: "amber",
      title: t("warnings.leaseExpiring.title"),
      body: t("warnings.leaseExpiring.body", { when }),
    });
  }
  if (rows.length === 0) return null;
  return (
    <div className="warnings-banner">
      {rows.map((row) => (
        <div key={row.key} role="alert" className={`warning-row ${row.tone}`}>
          <strong>{row.title}</strong>
          <span>{row.body}</span>
        </div>
      ))}
    </div>
  );
}
