import { type FormEvent, useState } from "react";
import { dbClient } from "../data";
import { errorText, log } from "../shell";
import { useSessionStore } from "../staff";
import { amountsIn, useT } from "../strings";
import { Dialog, ErrorLine, useAction } from "../ui";
import { MoneyInput } from "./MoneyInput";
import { parseMoneyInput } from "./moneyEntry";
import { type CashMoveType, recordCashMove } from "./shifts";

export interface CashMoveDialogProps {
  type: CashMoveType;
  expectedCash: number | null;
  language: string;
  onDone(): void;
  onClose(): void;
}

type MoveInput = Parameters<typeof recordCashMove>[1];

const recordMove = (input: MoveInput) => recordCashMove(dbClient, input);
const logFailure = (failure: unknown) => log.error("could not record the cash move", { error: errorText(failure) });

/** Records cash put into or taken out of the drawer. */
export function CashMoveDialog({ type, expectedCash, language, onDone, onClose }: CashMoveDialogProps) {
  const t = useT();
  // The signed-in member records the move.
  const session = useSessionStore((s) => s.session);
  const [amountText, setAmountText] = useState("");
  const [reason, setReason] = useState("");
  const move = useAction(recordMove, { onFailure: logFailure });

  const amount = parseMoneyInput(amountText);
  const overdrawn = type === "CASH_OUT" && expectedCash !== null && amount !== null && amount > expectedCash;

  async function save(event: FormEvent) {
    event.preventDefault();
    // A field that holds no whole number never reaches the till's records.
    if (amount === null || amount <= 0) return move.fail("INVALID_AMOUNT");
    if (!session) {
      logFailure("nobody is signed in");
      return move.fail("OTHER");
    }
    const done = await move.run({
      type,
      amount,
      reason,
      memberId: session.memberId,
      memberName: session.displayName,
    });
    if (done) onDone();
  }

  const title = t(type === "CASH_IN" ? "cash.moves.putIn" : "cash.moves.takeOut");
  return (
    <Dialog label={title} onClose={onClose} className="cash-move-dialog">
      <form onSubmit={save}>
        <h2>{title}</h2>
        <label>
          {t("cash.moves.amount")}
          <MoneyInput data-autofocus value={amountText} onChange={(e) => setAmountText(e.target.value)} />
        </label>
        <label>
          {t("cash.moves.reason")}
          <input
            type="text"
            maxLength={300}
            value={reason}
            placeholder={t(type === "CASH_IN" ? "cash.moves.reasonPlaceholderIn" : "cash.moves.reasonPlaceholderOut")}
            onChange={(e) => setReason(e.target.value)}
          />
        </label>
        {overdrawn && (
          <p className="dialog-warning" role="status">
            {t("cash.moves.overdrawn", { amount: amountsIn(language).money(expectedCash) })}
          </p>
        )}
        {move.error && <ErrorLine group="cash.moves" code={move.error} className="dialog-error" />}
        <div className="dialog-actions">
          <button type="button" onClick={onClose}>
            {t("cash.moves.cancel")}
          </button>
          <button type="submit" disabled={move.busy}>
            {t("cash.moves.save")}
          </button>
        </div>
      </form>
    </Dialog>
  );
}
