import { memo } from "react";
import type { SaleProduct, SaleUnit } from "../devices";
import { formatMilli, formatNumber, type StringKey, useLanguage, useT } from "../strings";

export interface SearchResultsProps {
  /** The text the hits answer; the list carries it, so what is on screen can be told apart. */
  query: string;
  hits: readonly SaleProduct[];
  highlight: number;
  /** The hint's key when there are no hits. */
  hint: StringKey;
  scaleConfigured: boolean;
  onChoose(product: SaleProduct, unit?: SaleUnit): void;
  onWeigh(product: SaleProduct): void;
}

/**
 * The sale screen's search hits. Drawn again only when the hits, the highlight or the hint change,
 * not on every key typed into the box; rows scrolled out of sight are neither laid out nor painted.
 */
export const SearchResults = memo(function SearchResults({
  query,
  hits,
  highlight,
  hint,
  scaleConfigured,
  onChoose,
  onWeigh,
}: SearchResultsProps) {
  const t = useT();
  const language = useLanguage();
  if (hits.length === 0) {
    return (
      <p className="sale-hint" data-query={query}>
        {t(hint)}
      </p>
    );
  }
  const money = (n: number) => formatNumber(n, language);
  return (
    <ul className="sale-results" aria-label={t("sale.search.results")} data-query={query}>
      {hits.map((hit, i) => {
        const low = hit.stockMilli !== null && (hit.stockMilli <= 0 || hit.stockMilli <= hit.minimumStockMilli);
        return (
          <li key={hit.id} className={i === highlight ? "highlighted" : undefined} aria-selected={i === highlight}>
            <button type="button" className="sale-hit" onClick={() => onChoose(hit)}>
              <span className="hit-name">{hit.name}</span>
              <span className="hit-unit muted">{hit.baseUnit.name}</span>
              {hit.stockMilli !== null && (
                <span className={`hit-stock${low ? " low" : ""}`}>
                  {t("sale.search.stock")} {formatMilli(hit.stockMilli, language)}
                </span>
              )}
              <span className="hit-price num">{money(hit.baseUnit.price)}</span>
            </button>
            {hit.soldByWeight && scaleConfigured && (
              <button type="button" onClick={() => onWeigh(hit)}>
                {t("sale.scale.weighButton")}
              </button>
            )}
            {hit.units.slice(1).map((unit) => (
              <button key={unit.id} type="button" className="hit-unit-button" onClick={() => onChoose(hit, unit)}>
                {unit.name} · {money(unit.price)}
              </button>
            ))}
          </li>
        );
      })}
    </ul>
  );
});
