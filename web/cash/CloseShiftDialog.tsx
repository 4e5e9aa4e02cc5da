import { type FormEvent, useEffect, useRef, useState } from "react";
import { dbClient } from "../data";
import { errorText, log } from "../shell";
import { useSessionStore } from "../staff";
import { amountsIn, useT } from "../strings";
import { notifyOutboxWritten, reachability, readSyncState, syncKeys, syncNowRef } from "../sync";
import { Dialog, ErrorLine } from "../ui";
import { CodedError } from "../shell";
import { closeShift, closeWarnings } from "./closeShift";
import { MoneyInput } from "./MoneyInput";
import { parseMoneyInput } from "./moneyEntry";
import { cashDenominations, sumDenominationCounts } from "./shifts";

export interface CloseShiftDialogProps {
  expectedCash: number;
  language: string;
  onClosed(sessionId: string): void;
  onCancel(): void;
}

type Mode = "count" | "total";
type Phase = "edit" | "sending" | "closing";

/** How long the close waits for the pending events to go out before it closes anyway. */
export const closeSendCapMs = 15_000;

const NOTES = /^\d{1,6}$/;

/** The count by notes: null when a field holds anything but 1 to 6 digits. */
export function readNoteFields(fields: Readonly<Record<string, string>>): {
  counts: Record<string, number> | null;
  invalid: Set<string>;
} {
  const counts: Record<string, number> = {};
  const invalid = new Set<string>();
  for (const note of cashDenominations) {
    const text = (fields[String(note)] ?? "").trim();
    if (text === "") continue;
    if (NOTES.test(text)) counts[String(note)] = Number(text);
    else invalid.add(String(note));
  }
  return { counts: invalid.size > 0 ? null : counts, invalid };
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Counts the drawer and closes the shift, after trying to send what is still waiting. */
export function CloseShiftDialog({ expectedCash, language, onClosed, onCancel }: CloseShiftDialogProps) {
  const t = useT();
  const session = useSessionStore((s) => s.session);
  const [mode, setMode] = useState<Mode>("count");
  const [fields, setFields] = useState<Record<string, string>>({});
  const [totalText, setTotalText] = useState("");
  const [note, setNote] = useState("");
  const [phase, setPhase] = useState<Phase>("edit");
  const [error, setError] = useState<string | null>(null);
  const [warnings, setWarnings] = useState<{ heldCarts: number; unsent: number } | null>(null);
  const working = useRef(false);
  const form = useRef<HTMLFormElement>(null);
  const modeChosen = useRef(false);

  // The field of the chosen way takes the typing that follows, not the radio button: after the
  // click is done, since the web view focuses a label's radio button once its click has run.
  useEffect(() => {
    if (!modeChosen.current) return;
    const timer = setTimeout(() => form.current?.querySelector<HTMLElement>("[data-autofocus]")?.focus(), 0);
    return () => clearTimeout(timer);
  }, [mode]);

  useEffect(() => {
    let live = true;
    closeWarnings(dbClient)
      .then((found) => live && setWarnings(found))
      .catch((failure: unknown) =>
        log.warn("could not count the held carts and unsent events", { error: errorText(failure) }),
      );
    return () => {
      live = false;
    };
  }, []);

  const { money, moneyWithUnit } = amountsIn(language);
  const notes = readNoteFields(fields);
  const counted =
    mode === "count" ? (notes.counts ? sumDenominationCounts(notes.counts) : null) : parseMoneyInput(totalText);
  const difference = counted === null ? null : counted - expectedCash;
  const busy = phase !== "edit";

  async function submit(event: FormEvent) {
    event.preventDefault();
    if (working.current) return;
    if (counted === null) return setError("INVALID_AMOUNT");
    if (useSessionStore.getState().saleInProgress) return setError("SALE_IN_PROGRESS");
    working.current = true;
    setError(null);
    try {
      if (!session) throw new Error("nobody is signed in");
      const branchId = await readSyncState(dbClient, syncKeys.branchId);
      if (!branchId) throw new Error("this till has no branch: it is not paired");
      const sync = syncNowRef.current;
      if (reachability.canTry && sync) {
        setPhase("sending");
        await Promise.race([sync.syncNow().catch(() => undefined), wait(closeSendCapMs)]);
      }
      setPhase("closing");
      const closed = await closeShift(dbClient, {
        countedCash: counted,
        counts: mode === "count" ? notes.counts : null,
        note,
        memberId: session.memberId,
        memberName: session.displayName,
        branchId,
      });
      notifyOutboxWritten();
      void syncNowRef.current?.syncNow().catch(() => undefined);
      onClosed(closed.sessionId);
    } catch (failure) {
      log.error("could not close the shift", { error: errorText(failure) });
      setError(failure instanceof CodedError ? failure.code : "OTHER");
      setPhase("edit");
    } finally {
      working.current = false;
    }
  }

  const cancel = () => {
    if (!working.current) onCancel();
  };
  const title = t("cash.close.title");
  const tone = difference === null || difference === 0 ? "" : difference < 0 ? " is-short" : " is-over";

  return (
    <Dialog label={title} onClose={cancel} className="close-shift-dialog">
      <form ref={form} onSubmit={submit}>
        <h2>{title}</h2>
        <p className="dialog-help">{t("cash.close.help")}</p>
        <fieldset className="close-mode" disabled={busy}>
          <legend>{t("cash.close.mode")}</legend>
          {(["count", "total"] as const).map((m) => (
            <label key={m} className={mode === m ? "is-chosen" : ""}>
              <input
                type="radio"
                name="close-mode"
                checked={mode === m}
                onChange={() => {
                  modeChosen.current = true;
                  setMode(m);
                }}
              />
              {t(m === "count" ? "cash.close.mode_count" : "cash.close.mode_total")}
            </label>
          ))}
        </fieldset>
        {/* Both ways of entering the count share one row of the form, the one not chosen hidden, so
            switching moves nothing below. */}
        <label
          className={mode === "total" ? "close-total" : "close-total is-idle"}
          inert={mode !== "total"}
          aria-hidden={mode !== "total"}
        >
          {t("cash.close.total")}
          <MoneyInput
            data-autofocus={mode === "total" ? true : undefined}
            disabled={busy}
            value={totalText}
            onChange={(e) => setTotalText(e.target.value)}
          />
        </label>
        <fieldset
          className={mode === "count" ? "close-notes" : "close-notes is-idle"}
          disabled={busy}
          inert={mode !== "count"}
          aria-hidden={mode !== "count"}
        >
          <legend>{t("cash.close.denominations")}</legend>
          {cashDenominations.map((denomination, i) => {
            const key = String(denomination);
            const text = (fields[key] ?? "").trim();
            const bad = notes.invalid.has(key);
            return (
              <label key={key} className={bad ? "close-note is-invalid" : "close-note"}>
                <span className="close-note-name">{money(denomination)}</span>
                <input
                  type="text"
                  inputMode="numeric"
                  autoComplete="off"
                  aria-label={t("cash.close.quantityOf", { denomination: money(denomination) })}
                  aria-invalid={bad}
                  data-autofocus={i === 0 && mode === "count" ? true : undefined}
                  value={fields[key] ?? ""}
                  onChange={(e) => setFields((f) => ({ ...f, [key]: e.target.value }))}
                />
                <span className="close-note-sum">
                  {text !== "" && !bad ? `= ${money(denomination * Number(text))}` : ""}
                </span>
              </label>
            );
          })}
        </fieldset>
        <dl className="close-figures">
          <div>
            <dt>{t("cash.close.counted")}</dt>
            <dd>{counted === null ? "—" : moneyWithUnit(counted)}</dd>
          </div>
          <div>
            <dt>{t("cash.close.expected")}</dt>
            <dd>{moneyWithUnit(expectedCash)}</dd>
          </div>
          <div className={`close-difference${tone}`}>
            <dt>{t("cash.close.difference")}</dt>
            <dd>{difference === null ? "—" : `${difference > 0 ? "+" : ""}${moneyWithUnit(difference)}`}</dd>
          </div>
        </dl>
        {/* Its room is kept while there is no difference, so the buttons below stay. */}
        <p className={difference ? `dialog-warning${tone}` : "dialog-warning is-empty"} role="status">
          {difference
            ? t(difference < 0 ? "cash.close.short" : "cash.close.over", { amount: money(Math.abs(difference)) })
            : ""}
        </p>
        <label>
          {t("cash.close.note")}
          <input
            type="text"
            maxLength={300}
            disabled={busy}
            value={note}
            placeholder={t("cash.close.notePlaceholder")}
            onChange={(e) => setNote(e.target.value)}
          />
        </label>
        {warnings && warnings.heldCarts > 0 && (
          <p className="dialog-note">{t("cash.close.heldCarts", { count: warnings.heldCarts })}</p>
        )}
        {warnings && warnings.unsent > 0 && (
          <p className="dialog-note">{t("cash.close.pending", { count: warnings.unsent })}</p>
        )}
        <div className="close-outcome">
          {error && <ErrorLine group="cash.close" code={error} className="dialog-error" />}
          {busy && (
            <p className="dialog-progress" role="status">
              {t(phase === "sending" ? "cash.close.sending" : "cash.close.closing")}
            </p>
          )}
        </div>
        <div className="dialog-actions">
          <button type="button" onClick={cancel} disabled={busy}>
            {t("cash.close.cancel")}
          </button>
          {/* As wide as its longer label whichever shows, so Back beside it stays where it is. */}
          <button
            type="submit"
            className={difference ? "is-primary close-submit with-difference" : "is-primary close-submit"}
            disabled={busy || counted === null}
          >
            <span aria-hidden={!difference}>{t("cash.close.submitWithDifference")}</span>
            <span aria-hidden={!!difference}>{t("cash.close.submit")}</span>
          </button>
        </div>
      </form>
    </Dialog>
  );
}
