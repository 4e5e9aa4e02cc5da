import { type FormEvent, type RefObject, useCallback, useEffect, useId, useMemo, useRef, useState } from "react";
import { renderSVG } from "uqr";
import { MoneyInput, parseMoneyInput, useRepeated } from "../cash";
import { dbClient } from "../data";
import { printErrorKey, vietQrPayload } from "../devices";
import { CodedError, errorText, isNativeRuntime, log } from "../shell";
import { hasPermission, useSessionStore } from "../staff";
import { amountsIn, dateTimeFormat, localeOf, type StringKey, useLanguage, useT } from "../strings";
import { notifyOutboxWritten, readSyncState, syncKeys } from "../sync";
import { ErrorLine } from "../ui";
import { type CustomerRecord, getCustomer, listDebtors, searchCustomers } from "./customers";
import {
  collectDebt,
  type DebtEntry,
  type DebtPayment,
  debtHistory,
  firstBankAccount,
  type PaymentMethod,
  paymentMethods,
  type TransferAccount,
} from "./debt";
import "./customers.css";

/** What printing a payment slip answers; it never throws. */
export type SlipPrintResult =
  | { status: "PRINTED"; drawerOpened: boolean }
  | { status: "NO_PRINTER" }
  | { status: "FAILED"; code: string; message: string };

export interface CustomersPageProps {
  /** Prints the slip of a recorded payment (the slip opens the drawer only for cash). */
  printSlip(paymentId: string, options: { copy?: boolean; openDrawer?: boolean }): Promise<SlipPrintResult>;
}

/** How often the list and the chosen customer are read again. */
export const customersRefreshMs = 4_000;

const knownKinds = ["SALE_DEBT", "PAYMENT", "SALE_CANCELLED", "SALE_RETURN", "ADJUSTMENT"];

function TransferQr({ payload, label }: { payload: string; label: string }) {
  // Drawn from the payload's modules alone, so the markup holds nothing typed by anyone.
  const svg = useMemo(() => renderSVG(payload, { ecc: "M", border: 2 }), [payload]);
  return (
    <div
      className="customer-qr"
      role="img"
      aria-label={label}
      data-payload={payload}
      dangerouslySetInnerHTML={{ __html: svg }}
    />
  );
}

/**
 * Should the foot still grow (an outcome longer than the room kept for it), the pane scrolls on by as
 * much, so what showed just above the foot (the amount field) stays in sight rather than going under it.
 * A foot that changes with the window (its room differs by size) leaves the pane where it is.
 */
function useFootKeepsWhatIsAbove(foot: RefObject<HTMLElement | null>, present: boolean) {
  useEffect(() => {
    const element = foot.current;
    const pane = element?.parentElement;
    if (!element || !pane) return;
    let height = element.offsetHeight;
    let paneHeight = pane.clientHeight;
    const observer = new ResizeObserver(() => {
      const now = element.offsetHeight;
      if (pane.clientHeight === paneHeight) pane.scrollTop += now - height;
      height = now;
      paneHeight = pane.clientHeight;
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [foot, present]);
}

interface Done {
  payment: DebtPayment;
  name: string;
  slip: "printing" | SlipPrintResult;
}

/** Customers and their debt: who owes, one customer's history, and taking a payment. */
export function CustomersPage({ printSlip }: CustomersPageProps) {
  const t = useT();
  const language = useLanguage();
  const session = useSessionStore((s) => s.session);
  const native = isNativeRuntime();
  const canView = !native || hasPermission(session, "customer.view") || hasPermission(session, "customer.debt.collect");
  const canCollect = !native || hasPermission(session, "customer.debt.collect");

  const [search, setSearch] = useState("");
  const [list, setList] = useState<CustomerRecord[]>([]);
  const [chosenId, setChosenId] = useState<string | null>(null);
  const [chosen, setChosen] = useState<CustomerRecord | null>(null);
  const [history, setHistory] = useState<DebtEntry[]>([]);
  const [account, setAccount] = useState<TransferAccount | null>(null);
  const [amountText, setAmountText] = useState("");
  const [method, setMethod] = useState<PaymentMethod>("CASH");
  const [reference, setReference] = useState("");
  const [note, setNote] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState<Done | null>(null);
  const [busy, setBusy] = useState(false);
  const working = useRef(false);
  const formId = useId();
  const foot = useRef<HTMLElement>(null);
  useFootKeepsWhatIsAbove(foot, canCollect && chosen !== null);

  const { moneyWithUnit: money } = amountsIn(language);

  const readAll = useCallback(async () => {
    try {
      const text = search.trim();
      setList(text ? await searchCustomers(dbClient, text, 50) : await listDebtors(dbClient, "", 100));
      if (chosenId) {
        setChosen(await getCustomer(dbClient, chosenId));
        setHistory(await debtHistory(dbClient, chosenId));
      }
    } catch (failure) {
      log.error("could not read the customers", { error: errorText(failure) });
    }
  }, [search, chosenId]);

  useRepeated(readAll, native ? customersRefreshMs : null, canView);

  useEffect(() => {
    if (!canView) return;
    firstBankAccount(dbClient)
      .then(setAccount)
      .catch((failure: unknown) => log.error("could not read the customers", { error: errorText(failure) }));
  }, [canView]);

  function choose(id: string) {
    setChosenId(id);
    setChosen(list.find((c) => c.id === id) ?? null);
    setHistory([]);
    setAmountText("");
    setReference("");
    setNote("");
    setError(null);
    setDone(null);
    setMethod("CASH");
  }

  const amount = parseMoneyInput(amountText);
  const owed = chosen ? Math.max(chosen.debtBalance, 0) : 0;
  const exceeded = amount !== null && amount > owed;

  async function print(paymentId: string, copy: boolean) {
    const outcome = await printSlip(paymentId, copy ? { copy: true } : { openDrawer: true });
    setDone((d) => (d && d.payment.paymentId === paymentId ? { ...d, slip: outcome } : d));
  }

  async function submit(event: FormEvent) {
    event.preventDefault();
    if (working.current || !chosen) return;
    if (amount === null || amount <= 0) return setError("INVALID_AMOUNT");
    working.current = true;
    setBusy(true);
    setError(null);
    try {
      if (!session && native) throw new Error("nobody is signed in");
      const branchId = (await readSyncState(dbClient, syncKeys.branchId)) ?? "";
      const payment = await collectDebt(dbClient, {
        customerId: chosen.id,
        amount,
        method,
        reference: method === "CASH" ? null : reference,
        note,
        memberId: session?.memberId ?? "",
        memberName: session?.displayName ?? "",
        branchId,
      });
      notifyOutboxWritten();
      setAmountText("");
      setReference("");
      setNote("");
      setDone({ payment, name: chosen.name, slip: "printing" });
      await readAll();
      await print(payment.paymentId, false);
    } catch (failure) {
      log.error("could not collect the debt", { error: errorText(failure) });
      setError(failure instanceof CodedError ? failure.code : "OTHER");
    } finally {
      working.current = false;
      setBusy(false);
    }
  }

  if (!canView) {
    return (
      <section className="page customers-page">
        <h1>{t("customer.screen.title")}</h1>
        <p>{t("customer.screen.noPermission")}</p>
      </section>
    );
  }

  const listTotal = list.reduce((sum, c) => sum + Math.max(c.debtBalance, 0), 0);
  const searching = search.trim() !== "";
  const when = (at: string | null) =>
    at ? dateTimeFormat(localeOf(language), { dateStyle: "short", timeStyle: "short" }).format(new Date(at)) : "";
  const qr =
    chosen && method === "BANK_TRANSFER" && account && amount !== null && amount > 0
      ? vietQrPayload({ bin: account.bankBin, accountNumber: account.accountNumber, amount, note: "THU NO" })
      : null;

  return (
    <section className="page customers-page">
      <h1>{t("customer.screen.title")}</h1>
      <div className="customers-columns">
        <div className="customers-list-pane">
          <input
            // The page opens to find someone: the typing goes into the box at once.
            autoFocus
            type="search"
            className="customers-search"
            aria-label={t("customer.screen.list")}
            placeholder={t("customer.picker.placeholder")}
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
          <p className="customers-summary">
            {searching
              ? t("customer.screen.found", { count: list.length })
              : t("customer.screen.owedSummary", { count: list.length, total: money(listTotal) })}
          </p>
          {list.length === 0 ? (
            <p className="customers-empty">
              {t(searching ? "customer.screen.noneFound" : "customer.screen.nobodyOwes")}
            </p>
          ) : (
            <ul className="customers-list">
              {list.map((c) => (
                <li key={c.id}>
                  <button
                    type="button"
                    className={c.id === chosenId ? "customer-row is-chosen" : "customer-row"}
                    onClick={() => choose(c.id)}
                  >
                    <span className="customer-row-text">
                      <span className="customer-row-name">{c.name}</span>
                      <span className="customer-row-sub">{c.phone ?? c.code ?? "—"}</span>
                    </span>
                    <span className={c.debtBalance > 0 ? "customer-row-debt is-owed" : "customer-row-debt"}>
                      {money(c.debtBalance)}
                    </span>
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>
        <div className="customers-detail-pane" aria-label={t("customer.screen.detail")}>
          {!chosen ? (
            <p className="customers-empty">{t("customer.screen.pick")}</p>
          ) : (
            <>
              <header className="customer-head">
                <h2>{chosen.name}</h2>
                <p>{[chosen.phone, chosen.code].filter(Boolean).join(" · ") || "—"}</p>
              </header>
              <div className="customer-tiles">
                <div className={chosen.debtBalance > 0 ? "customer-tile is-owed" : "customer-tile"}>
                  <span>{t("customer.screen.owes")}</span>
                  <strong>{money(chosen.debtBalance)}</strong>
                </div>
                <div className="customer-tile">
                  <span>{t("customer.screen.limit")}</span>
                  <strong>{chosen.creditLimit > 0 ? money(chosen.creditLimit) : t("customer.screen.noLimit")}</strong>
                </div>
                <div className="customer-tile">
                  <span>{t("customer.screen.points")}</span>
                  <strong>{chosen.pointsBalance.toLocaleString(localeOf(language))}</strong>
                </div>
              </div>
              {canCollect ? (
                <form id={formId} className="customer-collect" onSubmit={submit}>
                  <h3>{t("customer.collect.title")}</h3>
                  <div className="customer-amount">
                    <label>
                      {t("customer.collect.amount")}
                      <MoneyInput value={amountText} disabled={busy} onChange={(e) => setAmountText(e.target.value)} />
                    </label>
                    {/* Its room kept once nothing is owed, so the amount field keeps its width and place. */}
                    <button
                      type="button"
                      className={chosen.debtBalance > 0 ? "button" : "button is-kept"}
                      disabled={busy}
                      aria-hidden={chosen.debtBalance > 0 ? undefined : true}
                      inert={chosen.debtBalance <= 0}
                      onClick={() => setAmountText(String(chosen.debtBalance))}
                    >
                      {t("customer.collect.all")}
                    </button>
                  </div>
                  {method !== "CASH" && (
                    <label>
                      {t("customer.collect.reference")}
                      <input
                        type="text"
                        maxLength={100}
                        disabled={busy}
                        value={reference}
                        onChange={(e) => setReference(e.target.value)}
                      />
                    </label>
                  )}
                  {qr && (
                    <div className="customer-qr-box">
                      <TransferQr payload={qr} label={t("customer.collect.qr")} />
                      <p>{t("customer.collect.qrHelp")}</p>
                    </div>
                  )}
                  <label>
                    {t("customer.collect.note")}
                    <input
                      type="text"
                      maxLength={200}
                      disabled={busy}
                      value={note}
                      onChange={(e) => setNote(e.target.value)}
                    />
                  </label>
                </form>
              ) : (
                <p className="customers-empty">{t("customer.collect.noPermission")}</p>
              )}
              <section className="customer-history">
                <h3>{t("customer.screen.history")}</h3>
                {history.length === 0 ? (
                  <p className="customers-empty">{t("customer.screen.noHistory")}</p>
                ) : (
                  <ul>
                    {history.map((entry) => (
                      <li key={`${entry.pending ? "p" : "s"}-${entry.id}`}>
                        <span className="history-kind">
                          {knownKinds.includes(entry.kind)
                            ? t(`customer.screen.kind.${entry.kind}` as StringKey)
                            : entry.kind}
                          {entry.orderNo ? ` · ${entry.orderNo}` : ""}
                        </span>
                        <span className="history-meta">
                          {[when(entry.at), entry.pending ? t("customer.screen.notSent") : null, entry.note]
                            .filter(Boolean)
                            .join(" · ")}
                        </span>
                        <span className={entry.amount > 0 ? "history-amount is-up" : "history-amount is-down"}>
                          {entry.amount > 0 ? "+" : "−"}
                          {money(Math.abs(entry.amount))}
                        </span>
                      </li>
                    ))}
                  </ul>
                )}
              </section>
              {canCollect && (
                // The way to pay and the button stay at the pane's foot, as a dialog's actions do; what
                // the payment led to shows just above them.
                <footer ref={foot} className="customer-foot">
                  {/* Room kept from the start for what the payment typed or taken led to, so nothing above or
                      beside moves when it comes. */}
                  <div className="customer-outcome">
                    {error ? (
                      <ErrorLine group="customer.collect" code={error} className="dialog-error" />
                    ) : exceeded ? (
                      <p className="dialog-warning" role="status">
                        {t("customer.collect.exceeded", { owed: money(owed) })}
                      </p>
                    ) : (
                      done && (
                        <div className="customer-done" role="status">
                          <p>
                            {t("customer.collect.done", { amount: money(done.payment.amount), name: done.name })}
                            {done.payment.exceeded ? ` ${t("customer.collect.exceededDone")}` : ""}
                          </p>
                          <p>
                            {done.slip === "printing"
                              ? t("customer.collect.printing")
                              : done.slip.status === "PRINTED"
                                ? t(
                                    done.slip.drawerOpened
                                      ? "customer.collect.printedDrawer"
                                      : "customer.collect.printed",
                                  )
                                : done.slip.status === "NO_PRINTER"
                                  ? t("customer.collect.noPrinter")
                                  : t("customer.collect.printFailed", { reason: t(printErrorKey(done.slip.code)) })}
                          </p>
                          {done.slip !== "printing" && (
                            <button
                              type="button"
                              className="button"
                              onClick={() => void print(done.payment.paymentId, true)}
                            >
                              {t("customer.collect.reprint")}
                            </button>
                          )}
                        </div>
                      )
                    )}
                  </div>
                  <div className="customer-foot-actions">
                    <fieldset className="customer-methods" disabled={busy}>
                      {/* The buttons name the ways; the foot keeps to one row. */}
                      <legend className="visually-hidden">{t("customer.collect.method")}</legend>
                      {paymentMethods.map((m) => (
                        <button
                          key={m}
                          type="button"
                          className={m === method ? "button is-chosen" : "button"}
                          aria-pressed={m === method}
                          onClick={() => setMethod(m)}
                        >
                          {t(`sale.pay.method.${m}` as StringKey)}
                        </button>
                      ))}
                    </fieldset>
                    <button type="submit" form={formId} className="button is-primary" disabled={busy}>
                      {amount !== null && amount > 0
                        ? t("customer.collect.submitAmount", { amount: money(amount) })
                        : t("customer.collect.submit")}
                    </button>
                  </div>
                </footer>
              )}
            </>
          )}
        </div>
      </div>
    </section>
  );
}
