import { useEffect, useState, type FormEvent } from "react";
import { log } from "../shell";
import { useT } from "../strings";
import { Dialog } from "../ui";
import { unpairMessage, waitMinutes, type Message } from "./messages";
import { unpairDevice, unpairPreconditions, type UnpairPreconditions } from "./unpair";
import "./staff.css";

/** Confirms unpairing; success leaves the gates to show the pairing page. */
export function UnpairDialog({ onClose }: { onClose(): void }) {
  const t = useT();
  const [pre, setPre] = useState<UnpairPreconditions | null>(null);
  const [readFailed, setReadFailed] = useState(false);
  const [pin, setPin] = useState("");
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<Message | null>(null);

  useEffect(() => {
    let live = true;
    unpairPreconditions().then(
      (read) => live && setPre(read),
      (error: unknown) => {
        log.error("could not read what unpairing needs", { error });
        if (live) setReadFailed(true);
      },
    );
    return () => {
      live = false;
    };
  }, []);

  const needsPin = pre !== null && pre.needsOwnerPin;
  const ready =
    pre !== null &&
    pre.unsynced === 0 &&
    !(pre.needsOwnerPin && pre.ownerPinMissing) &&
    (!needsPin || /^\d{6}$/.test(pin)) &&
    !busy;

  async function confirm(event: FormEvent) {
    event.preventDefault();
    if (!ready) return;
    setBusy(true);
    setMessage(null);
    try {
      await unpairDevice(needsPin ? pin : null);
      onClose();
    } catch (failure) {
      setPin("");
      setMessage(unpairMessage(failure));
      setBusy(false);
    }
  }

  let standing: Message | null = null;
  if (readFailed) standing = { key: "unpair.errors.failed" };
  else if (pre && pre.unsynced > 0) standing = { key: "unpair.errors.unsent", values: { count: pre.unsynced } };
  else if (pre && pre.needsOwnerPin && pre.ownerPinMissing) standing = { key: "unpair.errors.pinNotSet" };
  else if (pre && pre.lockedForSec > 0) {
    standing = { key: "unpair.errors.locked", values: { minutes: waitMinutes(pre.lockedForSec, 5) } };
  }
  const shown = message ?? standing;

  return (
    <Dialog label={t("unpair.title")} onClose={onClose} className="unpair-dialog">
      <form onSubmit={(e) => void confirm(e)} noValidate>
        <h2>{t("unpair.title")}</h2>
        <p className="staff-note warning">{t("unpair.warning")}</p>
        {needsPin && !pre.ownerPinMissing && pre.unsynced === 0 && (
          <label className="staff-field">
            <span>{t("unpair.ownerPin")}</span>
            <input
              type="password"
              inputMode="numeric"
              autoComplete="off"
              data-autofocus
              value={pin}
              onChange={(e) => setPin(e.target.value.replace(/\D/g, "").slice(0, 6))}
            />
          </label>
        )}
        {shown && (
          <p className="error-line" role="alert">
            {t(shown.key, shown.values)}
          </p>
        )}
        <div className="staff-actions">
          <button type="button" className="staff-secondary" onClick={onClose} disabled={busy}>
            {t("unpair.cancel")}
          </button>
          <button type="submit" className="staff-danger" disabled={!ready}>
            {t(busy ? "unpair.working" : "unpair.confirm")}
          </button>
        </div>
      </form>
    </Dialog>
  );
}
