import { useCallback, useEffect, useRef, useState } from "react";

/** The place of a row pressed away, after the row or place shown before it (none: the list's top). */
type Gap = { id: string; key: string; after: string | null; height: number };

/** A row, or the height of a place kept empty. `key` is unique among them: give it to the element as
 * `data-shown-key`, so a place knows what it follows. */
export type ShownRow<T> = { key: string; row: T; gap?: undefined } | { key: string; row?: undefined; gap: number };

/**
 * A list whose rows a press of their own button can take away. The row pressed away leaves its
 * place empty while the pointer stays over the list, so the next row's button does not slide under
 * the pointer and take a second press meant for the row that went; the places close once the
 * pointer leaves the list, when nothing that moves is under it.
 */
export function useRowsThatStay<T>(rows: readonly T[], keyOf: (row: T) => string) {
  const [gaps, setGaps] = useState<readonly Gap[]>([]);
  const made = useRef(0);
  const listOf = useRef<Element | null>(null);

  // The list emptied: its places go with it, so a row added next is not shown under them.
  if (rows.length === 0 && gaps.length > 0) setGaps([]);
  const shown: ShownRow<T>[] = rows.map((row) => ({ key: keyOf(row), row }));
  const present = new Set(shown.map((s) => s.key));
  if (rows.length > 0) {
    for (const gap of gaps) {
      // Its row still shows until the list that lacks it comes (a held cart's list is read again).
      if (present.has(gap.key)) continue;
      const at = gap.after === null ? 0 : shown.findIndex((s) => s.key === gap.after) + 1;
      if (gap.after !== null && at === 0) continue;
      shown.splice(at, 0, { key: gap.id, gap: gap.height });
    }
  }

  /** Called by a row's own button before it takes the row away; `row` is the row's element. */
  const leaving = useCallback((row: Element | null) => {
    const list = row?.parentElement;
    const key = row?.getAttribute("data-shown-key");
    if (!row || !key || !list?.matches(":hover")) return;
    listOf.current = list;
    const after = row.previousElementSibling?.getAttribute("data-shown-key") ?? null;
    const gap: Gap = { id: `gone:${++made.current}`, key, after, height: row.getBoundingClientRect().height };
    setGaps((all) => [...all, gap]);
  }, []);

  const onPointerLeave = useCallback(() => setGaps((all) => (all.length === 0 ? all : [])), []);

  // The till's engine tells the list no leave once the button under the pointer is gone with its
  // row, so a move that lands outside the list closes the places too.
  const kept = gaps.length > 0;
  useEffect(() => {
    if (!kept) return;
    const moved = (event: PointerEvent) => {
      if (!(event.target instanceof Node && listOf.current?.contains(event.target))) onPointerLeave();
    };
    document.addEventListener("pointermove", moved, { capture: true, passive: true });
    return () => document.removeEventListener("pointermove", moved, { capture: true });
  }, [kept, onPointerLeave]);

  return { shown, leaving, onPointerLeave };
}
