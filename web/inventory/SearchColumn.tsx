import { useT } from "../strings";
import { useQuantity } from "./pageSupport";
import type { ProductSearch } from "./useProductSearch";

type Group = "receive" | "adjust" | "stocktake";

/** The left column of a stock page: the search box, the notice and the products found. */
export function SearchColumn({
  group,
  search,
  mark,
  hideHeading = false,
  children,
}: {
  group: Group;
  search: ProductSearch;
  /** Shown at the end of each hit, such as "+1". */
  mark?: string;
  /** The heading kept for screen readers only, where the page's title right above says as much. */
  hideHeading?: boolean;
  children?: React.ReactNode;
}) {
  const t = useT();
  const quantity = useQuantity();
  const { box, query, setQuery, hits, searched, notice, pickHit } = search;
  const blank = query.trim() === "";
  return (
    <div className="stock-find">
      <h2 className={hideHeading ? "visually-hidden" : undefined}>{t(`inventory.${group}.find`)}</h2>
      <input
        ref={box}
        className="stock-search"
        type="search"
        value={query}
        placeholder={t(`inventory.${group}.search`)}
        aria-label={t(`inventory.${group}.search`)}
        onChange={(e) => setQuery(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && hits[0]) pickHit(hits[0], null);
        }}
      />
      {children}
      {notice && (
        <p className="stock-notice" role="status">
          {notice}
        </p>
      )}
      {blank ? (
        <p className="stock-hint">{t(`inventory.${group}.hint`)}</p>
      ) : searched && hits.length === 0 ? (
        <p className="stock-hint">{t(`inventory.${group}.none`)}</p>
      ) : (
        <ul className="stock-hits" aria-label={t(`inventory.${group}.results`)}>
          {hits.map((product) => (
            <li key={product.id}>
              <button type="button" onClick={() => pickHit(product, null)}>
                <span className="stock-hit-name">{product.name}</span>
                <span className="stock-hit-qty">
                  {product.stockMilli === null ? "—" : quantity(product.stockMilli, product.baseUnit.name)}
                </span>
                {mark && <span className="stock-hit-mark">{mark}</span>}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
