import { useState } from "react";
import { dbClient } from "../data";
import { DrawerError, type DrawerSession, openCashDrawer, printErrorKey } from "../devices";
import { errorText, log } from "../shell";
import type { Approver } from "../staff";
import { hasText, type StringKey, useT } from "../strings";
import { Dialog, useAction } from "../ui";

export interface DrawerDialogProps {
  session: DrawerSession | null;
  approver: Approver | null;
  onClose(opened: boolean): void;
}

const reasonMax = 200;
const quickReasons = ["change", "count", "other"] as const;

function failureText(t: ReturnType<typeof useT>, failure: unknown): string {
  if (failure instanceof DrawerError) {
    if (failure.code === "FAILED") return t(printErrorKey(failure.printCode ?? ""));
    const key = `hardware.drawer.errors.${failure.code}`;
    if (hasText(key)) return t(key as StringKey);
  }
  return t("hardware.drawer.errors.OTHER");
}

/** Opens the drawer without a sale, with who, when and why written down. */
export function DrawerDialog({ session, approver, onClose }: DrawerDialogProps) {
  const t = useT();
  const [reason, setReason] = useState("");
  const [failure, setFailure] = useState<string | null>(null);
  const open = useAction(
    () =>
      openCashDrawer(dbClient, {
        source: "MANUAL",
        session,
        reason,
        approver: approver && { id: approver.id, name: approver.name },
      }),
    {
      onFailure: (error) => {
        log.warn("could not open the drawer", { failure: errorText(error) });
        setFailure(failureText(t, error));
      },
    },
  );

  async function confirm() {
    setFailure(null);
    if (await open.run()) onClose(true);
  }

  const close = () => {
    if (!open.busy) onClose(false);
  };

  return (
    <Dialog label={t("hardware.drawer.open")} className="sale-dialog drawer-dialog" onClose={close}>
      <h2>{t("hardware.drawer.open")}</h2>
      <p className="muted">{t("hardware.drawer.help")}</p>
      <div className="pay-quick" role="group">
        {quickReasons.map((q) => (
          <button key={q} type="button" className="button" onClick={() => setReason(t(`hardware.drawer.quick.${q}`))}>
            {t(`hardware.drawer.quick.${q}`)}
          </button>
        ))}
      </div>
      <label className="pay-field">
        <span>{t("hardware.drawer.reason")}</span>
        <input type="text" data-autofocus="" maxLength={reasonMax} value={reason} onChange={(e) => setReason(e.target.value)} />
      </label>
      {failure && (
        <p className="error-line" role="alert">
          {failure}
        </p>
      )}
      <div className="dialog-actions">
        <button type="button" className="button" onClick={close} disabled={open.busy}>
          {t("hardware.drawer.cancel")}
        </button>
        <button type="button" className="primary" disabled={open.busy} onClick={() => void confirm()}>
          {t(open.busy ? "hardware.drawer.opening" : "hardware.drawer.confirm")}
        </button>
      </div>
    </Dialog>
  );
}
