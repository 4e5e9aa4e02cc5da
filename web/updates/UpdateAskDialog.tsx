import { useT } from "../strings";
import { Dialog, Icon } from "../ui";
import { installUpdate, shouldOfferUpdate, useInstallFacts } from "./install";
import { useUpdateStore } from "./store";
import "./updates.css";

/** Offers a newer version once nothing is at stake; Later or Escape puts this version off. */
export function UpdateAskDialog({ required }: { required: boolean }) {
  const t = useT();
  const { status, info, declined, error, decline } = useUpdateStore();
  const available = info?.available === true;
  const facts = useInstallFacts(available && status !== "installing");
  if (status === "installing" || !facts || !info) return null;
  const offer = shouldOfferUpdate({
    available,
    declined: declined !== null && declined === info.version,
    required,
    ...facts,
  });
  if (!offer) return null;
  const failed = error === "UPDATE_INSTALL_FAILED";
  const title = t("update.available", { version: info.version ?? "" });
  return (
    <Dialog label={title} onClose={decline} className="update-dialog">
      <div className="update-dialog-head">
        <Icon name="sync" size={28} />
        <h2>{title}</h2>
      </div>
      <p>{t("update.ask.body")}</p>
      {info.notes && (
        <div className="update-notes">
          <h3>{t("update.ask.notes")}</h3>
          <p>{info.notes}</p>
        </div>
      )}
      <p className="update-hint">{t("update.ask.time")}</p>
      {failed && (
        <p className="update-error" role="alert">
          {t("update.errors.UPDATE_INSTALL_FAILED")}
        </p>
      )}
      <div className="update-buttons">
        <button type="button" className="update-secondary" data-autofocus onClick={decline}>
          {t("update.ask.later")}
        </button>
        <button type="button" className="update-primary" onClick={() => void installUpdate()}>
          {t(failed ? "update.ask.retry" : "update.ask.now")}
        </button>
      </div>
    </Dialog>
  );
}
