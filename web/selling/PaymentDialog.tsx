import { type KeyboardEvent, useEffect, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { MoneyInput } from "../cash";
import { dbClient } from "../data";
import { vietQrPayload } from "../devices";
import { errorText, isNativeRuntime, log } from "../shell";
import { formatNumber, useLanguage, useT } from "../strings";
import { newId } from "../sync";
import { Dialog } from "../ui";
import type { CartCustomer } from "./cart";
import { parseSalePrice } from "./newProduct";
import {
  cashPayment,
  nonCashPayment,
  type Payment,
  type PaymentMethod,
  quickCashAmounts,
  quickCashNotes,
  summarizePayments,
} from "./payments";
import { QrCode } from "./QrCode";
import { selectWholeOnPress } from "./selectWhole";

export type BankAccount = {
  id: string;
  bank_bin: string;
  bank_name: string | null;
  account_number: string;
  account_name: string;
  is_default: number;
};

export interface PaymentDialogProps {
  total: number;
  payments: readonly Payment[];
  customer: CartCustomer | null;
  /** A completion is running: finishing is ignored. */
  busy?: boolean;
  onAdd(payment: Payment): void;
  onRemove(id: string): void;
  onConfirm(): void;
  onClose(): void;
  onPickCustomer(): void;
  onQrChange(payload: string | null): void;
  onMethodChange?(method: PaymentMethod, remaining: number): void;
}

export function readBankAccounts(): Promise<BankAccount[]> {
  return dbClient.query<BankAccount>(
    `SELECT id, bank_bin, bank_name, account_number, account_name, is_default FROM bank_accounts
     ORDER BY is_default DESC, bank_name`,
  );
}

export function debtPreview(customer: CartCustomer, remaining: number) {
  const before = customer.debtBalance;
  const after = before + remaining;
  return { before, after, overLimit: customer.creditLimit > 0 && remaining > 0 && after > customer.creditLimit };
}

const methods: readonly PaymentMethod[] = ["CASH", "BANK_TRANSFER", "OTHER"];
const referenceMax = 100;

/** Takes the money for the cart: cash with change, a transfer with its QR code, card or other, or debt. */
export function PaymentDialog(props: PaymentDialogProps) {
  const { total, payments, customer, onQrChange, onMethodChange } = props;
  const t = useT();
  const language = useLanguage();
  const money = (n: number) => formatNumber(n, language);
  const [method, setMethod] = useState<PaymentMethod>("CASH");
  const [amountText, setAmountText] = useState("");
  const [reference, setReference] = useState("");
  const [accounts, setAccounts] = useState<BankAccount[]>([]);
  const [accountId, setAccountId] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const amountLabel = useRef<HTMLLabelElement>(null);
  const finishButton = useRef<HTMLButtonElement>(null);

  const summary = summarizePayments(total, payments, { allowUnderpaid: customer !== null });
  const remaining = Math.max(total - summary.paid, 0);
  const amount = parseSalePrice(amountText);
  const account = accounts.find((a) => a.id === accountId) ?? accounts[0] ?? null;

  useEffect(() => {
    if (!isNativeRuntime()) return;
    let live = true;
    readBankAccounts().then(
      // An empty list again is no change to draw.
      (rows) => live && setAccounts((shown) => (rows.length === 0 && shown.length === 0 ? shown : rows)),
      (failure: unknown) => log.warn("could not read the bank accounts", { failure: errorText(failure) }),
    );
    return () => {
      live = false;
    };
  }, []);

  // A new amount to take or another method starts the field afresh.
  const fieldFor = `${method}:${remaining}`;
  const [filledFor, setFilledFor] = useState("");
  if (filledFor !== fieldFor) {
    setFilledFor(fieldFor);
    setAmountText(remaining > 0 ? String(remaining) : "");
    setError(null);
  }
  useEffect(() => {
    onMethodChange?.(method, remaining);
    if (remaining > 0) {
      const field = amountLabel.current?.querySelector("input");
      field?.focus();
      field?.select();
    } else {
      finishButton.current?.focus();
    }
  }, [remaining, method, onMethodChange]);

  const qrPayload =
    method === "BANK_TRANSFER" && account && amount !== null
      ? vietQrPayload({ bin: account.bank_bin, accountNumber: account.account_number, amount })
      : null;
  useEffect(() => {
    onQrChange(qrPayload);
  }, [qrPayload, onQrChange]);
  useEffect(() => () => onQrChange(null), [onQrChange]);

  function add() {
    if (amount === null) {
      setError(t("sale.pay.errors.amount"));
      return;
    }
    const id = newId();
    const payment =
      method === "CASH"
        ? cashPayment(id, amount, remaining)
        : nonCashPayment(id, method, amount, remaining, {
            reference,
            bankAccountId: method === "BANK_TRANSFER" ? (account?.id ?? null) : null,
          });
    if (!payment) {
      setError(method === "CASH" ? t("sale.pay.errors.amount") : t("sale.pay.errors.tooMuch", { remaining: money(remaining) }));
      return;
    }
    setError(null);
    setReference("");
    props.onAdd(payment);
  }

  // Enter in the amount records it, whatever the method: the same as its button.
  function amountKey(event: KeyboardEvent<HTMLInputElement>) {
    if (event.key !== "Enter") return;
    event.preventDefault();
    if (method === "BANK_TRANSFER" && !account) return;
    add();
  }

  // A quick amount fills the field and leaves the focus there, so Enter records it; selected whole,
  // as the keyboard's way in leaves it, so what is typed or a click into it next replaces it.
  function fillAmount(value: number) {
    flushSync(() => {
      setAmountText(String(value));
      setError(null);
    });
    const field = amountLabel.current?.querySelector("input");
    field?.focus();
    field?.select();
  }

  function finish() {
    if (!summary.complete || props.busy) return;
    props.onConfirm();
  }

  const fullyPaid = remaining === 0;
  const debt = customer && remaining > 0 ? remaining : 0;
  const preview = customer ? debtPreview(customer, remaining) : null;
  const quick = quickCashAmounts(remaining);
  const addLabel =
    amount === null
      ? t(method === "BANK_TRANSFER" ? "sale.pay.received" : "sale.pay.add")
      : method === "CASH"
        ? t("sale.pay.addCash", { amount: money(amount) })
        : method === "BANK_TRANSFER"
          ? t("sale.pay.receivedAmount", { amount: money(amount) })
          : t("sale.pay.addOther", { amount: money(amount) });
  const finishLabel =
    debt > 0
      ? t("customer.debt.finishOnCredit", { amount: money(debt) })
      : summary.change > 0
        ? t("sale.pay.finishWithChange", { amount: money(summary.change) })
        : t("sale.pay.finish");
  const showTransferForm = method !== "BANK_TRANSFER" || accounts.length > 0;
  const amountField = (
    <label className={method === "CASH" ? "pay-field pay-cash-field" : "pay-field"} ref={amountLabel}>
      <span>{t(method === "CASH" ? "sale.pay.handedOver" : "sale.pay.amount")}</span>
      <MoneyInput
        className="pay-amount"
        value={amountText}
        aria-invalid={error !== null}
        onMouseDown={selectWholeOnPress}
        onChange={(e) => {
          setAmountText(e.target.value);
          setError(null);
        }}
        onKeyDown={amountKey}
      />
    </label>
  );
  const referenceField = (
    <label className="pay-field">
      <span>{t(method === "BANK_TRANSFER" ? "sale.pay.reference" : "sale.pay.referenceOther")}</span>
      <input type="text" maxLength={referenceMax} value={reference} onChange={(e) => setReference(e.target.value)} />
    </label>
  );
  const errorLine = error && (
    <p className="error-line" role="alert">
      {error}
    </p>
  );
  const addButton = (
    <button
      type="button"
      className="button pay-add"
      disabled={method === "BANK_TRANSFER" && (!account || amount === null)}
      onClick={add}
    >
      {addLabel}
    </button>
  );

  return (
    <Dialog label={t("sale.pay.title")} className={`sale-dialog payment-dialog${fullyPaid ? " paid" : ""}`} onClose={props.onClose}>
      <h2>{t("sale.pay.title")}</h2>
      <dl className="pay-summary" aria-label={t("sale.pay.summary")}>
        <div>
          <dt>{t("sale.pay.total")}</dt>
          <dd className="num">{money(total)}</dd>
        </div>
        <div>
          <dt>{t("sale.pay.paid")}</dt>
          <dd className="num">{money(summary.paid)}</dd>
        </div>
        {remaining > 0 ? (
          <div className="pay-big">
            <dt>{t("sale.pay.remaining")}</dt>
            <dd className="num" data-pay-remaining="">{money(remaining)}</dd>
          </div>
        ) : summary.change > 0 ? (
          <div className="pay-big good">
            <dt>{t("sale.pay.change")}</dt>
            <dd className="num" data-pay-change="">{money(summary.change)}</dd>
          </div>
        ) : (
          <div className="pay-big good">
            <dt>{t("sale.pay.remaining")}</dt>
            <dd className="num">{money(0)}</dd>
          </div>
        )}
      </dl>

      <section className="pay-lines" aria-label={t("sale.pay.lines")}>
        {payments.length === 0 ? (
          <p className="muted">{t("sale.pay.noLines")}</p>
        ) : (
          <ul>
            {payments.map((p) => (
              <li key={p.id} className="pay-line">
                {!fullyPaid && <span className="pay-method">{t(`sale.pay.method.${p.method}`)}</span>}
                <span className="pay-note">
                  {p.method === "CASH" && p.tendered > p.amount && t("sale.pay.tendered", { amount: money(p.tendered) })}
                  {p.reference}
                </span>
                <span className="num">{money(p.amount)}</span>
                <button type="button" className="remove" aria-label={t("sale.pay.removeLine")} onClick={() => props.onRemove(p.id)}>
                  ✕
                </button>
              </li>
            ))}
          </ul>
        )}
        {fullyPaid && payments.length > 0 && (
          <button type="button" className="link" onClick={() => props.onRemove(payments.at(-1)!.id)}>
            {t("sale.pay.undo")}
          </button>
        )}
      </section>

      {remaining > 0 && (
        <div className="pay-notes">
          {payments.length > 0 && <p className="muted">{t("sale.pay.splitHint")}</p>}
          {!customer ? (
            <div className="pay-warn">
              <p>{t("sale.pay.underpaidBlocked")}</p>
              <button type="button" className="button" onClick={props.onPickCustomer}>
                {t("customer.debt.pickToOwe")}
              </button>
            </div>
          ) : (
            preview && (
              <div className={preview.overLimit ? "pay-warn" : "pay-debt"}>
                <p>{t("customer.debt.willOwe", { name: customer.name, amount: money(remaining) })}</p>
                <p>{t("customer.debt.balance", { before: money(preview.before), after: money(preview.after) })}</p>
                {preview.overLimit && <p>{t("customer.debt.overLimit", { limit: money(customer.creditLimit) })}</p>}
              </div>
            )
          )}
        </div>
      )}

      {remaining > 0 && (
        <section className="pay-form">
          <div className="pay-methods" role="group" aria-label={t("sale.pay.methods")}>
            {methods.map((m) => (
              <button key={m} type="button" className={m === method ? "button chosen" : "button"} aria-pressed={m === method} onClick={() => setMethod(m)}>
                {t(`sale.pay.method.${m}`)}
              </button>
            ))}
          </div>
          {showTransferForm ? (
            method === "BANK_TRANSFER" && account ? (
              // The code beside what the cashier fills in: the whole code and the buttons stay in view.
              <div className="pay-transfer">
                <div className="pay-qr">
                  {qrPayload ? (
                    <QrCode payload={qrPayload} size={176} label={t("sale.pay.qrLabel", { amount: money(amount ?? 0) })} />
                  ) : (
                    <p className="muted">{t("sale.pay.qrNeedsAmount")}</p>
                  )}
                </div>
                <div className="pay-transfer-side">
                  <div className="pay-account">
                    {accounts.length > 1 && (
                      <label>
                        <span>{t("sale.pay.account")}</span>
                        <select value={account.id} onChange={(e) => setAccountId(e.target.value)}>
                          {accounts.map((a) => (
                            <option key={a.id} value={a.id}>
                              {a.bank_name ?? a.bank_bin} · {a.account_number}
                            </option>
                          ))}
                        </select>
                      </label>
                    )}
                    <dl>
                      <dt>{t("sale.pay.bank")}</dt>
                      <dd>{account.bank_name ?? account.bank_bin}</dd>
                      <dt>{t("sale.pay.number")}</dt>
                      <dd>{account.account_number}</dd>
                      <dt>{t("sale.pay.holder")}</dt>
                      <dd>{account.account_name}</dd>
                    </dl>
                  </div>
                  <div className="pay-fields">
                    {amountField}
                    {referenceField}
                  </div>
                  {errorLine}
                  {addButton}
                </div>
              </div>
            ) : (
              <>
                {amountField}
                {method === "CASH" && (
                  <>
                    <div className="pay-quick" role="group" aria-label={t("sale.pay.quick")}>
                      {quick.map((q) => (
                        <button key={`q${q}`} type="button" className="button" onClick={() => fillAmount(q)}>
                          {q === remaining ? t("sale.pay.exact") : money(q)}
                        </button>
                      ))}
                      <span className="notes-break" />
                      {quickCashNotes.map((note) => (
                        <button key={`n${note}`} type="button" className="button note" onClick={() => fillAmount(note)}>
                          {money(note)}
                        </button>
                      ))}
                    </div>
                  </>
                )}
                {method !== "CASH" && referenceField}
                {/* The change or the error in a line kept for them, so the record button stays put. */}
                <div className="pay-status">
                  {errorLine ||
                    (method === "CASH" && amount !== null && amount > remaining && (
                      <p className="pay-change-is">{t("sale.pay.changeIs", { amount: money(amount - remaining) })}</p>
                    ))}
                </div>
                {addButton}
              </>
            )
          ) : (
            <p className="pay-warn">{t("sale.pay.noAccount")}</p>
          )}
        </section>
      )}

      <footer className="dialog-actions pay-foot">
        {!summary.complete && <p className="muted">{t("sale.pay.finishHint", { amount: money(remaining) })}</p>}
        <button type="button" className="button" onClick={props.onClose}>
          {t("sale.pay.back")} <kbd>Esc</kbd>
        </button>
        <button ref={finishButton} type="button" className="primary pay-finish" disabled={!summary.complete || props.busy} onClick={finish}>
          {finishLabel}
        </button>
      </footer>
    </Dialog>
  );
}
