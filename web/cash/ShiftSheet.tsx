import { useCallback, useRef, useState } from "react";
import { dbClient } from "../data";
import { printErrorKey } from "../devices";
import { errorText, log } from "../shell";
import { amountsIn, dateTimeFormat, localeOf, t as translate, useT } from "../strings";
import { syncNowRef } from "../sync";
import { useRepeated } from "./useRepeated";
import { printShiftSheet, type SheetPrintResult, shiftReport, type ShiftReport } from "./shiftReport";

export interface ShiftSheetProps {
  sessionId: string;
  language: string;
  timeZone: string;
  printNow: boolean;
}

/** How often a sheet still waiting for the server reads itself again (asking for a sync while the close is unanswered). */
export const sheetPollMs = 3_000;

/** Short date and time of the UI language in the store's zone. */
export function shortStoreTime(language: string, timeZone: string, at: string): string {
  const options = { dateStyle: "short", timeStyle: "short" } as const;
  try {
    return dateTimeFormat(localeOf(language), { ...options, timeZone }).format(new Date(at));
  } catch {
    return dateTimeFormat(localeOf(language), options).format(new Date(at));
  }
}

/** One shift's sheet: the figures, whether the server confirmed them, and printing. */
export function ShiftSheet({ sessionId, language, timeZone, printNow }: ShiftSheetProps) {
  const t = useT();
  const [report, setReport] = useState<ShiftReport | null>(null);
  const [printing, setPrinting] = useState(false);
  const [printed, setPrinted] = useState<SheetPrintResult | null>(null);
  const autoPrinted = useRef(false);

  const load = useCallback(async () => {
    try {
      const found = await shiftReport(dbClient, sessionId);
      setReport(found);
      return found;
    } catch (failure) {
      log.error("could not read the shift sheet", { error: errorText(failure) });
      return null;
    }
  }, [sessionId]);

  const print = useCallback(async () => {
    setPrinting(true);
    try {
      setPrinted(await printShiftSheet(dbClient, sessionId, translate));
    } finally {
      setPrinting(false);
    }
  }, [sessionId]);

  const first = useCallback(async () => {
    const found = await load();
    if (found && printNow && !autoPrinted.current) {
      autoPrinted.current = true;
      await print();
    }
  }, [load, print, printNow]);
  useRepeated(first, null);

  // The close's answer may bring the server's figure: ask for a sync and read again until it comes.
  const answerDue = report?.answerDue ?? false;
  const poll = useCallback(async () => {
    await (syncNowRef.current?.syncNow() ?? Promise.resolve()).catch(() => undefined);
    await load();
  }, [load]);
  useRepeated(poll, sheetPollMs, answerDue);
  // Answered without the figure: the pull brings it in its own time, and the sheet reads itself again till then.
  const figureDue = (report?.figureDue ?? false) && !answerDue;
  useRepeated(load, sheetPollMs, figureDue);

  if (!report) return null;
  const { moneyWithUnit: money } = amountsIn(language);
  const time = (at: string) => shortStoreTime(language, timeZone, at);
  const diff = report.difference;
  const tone = diff === null ? "" : diff === 0 ? " is-even" : diff < 0 ? " is-short" : " is-over";
  const confirmed = !report.waitingForServer && report.serverExpected !== null && !report.mismatch;

  return (
    <section className="shift-sheet" aria-label={t("cash.report.title")}>
      <h2>{t("cash.report.title")}</h2>
      <p className="shift-sheet-times">
        {time(report.openedAt)} → {report.closedAt ? time(report.closedAt) : "…"}
      </p>
      <dl className="shift-sheet-figures">
        {report.expected !== null && (
          <div>
            <dt>{t(report.serverExpected === null ? "cash.report.expectedMachine" : "cash.report.expectedServer")}</dt>
            <dd>{money(report.expected)}</dd>
          </div>
        )}
        {report.counted !== null && (
          <div>
            <dt>{t("cash.report.counted")}</dt>
            <dd>{money(report.counted)}</dd>
          </div>
        )}
        {diff !== null && (
          <div className={`shift-sheet-difference${tone}`}>
            <dt>{t("cash.report.difference")}</dt>
            <dd>
              {diff > 0 ? "+" : ""}
              {money(diff)}
            </dd>
          </div>
        )}
      </dl>
      {report.waitingForServer && <p className="shift-sheet-note">{t("cash.report.notConfirmed")}</p>}
      {report.mismatch && report.machineExpected !== null && report.serverExpected !== null && (
        <p className="shift-sheet-note is-warn">
          {t("cash.report.mismatch", { machine: money(report.machineExpected), server: money(report.serverExpected) })}
        </p>
      )}
      {confirmed && <p className="shift-sheet-note is-ok">{t("cash.report.confirmed")}</p>}
      {report.note && (
        <p className="shift-sheet-note">
          {t("cash.report.note")}: {report.note}
        </p>
      )}
      <div className="shift-sheet-print">
        <button type="button" className="button" disabled={printing} onClick={() => void print()}>
          {t("cash.report.print")}
        </button>
        {printed && (
          <span className={printed.status === "PRINTED" ? "print-outcome is-ok" : "print-outcome is-bad"} role="status">
            {printed.status === "PRINTED"
              ? t("cash.report.printed")
              : printed.status === "NO_PRINTER"
                ? t("cash.report.noPrinter")
                : t("cash.report.printFailed", { reason: t(printErrorKey(printed.code)) })}
          </span>
        )}
      </div>
    </section>
  );
}
