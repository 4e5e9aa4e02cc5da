import type { ReactNode } from "react";
import { useT, type StringKey } from "../strings";

/** Codes with an explanation of their own; any other code gets the `other` text. */
export const fatalCodes = [
  "DB_KEY_MISSING",
  "DB_KEY_REJECTED",
  "DB_KEY_STORE",
  "DB_NOT_ENCRYPTED",
  "DB_PATH",
  "DB_UNAVAILABLE",
  "DB_TOO_NEW",
  "BACKUP_FAILED",
  "MIGRATION_CONFLICT",
  "MIGRATION_FAILED",
  "MIGRATION_LOST_OUTBOX",
  "MIGRATION_FORBIDDEN",
  "MIGRATION_LIST",
] as const;

export function FatalScreen({ code, actions }: { code: string; actions?: ReactNode }) {
  const t = useT();
  const reason = (fatalCodes as readonly string[]).includes(code) ? code : "other";
  return (
    <main className="fatal-screen" role="alert">
      <h1>{t("fatal.title")}</h1>
      <p>{t(`fatal.reasons.${reason}` as StringKey)}</p>
      <p className="fatal-warning">{t("fatal.doNot")}</p>
      <p>{t("fatal.contact")}</p>
      <p className="fatal-code">{t("fatal.code", { code })}</p>
      {actions}
    </main>
  );
}
