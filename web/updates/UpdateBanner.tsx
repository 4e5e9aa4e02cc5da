import { useT } from "../strings";
import { Icon } from "../ui";
import { installBlockers, installUpdate, useInstallFacts } from "./install";
import { useUpdateStore } from "./store";
import { updateErrorKey } from "./text";
import "./updates.css";

/** Below the navigation while a newer version is out, whether put off or not. */
export function UpdateBanner({ required }: { required: boolean }) {
  const t = useT();
  const { status, info, error } = useUpdateStore();
  const shown = info?.available === true && !required;
  const facts = useInstallFacts(shown);
  if (!shown) return null;
  const blockers = facts ? installBlockers(facts) : null;
  const installing = status === "installing";
  return (
    <section className="update-banner" aria-label={t("update.available", { version: info.version ?? "" })}>
      <Icon name="sync" size={20} />
      <div className="update-banner-text">
        <strong>{t("update.available", { version: info.version ?? "" })}</strong>
        {facts?.saleOpen && <span>{t("update.waitSale")}</span>}
        {facts && facts.unsent > 0 && <span>{t("update.waitUnsent")}</span>}
        {error && (
          <span className="update-error" role="alert">
            {t(updateErrorKey(error))}
          </span>
        )}
      </div>
      <button
        type="button"
        className="update-primary"
        disabled={blockers === null || blockers.length > 0 || installing}
        onClick={() => void installUpdate()}
      >
        {t(installing ? "update.installing" : "update.install")}
      </button>
    </section>
  );
}
