import { useT } from "../strings";
import { Dialog, KeyCap, shortcutRegistry, useVisibleShortcuts, type ShortcutRegistry } from "../ui";
import { useStatusStore } from "./statusStore";
import "./shortcutHelp.css";

/** The list of the current screen's shortcuts, opened with F1. */
export function ShortcutHelpDialog({ registry = shortcutRegistry }: { registry?: ShortcutRegistry }) {
  const t = useT();
  const open = useStatusStore((s) => s.helpOpen);
  const setHelpOpen = useStatusStore((s) => s.setHelpOpen);
  const entries = useVisibleShortcuts(registry);
  if (!open) return null;
  const escapeCloses = registry.all().some((e) => e.combo === "Escape" && e.hidden);
  const close = () => setHelpOpen(false);
  return (
    <Dialog label={t("shortcuts.title")} onClose={close} className="shortcut-help">
      <h2>{t("shortcuts.title")}</h2>
      {entries.length === 0 && <p>{t("shortcuts.empty")}</p>}
      <ul className="shortcut-help-list">
        {entries.map((entry) => (
          <li key={`${entry.scope}:${entry.combo}`}>
            <span>{t(entry.labelKey)}</span>
            <KeyCap combo={entry.combo} />
          </li>
        ))}
        {escapeCloses && (
          <li>
            <span>{t("shortcuts.close")}</span>
            <KeyCap combo="Escape" />
          </li>
        )}
      </ul>
      <button type="button" className="button" onClick={close} data-autofocus>
        {t("shortcuts.close")}
      </button>
    </Dialog>
  );
}
