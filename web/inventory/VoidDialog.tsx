import { useState } from "react";
import { hasText, useT, type StringKey } from "../strings";
import { Dialog, useAction } from "../ui";
import { errorText, log } from "../shell";

/** Voiding a stock document with a reason; the texts are the group's `void` record. */
export function VoidDialog({
  group,
  title,
  onVoid,
  onClose,
  failureLog,
}: {
  group: "inventory.adjust" | "inventory.receive";
  title: string;
  onVoid(reason: string): Promise<void>;
  onClose(): void;
  failureLog: string;
}) {
  const t = useT();
  const [reason, setReason] = useState("");
  const action = useAction(onVoid, {
    onFailure: (failure) => log.warn(failureLog, { failure: errorText(failure) }),
  });
  const errorKey = action.error && `${group}.void.errors.${action.error}`;
  return (
    <Dialog label={title} onClose={onClose} className="stock-void-dialog">
      <h2>{title}</h2>
      <p>{t(`${group}.void.body`)}</p>
      <label className="stock-field">
        <span>{t(`${group}.void.reason`)}</span>
        <input data-autofocus maxLength={200} value={reason} onChange={(e) => setReason(e.target.value)} />
      </label>
      {errorKey && (
        <p className="error-line" role="alert">
          {t((hasText(errorKey) ? errorKey : `${group}.errors.OTHER`) as StringKey)}
        </p>
      )}
      <div className="stock-actions">
        <button type="button" className="stock-secondary" onClick={onClose}>
          {t(`${group}.void.keep`)}
        </button>
        <button
          type="button"
          className="stock-danger"
          disabled={reason.trim() === "" || action.busy}
          onClick={async () => {
            if (await action.run(reason)) onClose();
          }}
        >
          {t(`${group}.void.confirm`)}
        </button>
      </div>
    </Dialog>
  );
}
