import { useEffect } from "react";
import { useT } from "../strings";
import { Dialog, Icon } from "../ui";
import { DiagnosticsExportButton } from "./DiagnosticsExportButton";
import { installUpdate, useInstallFacts } from "./install";
import { useUpdateStore } from "./store";
import { updateErrorKey } from "./text";
import "./updates.css";

const stayOpen = () => undefined;

export interface UpdateRequiredDialogProps {
  /** The heartbeat's word that this till's sync protocol is too old. */
  required: boolean;
}

/** Cannot be dismissed: the server takes no more transactions until the till is updated. */
export function UpdateRequiredDialog({ required }: UpdateRequiredDialogProps) {
  const t = useT();
  const { status, info, error, check } = useUpdateStore();
  const facts = useInstallFacts(required);
  useEffect(() => {
    if (required) void useUpdateStore.getState().check();
  }, [required]);
  if (!required) return null;
  const available = info?.available === true;
  const installing = status === "installing";
  const title = t("update.required.title");
  return (
    <Dialog label={title} onClose={stayOpen} className="update-dialog update-required">
      <div className="update-dialog-head">
        <Icon name="alert" size={28} />
        <h2>{title}</h2>
      </div>
      <p>{t("update.required.body")}</p>
      <p className="update-safe">{t("update.required.safe")}</p>
      <p>
        <strong>
          {available ? t("update.available", { version: info.version ?? "" }) : t("update.required.notFound")}
        </strong>
      </p>
      {facts?.saleOpen && <p className="update-wait">{t("update.waitSale")}</p>}
      {error && (
        <p className="update-error" role="alert">
          {t(updateErrorKey(error))}
        </p>
      )}
      <div className="update-buttons">
        <DiagnosticsExportButton />
        <button type="button" className="update-secondary" disabled={status !== "idle"} onClick={() => void check()}>
          {t("update.checkAgain")}
        </button>
        <button
          type="button"
          className="update-primary"
          disabled={!available || facts === null || facts.saleOpen || installing}
          onClick={() => void installUpdate({ ignoreUnsent: true })}
        >
          {t(installing ? "update.installing" : "update.install")}
        </button>
      </div>
    </Dialog>
  );
}
