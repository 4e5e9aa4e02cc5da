import { type FormEvent, type KeyboardEvent, useRef, useState } from "react";
import { dbClient } from "../data";
import { log } from "../shell";
import { type StringKey, useT } from "../strings";
import { notifyOutboxWritten, readSyncState, syncKeys } from "../sync";
import { MoneyInput } from "./MoneyInput";
import { groupDigits, parseMoneyInput } from "./moneyEntry";
import { type CashMoveType, MoveError, recordCashMove } from "./shifts";

export interface CashMoveDialogProps {
  type: CashMoveType;
  expectedCash: number | null;
  language: string;
  /** The signed-in member who records the move. */
  member: { id: string; name: string };
  onDone(): void;
  onClose(): void;
}

const moveErrors = ["INVALID_AMOUNT", "REASON_REQUIRED", "REASON_TOO_LONG", "NO_SHIFT"];

/** Records cash put into or taken out of the drawer. */
export function CashMoveDialog({ type, expectedCash, language, member, onDone, onClose }: CashMoveDialogProps) {
  const t = useT();
  const [amountText, setAmountText] = useState("");
  const [reason, setReason] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const busy = useRef(false);

  const amount = parseMoneyInput(amountText);
  const overdrawn = type === "CASH_OUT" && expectedCash !== null && amount !== null && amount > expectedCash;

  async function save(event: FormEvent) {
    event.preventDefault();
    if (busy.current) return;
    if (amount === null || amount <= 0) {
      setError("INVALID_AMOUNT");
      return;
    }
    busy.current = true;
    setSaving(true);
    setError(null);
    try {
      const branchId = (await readSyncState(dbClient, syncKeys.branchId)) ?? "";
      await recordCashMove(dbClient, { type, amount, reason, memberId: member.id, memberName: member.name, branchId });
      notifyOutboxWritten();
      onDone();
    } catch (failure) {
      log.error("could not record the cash move", { error: String(failure) });
      setError(failure instanceof MoveError && moveErrors.includes(failure.code) ? failure.code : "OTHER");
    } finally {
      busy.current = false;
      setSaving(false);
    }
  }

  function keyDown(event: KeyboardEvent) {
    if (event.key === "Escape") {
      event.stopPropagation();
      onClose();
    }
  }

  const title = t(type === "CASH_IN" ? "cash.moves.putIn" : "cash.moves.takeOut");
  return (
    <div className="dialog-backdrop">
      <form role="dialog" aria-modal="true" aria-label={title} className="dialog" onSubmit={save} onKeyDown={keyDown}>
        <h2>{title}</h2>
        <label>
          {t("cash.moves.amount")}
          <MoneyInput autoFocus value={amountText} onChange={(e) => setAmountText(e.target.value)} />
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
            {t("cash.moves.overdrawn", {
              amount: `${expectedCash < 0 ? "-" : ""}${groupDigits(String(expectedCash), language)}`,
            })}
          </p>
        )}
        {error && (
          <p className="dialog-error" role="alert">
            {t(`cash.moves.errors.${error}` as StringKey)}
          </p>
        )}
        <div className="dialog-actions">
          <button type="button" onClick={onClose}>
            {t("cash.moves.cancel")}
          </button>
          <button type="submit" disabled={saving}>
            {t("cash.moves.save")}
          </button>
        </div>
      </form>
    </div>
  );
}
