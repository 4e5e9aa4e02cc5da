// What every stock page shares: who is signed in, the till's branch, access, texts of times and quantities.
import { useEffect, useState } from "react";
import { dbClient } from "../data";
import { errorText, isNativeRuntime, log } from "../shell";
import { dateTimeFormat, formatMilli, localeOf, useLanguage, useT, type StringKey } from "../strings";
import { readSyncState, syncKeys } from "../sync";
import { InventoryMenu } from "./InventoryMenu";
import "./inventory.css";
import { useAllowed } from "./session";

export { useAllowed, useMember } from "./session";

/** The till's branch once read; null while unknown or when the till has none. */
export function useTillBranch(): string | null {
  const [branch, setBranch] = useState<string | null>(null);
  useEffect(() => {
    if (!isNativeRuntime()) return;
    let live = true;
    readSyncState(dbClient, syncKeys.branchId)
      .then((id) => live && setBranch(id ?? null))
      .catch((error: unknown) => log.warn("could not read the branch", { error: errorText(error) }));
    return () => {
      live = false;
    };
  }, []);
  return branch;
}

/** Reruns `read` now, when its inputs change and every `ms` inside the native shell. */
export function usePolling(read: () => void, ms: number): void {
  useEffect(() => {
    if (!isNativeRuntime()) return;
    read();
    const timer = setInterval(read, ms);
    return () => clearInterval(timer);
  }, [read, ms]);
}

export function useShortTime(): (iso: string) => string {
  const language = useLanguage();
  const format = dateTimeFormat(localeOf(language), { dateStyle: "short", timeStyle: "short" });
  return (iso) => format.format(new Date(iso));
}

/** A quantity of thousandths in the UI language with its unit. */
export function useQuantity(): (milli: number, unit?: string) => string {
  const language = useLanguage();
  return (milli, unit) => (unit ? `${formatMilli(milli, language)} ${unit}` : formatMilli(milli, language));
}

/** The page's frame: the menu on top, and the refusal when the member may not use it. */
export function StockPage({
  permission,
  titleKey,
  noPermissionKey,
  className,
  children,
}: {
  permission: string;
  titleKey: StringKey;
  noPermissionKey: StringKey;
  className: string;
  children: React.ReactNode;
}) {
  const t = useT();
  const allowed = useAllowed(permission);
  if (!allowed) {
    return (
      <section className={`page stock-page ${className}`}>
        <h1>{t(titleKey)}</h1>
        <p className="stock-refused">{t(noPermissionKey)}</p>
      </section>
    );
  }
  return (
    <section className={`page stock-page ${className}`}>
      <InventoryMenu />
      {children}
    </section>
  );
}

/**
 * The page's main actions in a foot that stays at the bottom of the window, under the draft's column,
 * with the room for their outcome kept from the start, so an outcome coming or going moves no control.
 */
export function StockFoot({
  outcome,
  summary,
  children,
}: {
  outcome?: React.ReactNode;
  summary?: React.ReactNode;
  children: React.ReactNode;
}) {
  return (
    <div className="stock-foot">
      <div className="stock-foot-bar">
        <div className="stock-outcome">{outcome}</div>
        <div className="stock-foot-row">
          {summary}
          <div className="stock-actions">{children}</div>
        </div>
      </div>
    </div>
  );
}
