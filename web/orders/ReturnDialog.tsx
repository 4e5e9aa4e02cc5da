import { useCallback, useEffect, useMemo, useState } from "react";
import { dbClient } from "../data";
import { MoneyInput, parseMoneyInput } from "../cash";
import { parseQuantity } from "../inventory";
import type { PrintResult } from "../selling";
import { CodedError, errorText, log } from "../shell";
import { amountsIn, formatMilli, quantityText, t, useT, type Language } from "../strings";
import { notifyOutboxWritten } from "../sync";
import { Dialog, ErrorLine, useAction } from "../ui";
import {
  createReturn,
  defaultRefundMethod,
  planReturn,
  refundMethods,
  returnableLines,
  type RefundMethod,
  type ReturnableLine,
  type ReturnPlan,
  type ReturnSelection,
} from "./returns";
import { printReturnSlip } from "./returnSlip";

export interface ReturnOutcome {
  returnNo: string;
  refundTotal: number;
  debtApplied: number;
  due: number;
  cashRefund: number;
  print: PrintResult;
}

export interface ReturnDialogProps {
  orderId: string;
  orderNo: string;
  approvedByMemberId: string | null;
  actor: { memberId: string; name: string };
  language: Language;
  onClose(): void;
  onDone(outcome: ReturnOutcome): void;
}

type RefundTexts = Record<RefundMethod, string>;
const noRefunds: RefundTexts = { CASH: "", BANK_TRANSFER: "", OTHER: "" };

/** Thousandths of a quantity field: 0 for an empty field or a zero, null for one that does not read. */
export function readQuantityField(text: string): number | null {
  const trimmed = text.trim();
  if (trimmed === "" || /^0+([.,]0{0,3})?$/.test(trimmed)) return 0;
  return parseQuantity(trimmed);
}

/** Whole đồng of a refund field: 0 when empty, null when it does not read. */
const readMoneyField = (text: string): number | null => (text.trim() === "" ? 0 : parseMoneyInput(text));

const logFailure = (failure: unknown) => log.error("could not record the return", { error: errorText(failure) });

/** The lines of a sale the customer brings back, and how the money goes back. */
export function ReturnDialog({
  orderId,
  orderNo,
  approvedByMemberId,
  actor,
  language,
  onClose,
  onDone,
}: ReturnDialogProps) {
  const tr = useT();
  const [lines, setLines] = useState<ReturnableLine[] | null>(null);
  const [method, setMethod] = useState<RefundMethod>("CASH");
  const [quantities, setQuantities] = useState<Record<string, string>>({});
  const [restock, setRestock] = useState<Record<string, boolean>>({});
  const [edited, setEdited] = useState<RefundTexts | null>(null);
  const [reason, setReason] = useState("");

  useEffect(() => {
    let live = true;
    Promise.all([returnableLines(dbClient, orderId), defaultRefundMethod(dbClient, orderId)])
      .then(([read, first]) => {
        if (!live) return;
        setLines(read);
        setMethod(first);
      })
      .catch((failure: unknown) => {
        log.warn("could not read the sale to return", { error: errorText(failure) });
        if (live) setLines([]);
      });
    return () => {
      live = false;
    };
  }, [orderId]);

  const fields = useMemo(
    () =>
      (lines ?? []).map((line) => {
        const milli = readQuantityField(quantities[line.itemId] ?? "");
        return { line, milli, invalid: milli === null || milli > line.remainingMilli };
      }),
    [lines, quantities],
  );
  const selections: ReturnSelection[] = useMemo(
    () =>
      fields
        .filter((f) => !f.invalid && (f.milli ?? 0) > 0)
        .map((f) => ({ itemId: f.line.itemId, quantityMilli: f.milli!, restock: restock[f.line.itemId] ?? true })),
    [fields, restock],
  );
  const selectionKey = JSON.stringify(selections);

  // The plan of the current choice only: an answer for an earlier choice is not shown.
  const [planned, setPlanned] = useState<{ key: string; plan: ReturnPlan | null; error: string | null } | null>(null);
  useEffect(() => {
    const picked = JSON.parse(selectionKey) as ReturnSelection[];
    if (picked.length === 0) return;
    let live = true;
    planReturn(dbClient, orderId, picked).then(
      (plan) => live && setPlanned({ key: selectionKey, plan, error: null }),
      (failure: unknown) =>
        live &&
        setPlanned({ key: selectionKey, plan: null, error: failure instanceof CodedError ? failure.code : "OTHER" }),
    );
    return () => {
      live = false;
    };
  }, [orderId, selectionKey]);
  const current = selections.length > 0 && planned?.key === selectionKey ? planned : null;
  const plan = current?.plan ?? null;
  const planError = current?.error ?? null;

  // Until the cashier edits them, the refund fields follow the plan: the whole due amount by the default method.
  const due = plan?.due ?? 0;
  const refundTexts: RefundTexts = edited ?? { ...noRefunds, ...(due > 0 ? { [method]: String(due) } : {}) };
  const refundAmounts = refundMethods.map((m) => [m, readMoneyField(refundTexts[m])] as const);
  const refundInvalid = refundAmounts.some(([, amount]) => amount === null);
  const gap = due - refundAmounts.reduce((sum, [, amount]) => sum + (amount ?? 0), 0);
  const firstInvalid = fields.find((f) => f.invalid);
  const quantityInvalid = firstInvalid !== undefined;
  const debtApplied = plan?.debtApplied ?? 0;

  const record = useCallback(async (): Promise<ReturnOutcome> => {
    if (!plan) throw new Error("no plan");
    const done = await createReturn(dbClient, {
      orderId,
      selections: plan.lines.map((l) => ({
        itemId: l.line.itemId,
        quantityMilli: l.quantityMilli,
        restock: l.restock,
      })),
      refunds: refundAmounts
        .filter(([, amount]) => (amount ?? 0) > 0)
        .map(([m, amount]) => ({ method: m, amount: amount! })),
      reason,
      actor,
      approvedByMemberId,
    });
    notifyOutboxWritten();
    const print = await printReturnSlip(dbClient, done.returnId, t, { openDrawer: true });
    return {
      returnNo: done.returnNo,
      refundTotal: done.refundTotal,
      debtApplied: done.debtApplied,
      due: done.refundTotal - done.debtApplied,
      cashRefund: done.cashRefund,
      print,
    };
  }, [plan, orderId, refundAmounts, reason, actor, approvedByMemberId]);
  const confirm = useAction(record, { onFailure: logFailure });

  const canConfirm = plan !== null && !quantityInvalid && !refundInvalid && gap === 0 && !confirm.busy;

  function setQuantity(itemId: string, text: string) {
    setQuantities((q) => ({ ...q, [itemId]: text }));
    setEdited(null);
  }

  async function submit() {
    if (!canConfirm) return;
    const result = await confirm.run();
    if (result) onDone(result.value);
  }

  // Shown once the lines are read: laid out without them first, it grew under the pointer that opened it.
  if (lines === null) return null;

  const { money } = amountsIn(language);
  const quantity = (milli: number) => formatMilli(milli, language);
  const decimalMark = language === "vi" ? "," : ".";

  return (
    <Dialog
      label={tr("orders.return.title", { orderNo })}
      onClose={() => !confirm.busy && onClose()}
      className="return-dialog"
    >
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <h2>{tr("orders.return.title", { orderNo })}</h2>
        <p className="orders-hint">{tr("orders.return.hint")}</p>
        <table className="return-lines">
          <thead>
            <tr>
              <th>{tr("orders.product")}</th>
              <th className="num">{tr("orders.return.sold")}</th>
              <th className="num">{tr("orders.return.alreadyReturned")}</th>
              <th>{tr("orders.return.now")}</th>
              <th>{tr("orders.return.restock")}</th>
            </tr>
          </thead>
          <tbody>
            {fields.map(({ line, invalid }, i) => {
              const left = line.remainingMilli > 0;
              return (
                <tr key={line.itemId} className={left ? undefined : "is-done"}>
                  <td>
                    <span className="return-product">{line.productName}</span>
                    <span className="orders-muted">
                      {money(line.unitPrice)}
                      {line.unitName ? ` / ${line.unitName}` : ""}
                    </span>
                  </td>
                  <td className="num">{quantity(line.soldMilli)}</td>
                  <td className="num">{line.returnedMilli > 0 ? quantity(line.returnedMilli) : "—"}</td>
                  <td>
                    {left ? (
                      <div className="return-quantity">
                        <input
                          type="text"
                          inputMode="decimal"
                          autoComplete="off"
                          aria-label={`${tr("orders.return.now")}: ${line.productName}`}
                          aria-invalid={invalid || undefined}
                          data-autofocus={i === fields.findIndex((f) => f.line.remainingMilli > 0) || undefined}
                          className={invalid ? "is-invalid" : undefined}
                          value={quantities[line.itemId] ?? ""}
                          onChange={(e) => setQuantity(line.itemId, e.target.value)}
                        />
                        <button
                          type="button"
                          className="button"
                          onClick={() => setQuantity(line.itemId, quantityText(line.remainingMilli, decimalMark))}
                        >
                          {tr("orders.return.all", { count: quantity(line.remainingMilli) })}
                        </button>
                      </div>
                    ) : (
                      <span className="orders-muted">{tr("orders.return.nothingLeft")}</span>
                    )}
                  </td>
                  <td className="center">
                    <input
                      type="checkbox"
                      aria-label={`${tr("orders.return.restock")}: ${line.productName}`}
                      disabled={!left}
                      checked={restock[line.itemId] ?? true}
                      onChange={(e) => setRestock((r) => ({ ...r, [line.itemId]: e.target.checked }))}
                    />
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
        <p className="orders-hint">{tr("orders.return.restockHint")}</p>
        {/* Kept from the start, figures or not, so the plan's coming moves the reason and the buttons nowhere. */}
        <div className="return-money">
          <dl className="return-totals">
            <dt>{tr("orders.return.refundTotal")}</dt>
            <dd>{plan ? money(plan.refundTotal) : "—"}</dd>
            <dt className={debtApplied > 0 ? undefined : "is-kept"}>
              {tr("orders.return.againstDebt", { name: plan?.customerName ?? "" })}
            </dt>
            <dd className={debtApplied > 0 ? undefined : "is-kept"}>−{money(debtApplied)}</dd>
            <dt className="strong">{tr("orders.return.due")}</dt>
            <dd className="strong">{plan ? money(plan.due) : "—"}</dd>
          </dl>
          <fieldset className="return-refunds" disabled={!plan}>
            <legend>{tr("orders.return.howPaid")}</legend>
            {refundMethods.map((m) => (
              <label key={m}>
                <span>{tr(`orders.methods.${m}`)}</span>
                <MoneyInput
                  value={refundTexts[m]}
                  aria-invalid={readMoneyField(refundTexts[m]) === null || undefined}
                  className={readMoneyField(refundTexts[m]) === null ? "is-invalid" : undefined}
                  onChange={(e) => setEdited({ ...refundTexts, [m]: e.target.value })}
                />
              </label>
            ))}
          </fieldset>
          {/* Under the totals, beside the refund fields: in view with the plan at the smallest window. */}
          <label className="orders-field return-reason">
            {tr("orders.return.reason")}
            <input type="text" maxLength={300} value={reason} onChange={(e) => setReason(e.target.value)} />
          </label>
        </div>
        <div className="dialog-actions return-actions">
          {/* One line beside the buttons, in room they always keep: what stops the return, or what is short. */}
          <div className="return-outcome">
            {confirm.error ? (
              <ErrorLine group="orders.return" code={confirm.error} />
            ) : firstInvalid ? (
              <p className="error-line" role="alert">
                {firstInvalid.line.productName}:{" "}
                {tr("orders.return.invalidQuantity", { max: quantity(firstInvalid.line.remainingMilli) })}
              </p>
            ) : planError ? (
              <ErrorLine group="orders.return" code={planError} />
            ) : gap > 0 ? (
              <p className="orders-warning" role="status">
                {tr("orders.return.stillToGive", { amount: money(gap) })}
              </p>
            ) : gap < 0 ? (
              <p className="orders-warning" role="status">
                {tr("orders.return.tooMuch", { amount: money(-gap) })}
              </p>
            ) : null}
          </div>
          <button type="button" className="button" onClick={onClose} disabled={confirm.busy}>
            {tr("orders.return.close")}
          </button>
          <button type="submit" className="button primary" disabled={!canConfirm}>
            {tr("orders.return.confirm")}
          </button>
        </div>
      </form>
    </Dialog>
  );
}
