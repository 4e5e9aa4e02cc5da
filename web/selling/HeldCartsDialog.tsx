import { useLayoutEffect, useRef } from "react";
import { formatNumber, useLanguage, useT } from "../strings";
import { Dialog } from "../ui";
import type { HeldCartSummary } from "./heldCarts";
import { useRowsThatStay } from "./rowsThatStay";

const keyOfCart = (held: HeldCartSummary) => held.id;

export interface HeldCartsDialogProps {
  carts: readonly HeldCartSummary[];
  /** The cart on screen has lines: it is held before another is called back. */
  cartOnScreen: boolean;
  onResume(id: string): void;
  onDiscard(id: string): void;
  onClose(): void;
}

export function HeldCartsDialog({ carts, cartOnScreen, onResume, onDiscard, onClose }: HeldCartsDialogProps) {
  const t = useT();
  const language = useLanguage();
  const time = new Intl.DateTimeFormat(language === "en" ? "en-GB" : "vi-VN", { hour: "2-digit", minute: "2-digit" });
  // A cart thrown away takes its focused ✕ with it, and the focus would fall out of the dialog,
  // where Escape no longer reaches it: it goes to the first call-back button, or to Close.
  const title = useRef<HTMLHeadingElement>(null);
  useLayoutEffect(() => {
    const dialog = title.current?.closest("dialog");
    if (!dialog?.open || dialog.contains(document.activeElement)) return;
    dialog.querySelector<HTMLElement>("[data-autofocus]")?.focus();
  }, [carts]);
  const { shown, leaving, onPointerLeave } = useRowsThatStay(carts, keyOfCart);
  // The dialog keeps the height it reached, so Close does not rise under the pointer when a cart
  // thrown away takes its row and, with the last one, the note above the list.
  const room = useRef<HTMLDivElement>(null);
  const kept = useRef(0);
  useLayoutEffect(() => {
    const area = room.current;
    if (!area) return;
    const height = area.getBoundingClientRect().height;
    if (height <= kept.current) return;
    kept.current = height;
    area.style.minHeight = `${height}px`;
  });
  return (
    <Dialog label={t("sale.held.title")} className="sale-dialog held-dialog" onClose={onClose}>
      <h2 ref={title}>{t("sale.held.title")}</h2>
      <div ref={room} className="held-room">
        {cartOnScreen && carts.length > 0 && <p className="pay-warn">{t("sale.held.currentWillBeHeld")}</p>}
        {carts.length === 0 ? (
          <p className="muted">{t("sale.held.none")}</p>
        ) : (
          <ul className="held-list" onPointerLeave={onPointerLeave}>
            {shown.map(({ key, row: held, gap }) => {
              if (!held) return <li key={key} className="held-entry-gone" data-shown-key={key} style={{ height: gap }} aria-hidden="true" />;
              const names = held.preview.join(", ");
              return (
                <li key={key} className="held-entry" data-shown-key={key}>
                  <div className="held-text">
                    <strong>{held.label ?? names}</strong>
                    <span className="muted">
                      {time.format(new Date(held.createdAt))} · {held.memberName ?? "—"} · {t("sale.held.items", { count: held.itemCount })}
                      {held.label && names && ` · ${names}`}
                    </span>
                  </div>
                  <span className="num held-total">{formatNumber(held.total, language)}</span>
                  <button type="button" className="primary" data-autofocus={held.id === carts[0]?.id ? "" : undefined} onClick={() => onResume(held.id)}>
                    {t("sale.held.resume")}
                  </button>
                  <button
                    type="button"
                    className="remove"
                    aria-label={t("sale.held.discard")}
                    title={t("sale.held.discard")}
                    onClick={(e) => {
                      leaving(e.currentTarget.closest("[data-shown-key]"));
                      onDiscard(held.id);
                    }}
                  >
                    ✕
                  </button>
                </li>
              );
            })}
          </ul>
        )}
      </div>
      <div className="dialog-actions">
        <button type="button" className="button" onClick={onClose} data-autofocus={carts.length === 0 ? "" : undefined}>
          {t("sale.held.close")}
        </button>
      </div>
    </Dialog>
  );
}
