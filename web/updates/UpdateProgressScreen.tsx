import { useLanguage, useT } from "../strings";
import { Dialog } from "../ui";
import { useUpdateStore } from "./store";
import { downloadLine, progressPercent } from "./text";
import "./updates.css";

const stayOpen = () => undefined;

/** Above everything while an installation runs: a modal opened last sits on top of the others. */
export function UpdateProgressScreen() {
  const t = useT();
  const language = useLanguage();
  const { status, progress, info } = useUpdateStore();
  if (status !== "installing" || !progress) return null;
  const percent = progressPercent(progress);
  const title = t("update.progress.title", { version: info?.version ?? "" });
  return (
    <Dialog label={title} onClose={stayOpen} className="update-progress">
      <div className="update-progress-card">
        <h1>{title}</h1>
        <p>{t(`update.progress.${progress.phase}`)}</p>
        <div
          className={percent === null ? "update-bar is-pulsing" : "update-bar"}
          role="progressbar"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={percent ?? undefined}
        >
          <div className="update-bar-fill" style={percent === null ? undefined : { width: `${percent}%` }} />
        </div>
        {progress.phase === "download" && (
          <p className="update-progress-figures">{downloadLine(progress.downloaded, progress.total, language)}</p>
        )}
        <p className="update-keep-on">{t("update.progress.keepOn")}</p>
      </div>
    </Dialog>
  );
}
