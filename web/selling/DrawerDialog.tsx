import { useState } from "react";
import { dbClient } from "../data";
import { DrawerError, type DrawerSession, openCashDrawer, printErrorKey } from "../devices";
import { errorText, log } from "../shell";
import type { Approver } from "../staff";
import { hasText, type StringKey, useT } from "../strings";
import { Dialog, useAction } from "../ui";
import { SteadyLabel } from "./SteadyLabel";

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
  // The failure, worded when shown, so a change of language rewords it.
  const [failure, setFailure] = useState<{ error: unknown } | null>(null);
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
        setFailure({ error });
      },
    },
  );

  async function confirm() {
    if (open.busy) return;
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
      {/* The failure under the buttons, which it never moves. While the drawer is opening the
          buttons only look disabled: a disabled button would drop the focus out of the dialog, where
          Escape no longer reaches it. */}
      <div className="dialog-actions">
        <button type="button" className="button" onClick={close} aria-disabled={open.busy}>
          {t("hardware.drawer.cancel")}
        </button>
        <button type="button" className="primary" aria-disabled={open.busy} onClick={() => void confirm()}>
          <SteadyLabel shown={open.busy ? 1 : 0} labels={[t("hardware.drawer.confirm"), t("hardware.drawer.opening")]} />
        </button>
        {failure && (
          <p className="error-line dialog-outcome" role="alert">
            {failureText(t, failure.error)}
          </p>
        )}
      </div>
    </Dialog>
  );
}
