import { type ComponentType, type KeyboardEvent, memo, type ReactNode, useEffect, useLayoutEffect, useRef, useState } from "react";
import { formatMilli, formatMilliEntry, formatNumber, readNumberEntry, type StringKey, useLanguage, useT } from "../strings";
import type { CartBlockerCode, LineIssue, PricedCart, PricedLine } from "./pricing";
import { parseQuantity } from "../inventory";
import type { SaleAreaContext } from "./saleSession";
import { usePaintedAfter, writeFieldValue } from "../ui";
import { useRowsThatStay } from "./rowsThatStay";
import { selectWholeOnPress } from "./selectWhole";

export interface CartPanelProps {
  priced: PricedCart;
  lastKey: string | null;
  mayDiscount: boolean;
  orderDiscountSet: boolean;
  customerRow?: ReactNode;
  pointsButton?: ReactNode;
  LineExtras?: ComponentType<SaleAreaContext & { lineKey: string }> | undefined;
  context: SaleAreaContext;
  onClear(): void;
  onSetQuantity(key: string, quantityMilli: number): void;
  onRemove(key: string): void;
  onLineDiscount(key: string): void;
  onOrderDiscount(): void;
  onDetails(): void;
  onPay(): void;
  focusScanBox(): void;
}

const lineBlockers: ReadonlySet<CartBlockerCode> = new Set(["EMPTY", "LINE_PROBLEM"]);
const keyOfLine = (line: PricedLine) => line.key;

function inSight(list: HTMLElement | null, key: string | null) {
  if (key) list?.querySelector(`[data-line="${CSS.escape(key)}"]`)?.scrollIntoView({ block: "nearest" });
}

function issueText(t: ReturnType<typeof useT>, issue: LineIssue, language: string): { text: string; blocks: boolean } {
  if (issue.code === "NEGATIVE_STOCK") {
    const values = { available: formatMilli(issue.availableMilli, language), needed: formatMilli(issue.neededMilli, language) };
    return issue.blocked
      ? { text: t("sale.issue.NEGATIVE_STOCK_BLOCKED", values), blocks: true }
      : { text: t("sale.issue.NEGATIVE_STOCK", values), blocks: false };
  }
  return { text: t(`sale.issue.${issue.code}`), blocks: issue.code !== "ARCHIVED_PRODUCT" };
}

/**
 * The quantity of a line as typed: read on leaving the field or on Enter, red when it cannot be
 * read. While it is edited it is shown without grouping and read in the marks of the UI language,
 * so "1.600" in Vietnamese is one thousand six hundred, not 1.6.
 */
function QuantityField({ line, onSet, focusScanBox }: { line: PricedLine; onSet(q: number): void; focusScanBox(): void }) {
  const t = useT();
  const language = useLanguage();
  const shown = formatMilli(line.quantityMilli, language);
  const entry = formatMilliEntry(line.quantityMilli, language);
  // The caller keys the field by the shown quantity, so a change from elsewhere starts it afresh.
  const [text, setText] = useState<string | null>(null);
  const [invalid, setInvalid] = useState(false);
  // Escape or Enter has settled the field: the blur of the focus moving on reads nothing again.
  const dropped = useRef(false);

  function commit(typed: string): boolean {
    if (typed.trim() === entry || typed.trim() === shown) {
      setText(null);
      setInvalid(false);
      return true;
    }
    const milli = parseQuantity(readNumberEntry(typed, language));
    if (milli === null) {
      setInvalid(true);
      return false;
    }
    setInvalid(false);
    setText(null);
    if (milli !== line.quantityMilli) onSet(milli);
    return true;
  }

  function keyDown(event: KeyboardEvent<HTMLInputElement>) {
    if (event.key === "Enter") {
      event.preventDefault();
      if (!commit(event.currentTarget.value)) return;
      dropped.current = true;
      focusScanBox();
    } else if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      dropped.current = true;
      setText(null);
      setInvalid(false);
      focusScanBox();
    }
  }

  return (
    <input
      className={`cart-qty${invalid ? " invalid" : ""}`}
      data-line-quantity={line.key}
      aria-label={t("sale.cart.quantity", { name: line.name })}
      aria-invalid={invalid}
      inputMode="decimal"
      value={text ?? shown}
      onFocus={(e) => {
        dropped.current = false;
        const field = e.currentTarget;
        if (text === null && entry !== shown) {
          writeFieldValue(field, entry);
          setText(entry);
        }
        field.select();
      }}
      onMouseDown={selectWholeOnPress}
      onChange={(e) => setText(e.target.value)}
      onBlur={(e) => {
        if (dropped.current) {
          dropped.current = false;
          return;
        }
        if (text !== null) commit(e.currentTarget.value);
      }}
      onKeyDown={keyDown}
    />
  );
}

/**
 * The total and the buttons under the lines, one frame behind them: a line and the foot at the
 * column's far end changed together would be painted as one frame the size of the whole column.
 */
function CartFoot(props: CartPanelProps) {
  const priced = usePaintedAfter(props.priced);
  const t = useT();
  const language = useLanguage();
  const money = (n: number) => formatNumber(n, language);
  const empty = priced.lines.length === 0;
  const blockerTexts = priced.blockers.filter((b) => !lineBlockers.has(b.code)).map((b) => t(`sale.blocker.${b.code}` as StringKey));
  if (priced.blockers.some((b) => b.code === "LINE_PROBLEM")) blockerTexts.push(t("sale.blocker.LINE_PROBLEM"));
  const payBlocked = priced.blockers.length > 0;
  return (
    <footer className="cart-foot">
      <div className="cart-due">
        <span>{t("sale.cart.totalDue")}</span>
        {!empty && (
          <button type="button" className="link" onClick={props.onDetails}>
            {t("sale.cart.details")}
          </button>
        )}
        <strong className="cart-due-amount">{money(priced.total)}</strong>
      </div>
      <div className="cart-buttons">
        {!props.mayDiscount && <p className="cart-note muted">{t("approval.needsManager")}</p>}
        <button type="button" className="button" disabled={empty} onClick={props.onOrderDiscount}>
          {t(props.orderDiscountSet ? "sale.cart.orderDiscountChange" : "sale.cart.orderDiscount")}
        </button>
        {props.pointsButton}
        <button type="button" className="primary pay" disabled={payBlocked} onClick={props.onPay}>
          {t("sale.cart.pay")} <kbd>F5</kbd>
        </button>
      </div>
      {blockerTexts.length > 0 && (
        <ul className="cart-blockers">
          {blockerTexts.map((text) => (
            <li key={text}>{text}</li>
          ))}
        </ul>
      )}
    </footer>
  );
}

/** Drawn again only when the cart or what it shows changes: a key typed into the search box passes it over. */
export const CartPanel = memo(function CartPanel(props: CartPanelProps) {
  const { priced } = props;
  const t = useT();
  const language = useLanguage();
  const money = (n: number) => formatNumber(n, language);
  const empty = priced.lines.length === 0;
  // The line just added or changed stays in sight when the list is longer than its room, also when
  // the room shrinks under it (a blocker's note under the total, a smaller window).
  const table = useRef<HTMLDivElement>(null);
  const current = useRef(props.lastKey);
  const { lastKey } = props;
  const count = priced.lines.length;
  useLayoutEffect(() => {
    current.current = lastKey;
    inSight(table.current, lastKey);
  }, [lastKey, count]);
  useEffect(() => {
    const list = table.current;
    if (!list) return;
    const observer = new ResizeObserver(() => inSight(list, current.current));
    observer.observe(list);
    return () => observer.disconnect();
  }, []);
  const { shown, leaving, onPointerLeave } = useRowsThatStay(priced.lines, keyOfLine);
  const rowOf = (button: HTMLElement) => button.closest("[data-shown-key]");

  return (
    <section className="cart-panel" aria-label={t("sale.cart.title")}>
      {/* The customer beside the title: the lines keep the panel's height. "Clear all" keeps its
          room on an empty cart, so the customer's button never slides into its place; that button
          stands at the far right, clear of the dialogs it opens. */}
      <header className="cart-head">
        <h2>{t("sale.cart.title")}</h2>
        <button type="button" className="link cart-clear" hidden={empty} onClick={props.onClear}>
          {t("sale.cart.clear")}
        </button>
        {props.customerRow}
      </header>
      <div className="cart-table" role="table" ref={table} onPointerLeave={onPointerLeave}>
        <div className="cart-row cart-columns" role="row">
          <span role="columnheader">{t("sale.cart.colProduct")}</span>
          <span role="columnheader" className="num">{t("sale.cart.colUnitPrice")}</span>
          <span role="columnheader" className="num">{t("sale.cart.colQuantity")}</span>
          <span role="columnheader" className="num">{t("sale.cart.colTotal")}</span>
          <span role="columnheader" className="num">{t("sale.cart.colDiscount")}</span>
          <span role="columnheader" />
        </div>
        {empty && <p className="cart-empty">{t("sale.cart.empty")}</p>}
        {shown.map(({ key, row: line, gap }) => {
          if (!line) return <div key={key} className="cart-line-gone" data-shown-key={key} style={{ height: gap }} aria-hidden="true" />;
          const reduced = line.lineDiscount + line.orderShare > 0;
          const issues = line.issues.map((issue) => issueText(t, issue, language));
          return (
            <div key={key} className={`cart-line${line.key === props.lastKey ? " current" : ""}`} role="rowgroup" data-line={key} data-shown-key={key}>
              <div className="cart-row" role="row">
                <span role="cell" className="cart-name" title={line.name}>
                  {line.name}
                </span>
                <span role="cell" className="num cart-price">
                  {money(line.unitPrice)}/{line.unitName}
                  {line.listPrice > line.unitPrice && line.groupAlt && (
                    <>
                      <s className="muted">{money(line.listPrice)}</s>
                      <span className="tag">{t("customer.groupPriceNamed", { name: line.groupAlt.name })}</span>
                    </>
                  )}
                  {props.LineExtras && <props.LineExtras lineKey={line.key} {...props.context} />}
                </span>
                <span role="cell" className="cart-qty-cell">
                  <button
                    type="button"
                    className="step"
                    aria-label={t("sale.cart.less")}
                    onClick={(e) => {
                      if (line.quantityMilli <= 1000) leaving(rowOf(e.currentTarget));
                      props.onSetQuantity(line.key, line.quantityMilli - 1000);
                    }}
                  >
                    ▼
                  </button>
                  <QuantityField key={`${line.quantityMilli}:${language}`} line={line} onSet={(q) => props.onSetQuantity(line.key, q)} focusScanBox={props.focusScanBox} />
                  <button type="button" className="step" aria-label={t("sale.cart.more")} onClick={() => props.onSetQuantity(line.key, line.quantityMilli + 1000)}>
                    ▲
                  </button>
                </span>
                <span role="cell" className="num cart-total">
                  {reduced && <s className="muted">{money(line.gross)}</s>}
                  <strong>{money(line.total)}</strong>
                </span>
                <span role="cell" className="num">
                  {line.discount && (
                    <button type="button" className="link" aria-label={t("sale.cart.discountLine")} onClick={() => props.onLineDiscount(line.key)}>
                      −{money(line.lineDiscount)}
                    </button>
                  )}
                </span>
                <span role="cell">
                  <button
                    type="button"
                    className="remove"
                    aria-label={t("sale.cart.remove")}
                    onClick={(e) => {
                      leaving(rowOf(e.currentTarget));
                      props.onRemove(line.key);
                    }}
                  >
                    ✕
                  </button>
                </span>
              </div>
              {issues.length > 0 && (
                <div className="cart-issues">
                  {issues.map((issue, i) => (
                    <span key={i} className={issue.blocks ? "issue blocking" : "issue warning"}>
                      {issue.text}
                    </span>
                  ))}
                </div>
              )}
            </div>
          );
        })}
      </div>
      <CartFoot {...props} />
    </section>
  );
});
