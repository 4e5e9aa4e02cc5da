import { type FormEvent, useCallback, useEffect, useState } from "react";
import { useNavigate } from "react-router";
import { dbClient } from "../data";
import { errorText, isNativeRuntime, log } from "../shell";
import { hasPermission, useSessionStore } from "../staff";
import { amountsIn, useLanguage, useT } from "../strings";
import { notifyOutboxWritten, readSyncState, syncKeys } from "../sync";
import { ErrorLine, useAction } from "../ui";
import { CashMoveDialog } from "./CashMoveDialog";
import { CloseShiftDialog } from "./CloseShiftDialog";
import { MoneyInput } from "./MoneyInput";
import { parseMoneyInput } from "./moneyEntry";
import { lastClosedShiftId, readStoreTimeZone, shiftOpenerName } from "./shiftReport";
import { ShiftSheet, shortStoreTime } from "./ShiftSheet";
import {
  type CashMove,
  type CashMoveType,
  currentShift,
  lastCountedCash,
  listCashMoves,
  type OpenShift,
  openShift,
  shiftSummary,
  type ShiftSummary,
} from "./shifts";
import { useRepeated } from "./useRepeated";
import "./cash.css";

/** How often the open shift's figure is read again. */
export const cashRefreshMs = 5_000;

interface Loaded {
  shift: OpenShift | null;
  openedBy: string | null;
  timeZone: string;
  suggestion: number | null;
  lastClosed: string | null;
}

type OpenInput = Parameters<typeof openShift>[1];
const open = (input: OpenInput) => openShift(dbClient, input);
const logOpenFailure = (failure: unknown) => log.error("could not open the shift", { error: errorText(failure) });

async function loadPage(): Promise<Loaded> {
  const shift = await currentShift(dbClient);
  const timeZone = await readStoreTimeZone(dbClient);
  if (shift)
    return { shift, openedBy: await shiftOpenerName(dbClient, shift.id), timeZone, suggestion: null, lastClosed: null };
  return {
    shift: null,
    openedBy: null,
    timeZone,
    suggestion: await lastCountedCash(dbClient),
    lastClosed: await lastClosedShiftId(dbClient),
  };
}

/** The cash shift page: open a shift, watch the drawer's figure, move cash and close. */
export function CashPage() {
  const t = useT();
  const language = useLanguage();
  const session = useSessionStore((s) => s.session);
  const native = isNativeRuntime();
  const allowed = !native || hasPermission(session, "cash.session") || hasPermission(session, "cash.session.manage");
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [justClosed, setJustClosed] = useState<string | null>(null);

  const reload = useCallback(async () => {
    try {
      setLoaded(await loadPage());
    } catch (failure) {
      log.error("could not read the cash shift", { error: errorText(failure) });
    }
  }, []);

  useRepeated(reload, null, allowed);

  if (!allowed) {
    return (
      <section className="page cash-page">
        <h1>{t("cash.title")}</h1>
        <p>{t("cash.noPermission")}</p>
      </section>
    );
  }
  if (!loaded) {
    return (
      <section className="page cash-page">
        <h1>{t("cash.title")}</h1>
        <p className="cash-loading">{t("cash.loading")}</p>
      </section>
    );
  }
  return (
    <section className="page cash-page">
      <h1>{t("cash.title")}</h1>
      {loaded.shift ? (
        <OpenShiftView
          shift={loaded.shift}
          openedBy={loaded.openedBy}
          timeZone={loaded.timeZone}
          language={language}
          onClosed={(id) => {
            setJustClosed(id);
            void reload();
          }}
        />
      ) : (
        <>
          {/* The sheet of the shift just closed first, the next shift's form beside it: in view at once,
              also on the smallest window. */}
          <div className={justClosed ? "cash-closed" : undefined}>
            {justClosed && (
              <ShiftSheet sessionId={justClosed} language={language} timeZone={loaded.timeZone} printNow />
            )}
            <OpenShiftForm suggestion={loaded.suggestion} language={language} onOpened={reload} />
          </div>
          {!justClosed && loaded.lastClosed && (
            <section className="cash-last">
              <h2>{t("cash.report.last")}</h2>
              <ShiftSheet
                sessionId={loaded.lastClosed}
                language={language}
                timeZone={loaded.timeZone}
                printNow={false}
              />
            </section>
          )}
        </>
      )}
    </section>
  );
}

function OpenShiftForm({
  suggestion,
  language,
  onOpened,
}: {
  suggestion: number | null;
  language: string;
  onOpened(): Promise<void>;
}) {
  const t = useT();
  const session = useSessionStore((s) => s.session);
  const [amountText, setAmountText] = useState(suggestion === null ? "" : String(suggestion));
  const [note, setNote] = useState("");
  const opening = useAction(open, { onFailure: logOpenFailure });

  async function submit(event: FormEvent) {
    event.preventDefault();
    const amount = parseMoneyInput(amountText);
    if (amount === null) return opening.fail("INVALID_AMOUNT");
    if (!session) {
      logOpenFailure("nobody is signed in");
      return opening.fail("OTHER");
    }
    const done = await opening.run({
      memberId: session.memberId,
      branchId: (await readSyncState(dbClient, syncKeys.branchId)) ?? "",
      deviceId: await readSyncState(dbClient, syncKeys.deviceId),
      openingCash: amount,
      note,
    });
    if (done) {
      notifyOutboxWritten();
      setNote("");
      await onOpened();
    }
  }

  // The page shows the shift that is open after a refusal for one.
  useEffect(() => {
    if (opening.error === "ALREADY_OPEN") void onOpened();
  }, [opening.error, onOpened]);

  return (
    <form className="cash-card cash-open-form" onSubmit={submit}>
      <h2>{t("cash.form.title")}</h2>
      <p className="cash-help">{t("cash.form.help")}</p>
      <label>
        {t("cash.form.openingCash")}
        <MoneyInput
          // The suggested amount is selected, so typing replaces it.
          autoFocus
          onFocus={(e) => e.target.select()}
          value={amountText}
          onChange={(e) => setAmountText(e.target.value)}
        />
      </label>
      {suggestion !== null && (
        <p className="cash-help">{t("cash.form.lastClosing", { amount: amountsIn(language).money(suggestion) })}</p>
      )}
      <label>
        {t("cash.form.note")}
        <input
          type="text"
          maxLength={200}
          value={note}
          placeholder={t("cash.form.notePlaceholder")}
          onChange={(e) => setNote(e.target.value)}
        />
      </label>
      {opening.error && <ErrorLine group="cash" code={opening.error} />}
      <button type="submit" className="button is-primary" disabled={opening.busy}>
        {t("cash.form.submit")}
      </button>
    </form>
  );
}

function OpenShiftView({
  shift,
  openedBy,
  timeZone,
  language,
  onClosed,
}: {
  shift: OpenShift;
  openedBy: string | null;
  timeZone: string;
  language: string;
  onClosed(id: string): void;
}) {
  const t = useT();
  const navigate = useNavigate();
  const [summary, setSummary] = useState<ShiftSummary | null>(null);
  const [moves, setMoves] = useState<CashMove[]>([]);
  const [moveDialog, setMoveDialog] = useState<CashMoveType | null>(null);
  const [closing, setClosing] = useState(false);

  const refresh = useCallback(async () => {
    try {
      const [figure, list] = await Promise.all([shiftSummary(dbClient, shift.id), listCashMoves(dbClient, shift.id)]);
      setSummary(figure);
      setMoves(list);
    } catch (failure) {
      log.error("could not add up the shift", { error: errorText(failure) });
    }
  }, [shift.id]);

  useRepeated(refresh, cashRefreshMs);

  const { moneyWithUnit: money } = amountsIn(language);
  const time = (at: string) => shortStoreTime(language, timeZone, at);
  const row = (sign: string, label: string, amount: number, className = "") => (
    <div className={`cash-row ${className}`}>
      <dt>{label}</dt>
      <dd>
        {sign}
        {money(amount)}
      </dd>
    </div>
  );

  return (
    <div className="cash-open">
      <div className="cash-main">
        <section className="cash-card">
          <h2>{t("cash.open.title")}</h2>
          <dl className="cash-facts">
            <div>
              <dt>{t("cash.open.since")}</dt>
              <dd>{time(shift.openedAt)}</dd>
            </div>
            <div>
              <dt>{t("cash.open.by")}</dt>
              <dd>{openedBy ?? "—"}</dd>
            </div>
            <div>
              <dt>{t("cash.open.openingCash")}</dt>
              <dd>{money(shift.openingCash)}</dd>
            </div>
          </dl>
          <h3>{t("cash.summary.title")}</h3>
          {summary && (
            <dl className="cash-figure">
              {row("", t("cash.summary.opening"), summary.openingCash)}
              {row("+ ", t("cash.summary.salesCash", { count: summary.orderCount }), summary.salesCash)}
              {row("+ ", t("cash.summary.debtCash"), summary.debtCash)}
              {row("− ", t("cash.summary.refundCash"), summary.refundCash)}
              {row("+ ", t("cash.summary.cashIn"), summary.cashIn)}
              {row("− ", t("cash.summary.cashOut"), summary.cashOut)}
              {row("= ", t("cash.summary.expected"), summary.expectedCash, "is-total")}
              {row("", t("cash.summary.bankTransfer"), summary.bankTransfer, "is-aside")}
              {summary.otherMethods > 0 && row("", t("cash.summary.other"), summary.otherMethods, "is-aside")}
            </dl>
          )}
          <p className="cash-help">{t("cash.summary.footnote")}</p>
        </section>
        {/* Like the printed sheet, the list comes in with the first move; until then there is nothing to show. */}
        {moves.length > 0 && (
          <section className="cash-card cash-moves">
            <h2>{t("cash.moves.title")}</h2>
            <ul>
              {moves.map((move) => (
                <li key={move.id}>
                  <span className="cash-move-reason">{move.reason}</span>
                  <span className="cash-move-meta">
                    {time(move.occurredAt)}
                    {move.actorName ? ` · ${move.actorName}` : ""}
                  </span>
                  <span className={move.type === "CASH_IN" ? "cash-move-amount is-in" : "cash-move-amount is-out"}>
                    {move.type === "CASH_IN" ? "+" : "−"}
                    {money(move.amount)}
                  </span>
                </li>
              ))}
            </ul>
          </section>
        )}
      </div>
      {/* Beside the figure, at the top of the page: in view whatever the height of the window and of
          the bars below the page. The moves go under the figure, so a new one never moves these. */}
      <div className="cash-actions">
        <button type="button" className="button" onClick={() => setMoveDialog("CASH_IN")}>
          {t("cash.moves.putIn")}
        </button>
        <button type="button" className="button" onClick={() => setMoveDialog("CASH_OUT")}>
          {t("cash.moves.takeOut")}
        </button>
        <button type="button" className="button" onClick={() => void navigate("/sale")}>
          {t("cash.open.goSell")}
        </button>
        <button type="button" className="button is-primary" disabled={!summary} onClick={() => setClosing(true)}>
          {t("cash.close.open")}
        </button>
      </div>
      {moveDialog && (
        <CashMoveDialog
          type={moveDialog}
          expectedCash={summary?.expectedCash ?? null}
          language={language}
          onDone={() => {
            setMoveDialog(null);
            void refresh();
          }}
          onClose={() => setMoveDialog(null)}
        />
      )}
      {closing && summary && (
        <CloseShiftDialog
          expectedCash={summary.expectedCash}
          language={language}
          onClosed={(id) => {
            setClosing(false);
            onClosed(id);
          }}
          onCancel={() => setClosing(false)}
        />
      )}
    </div>
  );
}
