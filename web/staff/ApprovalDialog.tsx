import { useEffect, useState } from "react";
import { log } from "../shell";
import { useT } from "../strings";
import { Dialog } from "../ui";
import { signInMessage, type Message } from "./messages";
import { PinPad } from "./PinPad";
import { approveAction, listApprovers, type Approver } from "./signIn";
import "./staff.css";

export interface ApprovalDialogProps {
  /** The permission the cashier lacks. */
  permission: string;
  /** Left out of the approvers. */
  cashierId: string | null;
  /** What is to be approved. */
  title: string;
  onApproved(approver: Approver): void;
  onClose(): void;
}

/** A manager signs in inside the dialog to approve one action. */
export function ApprovalDialog({ permission, cashierId, title, onApproved, onClose }: ApprovalDialogProps) {
  const t = useT();
  const [approvers, setApprovers] = useState<Approver[] | null>(null);
  const [picked, setPicked] = useState<Approver | null>(null);
  const [pin, setPin] = useState("");
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<Message | null>(null);

  useEffect(() => {
    let live = true;
    listApprovers(permission, cashierId)
      .catch((error: unknown) => {
        log.warn("could not load the managers", { error });
        return [];
      })
      .then((list) => {
        if (!live) return;
        setApprovers(list);
        if (list.length === 1) setPicked(list[0]!);
      });
    return () => {
      live = false;
    };
  }, [permission, cashierId]);

  function pick(approver: Approver | null) {
    setPicked(approver);
    setPin("");
    setMessage(null);
  }

  async function approve(entered: string) {
    if (!picked || busy) return;
    setBusy(true);
    setMessage(null);
    try {
      const approver = await approveAction(picked.id, entered, permission);
      onApproved(approver);
    } catch (failure) {
      setPin("");
      setMessage(signInMessage(failure, "approval"));
    } finally {
      setBusy(false);
    }
  }

  return (
    <Dialog label={t("approval.title")} onClose={onClose} className="approval-dialog">
      <h2>{t("approval.title")}</h2>
      <p className="approval-subject">{title}</p>
      {approvers === null ? (
        <p className="staff-note" aria-busy="true">
          {t("approval.loading")}
        </p>
      ) : approvers.length === 0 ? (
        <p className="staff-note">{t("approval.nobody")}</p>
      ) : picked ? (
        <div className="login-pin">
          <p>{t("approval.enterPin", { name: picked.name })}</p>
          <PinPad
            pin={pin}
            onChange={(next) => {
              setPin(next);
              if (message) setMessage(null);
            }}
            onSubmit={(entered) => void approve(entered)}
            busy={busy}
            submitLabel={t("approval.confirm")}
          />
          {message && (
            <p className="error-line" role="alert">
              {t(message.key, message.values)}
            </p>
          )}
          {approvers.length > 1 && (
            <button type="button" className="staff-link" onClick={() => pick(null)}>
              {t("approval.someoneElse")}
            </button>
          )}
        </div>
      ) : (
        <ul className="member-list">
          {approvers.map((approver) => (
            <li key={approver.id}>
              <button type="button" className="member-button" onClick={() => pick(approver)}>
                <span className="member-name">{approver.name}</span>
                <span className="member-role">{approver.roleName}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
      <div className="staff-actions">
        <button type="button" className="staff-secondary" onClick={onClose} disabled={busy}>
          {t("approval.cancel")}
        </button>
      </div>
    </Dialog>
  );
}
