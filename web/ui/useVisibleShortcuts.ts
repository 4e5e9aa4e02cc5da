import { useMemo, useSyncExternalStore } from "react";
import { shortcutRegistry, type ShortcutEntry, type ShortcutRegistry } from "./shortcuts";

/** The registry's visible list, recomputed whenever the registry changes. */
export function useVisibleShortcuts(registry: ShortcutRegistry = shortcutRegistry): ShortcutEntry[] {
  const version = useSyncExternalStore(
    (onChange) => registry.subscribe(onChange),
    () => registry.version,
    () => registry.version,
  );
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the version is what changes
  return useMemo(() => registry.visible(), [registry, version]);
}
