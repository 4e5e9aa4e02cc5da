import { useCallback, useState } from "react";
import { dbClient } from "../data";
import { DrawerError, openCashDrawer, type DrawerSession } from "../devices";
import { errorText, log } from "../shell";
import { amountsIn, t, useLanguage, useT } from "../strings";
import { notifyOutboxWritten } from "../sync";
import { Dialog, ErrorLine, useAction } from "../ui";
import { cancelOrder, CancelError, type CancelPlan } from "./orders";

export type DrawerState = "OPENED" | "NO_PRINTER" | "FAILED";

export interface CancelOutcome {
  plan: CancelPlan;
  /** Only when cash goes back. */
  drawer: DrawerState | null;
}

export interface CancelDialogProps {
  plan: CancelPlan;
  session: DrawerSession;
  approvedByMemberId: string | null;
  onClose(): void;
  onDone(outcome: CancelOutcome): void;
}

const logFailure = (failure: unknown) => log.error("could not cancel the sale", { error: errorText(failure) });

/** Cash goes back through the drawer only after the cancellation is stored; its failure never undoes it. */
async function openDrawerForRefund(session: DrawerSession, orderNo: string): Promise<DrawerState> {
  try {
    await openCashDrawer(dbClient, {
      source: "REFUND",
      session,
      reason: t("orders.cancel.drawerReason", { orderNo }),
    });
    return "OPENED";
  } catch (failure) {
    log.warn("could not open the drawer for a cancelled sale", { error: errorText(failure) });
    return failure instanceof DrawerError && failure.code === "NO_PRINTER" ? "NO_PRINTER" : "FAILED";
  }
}

export function CancelDialog({ plan, session, approvedByMemberId, onClose, onDone }: CancelDialogProps) {
  const tr = useT();
  const [reason, setReason] = useState("");
  const { moneyWithUnit: money } = amountsIn(useLanguage());

  const cancel = useCallback(async (): Promise<CancelOutcome> => {
    if (!reason.trim()) throw new CancelError("NO_REASON");
    const done = await cancelOrder(dbClient, {
      orderId: plan.orderId,
      reason,
      actor: { memberId: session.memberId },
      approvedByMemberId,
    });
    notifyOutboxWritten();
    const drawer = done.cashToReturn > 0 ? await openDrawerForRefund(session, done.orderNo) : null;
    return { plan: done, drawer };
  }, [plan.orderId, reason, session, approvedByMemberId]);
  const action = useAction(cancel, {
    onFailure: (failure) => {
      if (!(failure instanceof CancelError && failure.code === "NO_REASON")) logFailure(failure);
    },
  });

  async function submit() {
    const result = await action.run();
    if (result) onDone(result.value);
  }

  return (
    <Dialog
      label={tr("orders.cancel.title", { orderNo: plan.orderNo })}
      onClose={() => !action.busy && onClose()}
      className="cancel-dialog"
    >
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <h2>{tr("orders.cancel.title", { orderNo: plan.orderNo })}</h2>
        <ul className="cancel-effects">
          {plan.restockedLines > 0 && <li>{tr("orders.cancel.effects.stock", { count: plan.restockedLines })}</li>}
          {plan.cashToReturn > 0 && (
            <li>
              <strong>{tr("orders.cancel.effects.cash", { amount: money(plan.cashToReturn) })}</strong>
            </li>
          )}
          {plan.otherToReturn > 0 && (
            <li>{tr("orders.cancel.effects.other", { amount: money(plan.otherToReturn) })}</li>
          )}
          {plan.debtCleared > 0 && (
            <li>
              {tr("orders.cancel.effects.debt", { amount: money(plan.debtCleared), name: plan.customerName ?? "" })}
            </li>
          )}
          <li>{tr("orders.cancel.effects.points")}</li>
        </ul>
        {plan.otherShift && (
          <p className="orders-warning" role="status">
            {tr("orders.cancel.otherShift")}
          </p>
        )}
        <label className="orders-field">
          {tr("orders.cancel.reason")}
          <input
            type="text"
            data-autofocus
            maxLength={300}
            value={reason}
            onChange={(e) => {
              setReason(e.target.value);
              if (action.error === "NO_REASON") action.clearError();
            }}
          />
        </label>
        {/* Its room is kept, so a refusal leaves the confirm button under the pointer. */}
        <div className="cancel-refusal">{action.error && <ErrorLine group="orders.cancel" code={action.error} />}</div>
        <div className="dialog-actions">
          <button type="button" className="button" onClick={onClose} disabled={action.busy}>
            {tr("orders.cancel.keep")}
          </button>
          <button type="submit" className="button danger" disabled={action.busy}>
            {tr("orders.cancel.confirm")}
          </button>
        </div>
      </form>
    </Dialog>
  );
}
