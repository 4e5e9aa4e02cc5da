import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from "react";
import { dbClient } from "../data";
import type { SaleProduct } from "../devices";
import { errorText as failureText, log } from "../shell";
import { hasText, quantityText, useLanguage, useT, type StringKey } from "../strings";
import { notifyOutboxWritten } from "../sync";
import { Dialog, useAction } from "../ui";
import { StockFoot, StockPage, useMember, usePolling, useQuantity, useShortTime } from "./pageSupport";
import { SearchColumn } from "./SearchColumn";
import {
  countLines,
  dropStocktake,
  finishStocktake,
  openStocktake,
  parseCountQuantity,
  recordCount,
  removeCountLine,
  setLineCount,
  startStocktake,
  stocktakeHistory,
  type CountLine,
  type FinishedStocktakeSummary,
  type OpenStocktake,
} from "./stocktakes";
import { useProductSearch } from "./useProductSearch";

export function StocktakePage() {
  return (
    <StockPage
      permission="inventory.stocktake"
      titleKey="inventory.stocktake.title"
      noPermissionKey="inventory.stocktake.noPermission"
      className="stock-stocktake-page"
    >
      <Stocktake />
    </StockPage>
  );
}

function errorText(code: string): StringKey {
  const key = `inventory.stocktake.errors.${code}`;
  return (hasText(key) ? key : "inventory.stocktake.errors.OTHER") as StringKey;
}

function Stocktake() {
  const t = useT();
  const language = useLanguage();
  const quantity = useQuantity();
  const time = useShortTime();
  const member = useMember();
  const [open, setOpen] = useState<OpenStocktake | null>(null);
  const [lines, setLines] = useState<CountLine[]>([]);
  const [history, setHistory] = useState<FinishedStocktakeSummary[]>([]);
  const [note, setNote] = useState("");
  // The finished message's figures, worded in the language on screen.
  const [done, setDone] = useState<{ number: string; count: number; different: number } | null>(null);
  const doneLine = useRef<HTMLParagraphElement>(null);
  // Finishing takes the counted list away: the notice that says how it went is brought into view.
  useEffect(() => {
    if (done) doneLine.current?.scrollIntoView({ block: "nearest" });
  }, [done]);
  const [error, setError] = useState<string | null>(null);
  const [highlight, setHighlight] = useState<string | null>(null);
  const [edits, setEdits] = useState<Record<string, string>>({});
  const [confirm, setConfirm] = useState<"finish" | "drop" | null>(null);

  const read = useCallback(() => {
    (async () => {
      const current = await openStocktake(dbClient);
      const [counted, finished] = await Promise.all([
        current ? countLines(dbClient, current.id) : Promise.resolve([]),
        stocktakeHistory(dbClient),
      ]);
      setOpen(current);
      setLines(counted);
      setHistory(finished);
    })().catch((failure: unknown) => log.warn("could not read the stocktake", { failure: failureText(failure) }));
  }, []);
  usePolling(read, 4000);

  const failed = (words: string) => (failure: unknown) => {
    log.warn(words, { failure: failureText(failure) });
    setError(failure instanceof Error && "code" in failure ? String(failure.code) : "OTHER");
  };

  const start = useAction(() => startStocktake(dbClient, { note, actor: member }), {
    onFailure: failed("could not start the stocktake"),
  });
  const finish = useAction((id: string) => finishStocktake(dbClient, { stocktakeId: id, actor: member }), {
    onFailure: failed("could not finish the stocktake"),
  });
  const drop = useAction((id: string) => dropStocktake(dbClient, id), {
    onFailure: failed("could not drop the stocktake"),
  });

  const search = useProductSearch(
    (product: SaleProduct, unitId) => {
      if (!open) return { key: "inventory.stocktake.notStarted" };
      if (!product.trackInventory) return { key: "inventory.stocktake.untracked", values: { name: product.name } };
      const unit = product.units.find((u) => u.id === unitId) ?? product.baseUnit;
      recordCount(dbClient, { stocktakeId: open.id, product, unit, quantityMilli: 1000, mode: "ADD" })
        .then(() => {
          setHighlight(product.id);
          setDone(null);
          setError(null);
          read();
        })
        .catch(failed("could not count the product"));
    },
    { notSoldKey: "inventory.stocktake.notSold", unknownKey: "inventory.stocktake.unknownCode" },
  );

  const applyEdit = (line: CountLine) => {
    const text = edits[line.id];
    if (text === undefined) return;
    setEdits((all) => Object.fromEntries(Object.entries(all).filter(([id]) => id !== line.id)));
    const milli = parseCountQuantity(text);
    if (milli === null) {
      setError("BAD_QUANTITY");
      return;
    }
    setLineCount(dbClient, { lineId: line.id, quantityMilli: milli })
      .then(() => {
        setError(null);
        read();
      })
      .catch(failed("could not set the count"));
  };

  // A plain decimal in the line's unit: the language's decimal mark and no thousands separators.
  const shownCount = (line: CountLine) =>
    quantityText(Math.round((line.countedBaseMilli * 1000) / line.unitConversionMilli), language === "vi" ? "," : ".");
  // While a count is typed its difference follows the typing: the stock on hand is counted − difference.
  const shownDifference = (line: CountLine) => {
    const typed = edits[line.id] === undefined ? null : parseCountQuantity(edits[line.id]!);
    if (typed === null) return line.differenceBaseMilli;
    const counted = Math.round((typed * line.unitConversionMilli) / 1000);
    return counted - (line.countedBaseMilli - line.differenceBaseMilli);
  };
  const differing = lines.filter((l) => shownDifference(l) !== 0).length;
  // Tab goes from count to count, past the remove buttons between them.
  const nextCount = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key !== "Tab" || e.altKey || e.ctrlKey || e.metaKey) return;
    const all = [...(e.currentTarget.closest(".stock-lines")?.querySelectorAll<HTMLInputElement>(".stock-qty") ?? [])];
    const next = all[all.indexOf(e.currentTarget) + (e.shiftKey ? -1 : 1)];
    if (!next) return;
    e.preventDefault();
    next.focus();
  };
  const errorLine = error && (
    <p className="error-line" role="alert">
      {t(errorText(error))}
    </p>
  );
  const difference = (milli: number, unit: string) =>
    milli === 0 ? (
      <span className="stock-badge match">{t("inventory.stocktake.match")}</span>
    ) : (
      <span className={milli < 0 ? "stock-badge short" : "stock-badge over"}>
        {milli > 0 ? "+" : ""}
        {quantity(milli, unit)}
      </span>
    );

  return (
    <>
      {done && (
        <p ref={doneLine} className="stock-saved" role="status">
          {t("inventory.stocktake.done", done)}
        </p>
      )}
      <div className="stock-columns">
        <div className="stock-search-column">
          <h1>{t("inventory.stocktake.title")}</h1>
          {!open && errorLine}
          {open && (
            <>
              <h2>{t("inventory.stocktake.counting")}</h2>
              <p className="stock-small">
                {t("inventory.stocktake.startedBy", { name: open.memberName, when: time(open.startedAt) })}
                {open.note && ` · ${open.note}`}
              </p>
              <SearchColumn group="stocktake" search={search} mark="+1">
                <p className="stock-small">{t("inventory.stocktake.scanHint")}</p>
              </SearchColumn>
            </>
          )}
        </div>
        {/* The start stands where the counted goods will: its press lands on the empty list's heading,
            not on the goods found, which one more press would count. */}
        {!open && (
          <form
            className="stock-start"
            onSubmit={async (e) => {
              e.preventDefault();
              if (start.busy) return;
              if (await start.run()) {
                setNote("");
                search.setNotice(null);
                setError(null);
              }
              read();
            }}
          >
            <p>{t("inventory.stocktake.intro")}</p>
            <label className="stock-field">
              <span>{t("inventory.stocktake.note")}</span>
              <input
                maxLength={300}
                value={note}
                placeholder={t("inventory.stocktake.notePlaceholder")}
                onChange={(e) => setNote(e.target.value)}
              />
            </label>
            <button type="submit" className="stock-primary" disabled={start.busy}>
              {t("inventory.stocktake.start")}
            </button>
            {search.notice && (
              <p className="stock-notice" role="status">
                {search.notice}
              </p>
            )}
          </form>
        )}
        {open && (
          <div className="stock-draft">
            <h2>{t("inventory.stocktake.lines")}</h2>
            {lines.length === 0 && <p className="stock-hint">{t("inventory.stocktake.empty")}</p>}
            <ul className="stock-lines">
              {lines.length > 0 && (
                <li className="stock-count-caption" aria-hidden="true">
                  {t("inventory.stocktake.counted")}
                </li>
              )}
              {lines.map((line) => (
                <li
                  key={line.id}
                  className={
                    line.storeProductId === highlight
                      ? "stock-line stock-count-line last"
                      : "stock-line stock-count-line"
                  }
                >
                  {/* One row a product, so the smallest window shows several counts at once. */}
                  <div className="stock-count-name">
                    <strong>{line.name}</strong>
                    <span className="stock-small">
                      {t("inventory.stocktake.system", { qty: quantity(line.systemBaseMilli, line.baseUnitName) })}
                    </span>
                  </div>
                  <label className="stock-count">
                    <span className="visually-hidden">{t("inventory.stocktake.counted")}</span>
                    <input
                      inputMode="decimal"
                      className="stock-qty"
                      aria-label={t("inventory.stocktake.countedFor", { name: line.name })}
                      value={edits[line.id] ?? shownCount(line)}
                      onChange={(e) => setEdits({ ...edits, [line.id]: e.target.value })}
                      onBlur={() => applyEdit(line)}
                      onKeyDown={(e) => {
                        if (e.key === "Enter") applyEdit(line);
                        else nextCount(e);
                      }}
                    />
                    {line.unitName}
                  </label>
                  {difference(shownDifference(line), line.baseUnitName)}
                  <button
                    type="button"
                    className="stock-remove"
                    aria-label={t("inventory.stocktake.remove")}
                    onClick={() =>
                      removeCountLine(dbClient, line.id).then(read).catch(failed("could not set the count"))
                    }
                  >
                    ✕
                  </button>
                </li>
              ))}
            </ul>
          </div>
        )}
      </div>
      {open && (
        <StockFoot
          outcome={errorLine}
          summary={
            <p className="stock-total">
              {t("inventory.stocktake.summary", { count: lines.length, different: differing })}
            </p>
          }
        >
          <button type="button" className="stock-secondary" onClick={() => setConfirm("drop")}>
            {t("inventory.stocktake.drop")}
          </button>
          <button
            type="button"
            className="stock-primary"
            disabled={lines.length === 0 || finish.busy}
            onClick={() => setConfirm("finish")}
          >
            {t("inventory.stocktake.finish")}
          </button>
        </StockFoot>
      )}
      <section className="stock-recent">
        <h2>{t("inventory.stocktake.recent")}</h2>
        {history.length === 0 && <p className="stock-hint">{t("inventory.stocktake.noneRecent")}</p>}
        <ul>
          {history.map((s) => (
            <li key={s.id} className="stock-doc">
              <div className="stock-doc-head">
                <strong>{s.stocktakeNo}</strong>
              </div>
              <p className="stock-small">{[time(s.completedAt), s.memberName, s.note].filter(Boolean).join(" · ")}</p>
              <ul className="stock-doc-lines">
                {s.lines.map((l, i) => (
                  <li key={i}>
                    {l.name} {quantity(l.countedBaseMilli, l.baseUnitName)}{" "}
                    {difference(l.differenceBaseMilli, l.baseUnitName)}
                  </li>
                ))}
              </ul>
            </li>
          ))}
        </ul>
      </section>
      {confirm && open && (
        <Dialog
          label={t(confirm === "finish" ? "inventory.stocktake.confirmFinish" : "inventory.stocktake.confirmDrop")}
          onClose={() => setConfirm(null)}
          className="stock-confirm-dialog"
        >
          <h2>{t(confirm === "finish" ? "inventory.stocktake.confirmFinish" : "inventory.stocktake.confirmDrop")}</h2>
          <p>
            {confirm === "finish"
              ? t("inventory.stocktake.finishBody", { count: lines.length, different: differing })
              : t("inventory.stocktake.dropBody")}
          </p>
          <div className="stock-actions">
            <button type="button" className="stock-secondary" data-autofocus onClick={() => setConfirm(null)}>
              {t("inventory.stocktake.back")}
            </button>
            <button
              type="button"
              className={confirm === "finish" ? "stock-primary" : "stock-danger"}
              disabled={finish.busy || drop.busy}
              onClick={async () => {
                if (confirm === "finish") {
                  const result = await finish.run(open.id);
                  if (result) {
                    notifyOutboxWritten();
                    setDone({
                      number: result.value.stocktakeNo,
                      count: result.value.lineCount,
                      different: result.value.differentCount,
                    });
                    setError(null);
                  }
                } else if (await drop.run(open.id)) setError(null);
                setConfirm(null);
                read();
              }}
            >
              {t(confirm === "finish" ? "inventory.stocktake.finish" : "inventory.stocktake.drop")}
            </button>
          </div>
        </Dialog>
      )}
    </>
  );
}
