import type { WheelEvent } from "react";
import { useT } from "../strings";
import { KeyCap } from "./KeyCap";
import { shortcutRegistry, type ShortcutRegistry } from "./shortcuts";
import { useVisibleShortcuts } from "./useVisibleShortcuts";
import "./ui.css";

// A mouse wheel only turns vertically; the strip only scrolls sideways.
function scrollSideways(event: WheelEvent<HTMLDivElement>) {
  if (event.deltaY !== 0 && event.deltaX === 0) event.currentTarget.scrollLeft += event.deltaY;
}

/** The strip of the current screen's shortcuts; each button runs its shortcut. */
export function ShortcutBar({ registry = shortcutRegistry }: { registry?: ShortcutRegistry }) {
  const t = useT();
  const entries = useVisibleShortcuts(registry);
  return (
    <div className="shortcut-bar" role="toolbar" aria-label={t("shortcuts.bar")} onWheel={scrollSideways}>
      {entries.map((entry) => (
        <button
          key={`${entry.scope}:${entry.combo}`}
          type="button"
          className="shortcut-bar-item"
          onClick={() => entry.handler()}
        >
          <KeyCap combo={entry.combo} />
          <span>{t(entry.labelKey)}</span>
        </button>
      ))}
    </div>
  );
}
