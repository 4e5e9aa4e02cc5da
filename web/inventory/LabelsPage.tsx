import { useEffect, useMemo, useRef, useState } from "react";
import { Link } from "react-router";
import { dbClient } from "../data";
import {
  defaultLabelPrinterConfig,
  hasOffscreenCanvas,
  LabelPreview,
  LabelPrintError,
  labelTemplates,
  loadLabelPrinterConfig,
  printLabels,
  renderLabel,
} from "../devices";
import type { LabelPrinterConfig, LabelTemplate, SaleProduct } from "../devices";
import { errorText, isNativeRuntime, log } from "../shell";
import { amountsIn, useLanguage, useT } from "../strings";
import { addLabelEntry, copiesFromText, labelBarcodeFor, labelItemFor, totalCopies } from "./labelEntries";
import type { LabelListEntry } from "./labelEntries";
import { StockFoot, StockPage } from "./pageSupport";
import { useProductSearch } from "./useProductSearch";
import "./labels.css";

type PrintMessage = { tone: "ok" | "error"; text: string };

/** Shelf labels: pick or scan goods, set the copies, preview one and print them all. */
export function LabelsPage() {
  return (
    <StockPage
      permission="inventory.view"
      titleKey="labels.title"
      noPermissionKey="labels.noPermission"
      className="labels-page"
    >
      <LabelsWork />
    </StockPage>
  );
}

function LabelsWork() {
  const t = useT();
  const { moneyWithUnit: money } = amountsIn(useLanguage());
  const db = dbClient;
  const [config, setConfig] = useState<LabelPrinterConfig>(defaultLabelPrinterConfig);
  const [template, setTemplate] = useState<LabelTemplate | null>(null);
  const [entries, setEntries] = useState<LabelListEntry[]>([]);
  const [chosen, setChosen] = useState<string | null>(null);
  const [printing, setPrinting] = useState(false);
  const [message, setMessage] = useState<PrintMessage | null>(null);
  const printingRef = useRef(false);

  useEffect(() => {
    if (!isNativeRuntime()) return;
    let live = true;
    void loadLabelPrinterConfig(db)
      .then((loaded) => live && setConfig(loaded))
      .catch((failure: unknown) => log.error("could not read the label printer", { error: errorText(failure) }));
    return () => {
      live = false;
    };
  }, [db]);

  const pageConfig = useMemo(() => ({ ...config, template: template ?? config.template }), [config, template]);

  async function add(product: SaleProduct, unitId: string | null) {
    const unit = product.units.find((u) => u.id === unitId) ?? product.baseUnit;
    const barcode = unit.id ? await labelBarcodeFor(db, product.id, unit.id) : null;
    const item = labelItemFor(product, unit, barcode);
    setEntries((current) => {
      const next = addLabelEntry(current, item);
      setChosen(next.key);
      return next.entries;
    });
    setMessage(null);
  }

  const { query, setQuery, hits, searched, notice, box, pickHit } = useProductSearch(
    (product, unitId) =>
      void add(product, unitId).catch((failure: unknown) =>
        log.warn("could not add the label", { error: errorText(failure) }),
      ),
    { notSoldKey: "labels.notSold", unknownKey: "labels.unknownCode" },
  );

  const previewed = entries.find((e) => e.key === chosen) ?? entries[0] ?? null;
  const previewedRow = useRef<HTMLLIElement>(null);
  // The entry just added or chosen comes into view above the foot, also at the smallest window.
  useEffect(() => {
    previewedRow.current?.scrollIntoView({ block: "nearest" });
  }, [chosen, entries.length]);
  const preview = useMemo(() => {
    if (!previewed || !hasOffscreenCanvas()) return null;
    try {
      return renderLabel(previewed.item, pageConfig);
    } catch (failure) {
      log.warn("could not draw the label", { error: errorText(failure) });
      return null;
    }
  }, [previewed, pageConfig]);

  const total = totalCopies(entries);
  const noPrinter = pageConfig.target === null;

  async function print() {
    if (printingRef.current) return;
    printingRef.current = true;
    setPrinting(true);
    setMessage(null);
    try {
      const count = await printLabels(pageConfig, entries);
      setMessage({ tone: "ok", text: t("labels.printed", { count }) });
    } catch (failure) {
      log.error("could not print the labels", { error: errorText(failure) });
      const code = failure instanceof LabelPrintError ? failure.code : "FAILED";
      setMessage({ tone: "error", text: t(`labels.errors.${code}`) });
    } finally {
      printingRef.current = false;
      setPrinting(false);
    }
  }

  const setCopies = (key: string, text: string) =>
    setEntries((current) => current.map((e) => (e.key === key ? { ...e, copies: copiesFromText(text) } : e)));
  const remove = (key: string) => setEntries((current) => current.filter((e) => e.key !== key));

  // Inside the stock page's own frame, which already pads the page.
  return (
    <>
      <h1>{t("labels.title")}</h1>
      <div className="labels-columns">
        <div className="labels-find" aria-labelledby="labels-find-title">
          <h2 id="labels-find-title">{t("labels.find")}</h2>
          <input
            type="search"
            className="labels-search"
            aria-label={t("labels.search")}
            placeholder={t("labels.search")}
            ref={box}
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && hits[0]) pickHit(hits[0], null);
            }}
          />
          {notice && (
            <p className="labels-notice" role="status">
              {notice}
            </p>
          )}
          {query.trim() === "" ? (
            <p className="labels-hint">{t("labels.hint")}</p>
          ) : searched && hits.length === 0 ? (
            <p className="labels-hint">{t("labels.none")}</p>
          ) : (
            <ul className="labels-hits" aria-label={t("labels.results")}>
              {hits.map((product) => (
                <li key={product.id}>
                  <button type="button" className="labels-hit" onClick={() => pickHit(product, null)}>
                    <span className="labels-hit-name">{product.name}</span>
                    <span className="labels-hit-unit">
                      {product.baseUnit.name}
                      {" · "}
                      {money(product.baseUnit.price)}
                    </span>
                  </button>
                  {product.units
                    .filter((u) => u !== product.baseUnit)
                    .map((unit) => (
                      <button
                        key={unit.id}
                        type="button"
                        className="labels-unit"
                        onClick={() => pickHit(product, unit.id)}
                      >
                        {unit.name}
                        {" · "}
                        {money(unit.price)}
                      </button>
                    ))}
                </li>
              ))}
            </ul>
          )}
        </div>

        <div className="labels-queue">
          <h2>{t("labels.queue")}</h2>
          <div className="labels-templates" role="group" aria-label={t("labels.template")}>
            {labelTemplates.map((kind) => (
              <button
                key={kind}
                type="button"
                aria-pressed={pageConfig.template === kind}
                onClick={() => setTemplate(kind)}
              >
                {t(`hardware.labels.templates.${kind}`)}
              </button>
            ))}
          </div>
          <p className="labels-template-help">{t(`labels.templateHelp.${pageConfig.template}`)}</p>

          {entries.length === 0 ? (
            <p className="labels-hint">{t("labels.empty")}</p>
          ) : (
            <ul className="labels-entries">
              {entries.map((entry) => (
                <li
                  key={entry.key}
                  ref={entry === previewed ? previewedRow : undefined}
                  className={entry === previewed ? "labels-entry labels-entry-chosen" : "labels-entry"}
                >
                  <button type="button" className="labels-entry-main" onClick={() => setChosen(entry.key)}>
                    <span className="labels-entry-name">{entry.item.name}</span>
                    <span className="labels-entry-detail">
                      {entry.item.unitName}
                      {" · "}
                      {money(entry.item.price)}
                      {" · "}
                      {entry.item.code ?? t("labels.noCode")}
                    </span>
                  </button>
                  <label className="labels-copies">
                    {t("labels.copies")}
                    <input
                      type="text"
                      inputMode="numeric"
                      aria-label={t("labels.copiesFor", { name: entry.item.name })}
                      value={String(entry.copies)}
                      onChange={(e) => setCopies(entry.key, e.target.value)}
                      onFocus={(e) => e.target.select()}
                    />
                  </label>
                  <button
                    type="button"
                    className="labels-remove"
                    aria-label={t("labels.remove")}
                    onClick={() => remove(entry.key)}
                  >
                    ✕
                  </button>
                </li>
              ))}
            </ul>
          )}

          {preview && (
            <figure className="labels-preview">
              <figcaption>
                {t("labels.preview", { w: pageConfig.size.widthMm, h: pageConfig.size.heightMm })}
              </figcaption>
              <LabelPreview bitmap={preview.bitmap} label={t("labels.previewLabel")} />
              {preview.warnings.map((warning) => (
                <p key={warning} className="labels-warning" role="note">
                  {t(`labels.warnings.${warning}`)}
                </p>
              ))}
            </figure>
          )}
        </div>
      </div>
      <StockFoot
        outcome={
          message ? (
            <p
              className={`labels-message labels-message-${message.tone}`}
              role={message.tone === "error" ? "alert" : "status"}
            >
              {message.text}
            </p>
          ) : (
            // Why the print button is disabled, beside it.
            noPrinter && (
              <p className="labels-no-printer">
                {t("labels.noPrinter")} <Link to="/devices">{t("labels.setupPrinter")}</Link>
              </p>
            )
          )
        }
        summary={<p className="labels-total">{t("labels.total", { count: total })}</p>}
      >
        <button
          type="button"
          disabled={entries.length === 0 || printing}
          onClick={() => {
            setEntries([]);
            setChosen(null);
          }}
        >
          {t("labels.clear")}
        </button>
        <button
          type="button"
          className="labels-print"
          disabled={total === 0 || printing || noPrinter}
          onClick={() => void print()}
        >
          {t("labels.print", { count: total })}
        </button>
      </StockFoot>
    </>
  );
}
