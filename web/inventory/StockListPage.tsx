import { useCallback, useEffect, useRef, useState } from "react";
import { dbClient } from "../data";
import { resolveScannedCode, scanOverDialog, useScanner } from "../devices";
import { errorText, isNativeRuntime, log } from "../shell";
import { useT } from "../strings";
import type { Notice } from "./useProductSearch";
import { StockPage, usePolling, useQuantity, useTillBranch } from "./pageSupport";
import {
  stockByBranch,
  stockCounts,
  stockItem,
  stockList,
  type BranchStock,
  type StockCounts,
  type StockFilter,
  type StockLevel,
  type StockRow,
} from "./stock";

const filters: readonly StockFilter[] = ["ALL", "LOW", "OUT"];
const looksLikeCode = (text: string) => /^[A-Za-z0-9-]{6,}$/.test(text);

function LevelBadge({ level }: { level: StockLevel }) {
  const t = useT();
  return <span className={`stock-level level-${level}`}>{t(`inventory.stock.level.${level}`)}</span>;
}

export function StockListPage() {
  return (
    <StockPage
      permission="inventory.view"
      titleKey="inventory.stock.title"
      noPermissionKey="inventory.stock.noPermission"
      className="stock-list-page"
    >
      <StockList />
    </StockPage>
  );
}

function StockList() {
  const t = useT();
  const quantity = useQuantity();
  const branch = useTillBranch();
  const [query, setQuery] = useState("");
  const [filter, setFilter] = useState<StockFilter>("ALL");
  const [chosen, setChosen] = useState<string | null>(null);
  const [rows, setRows] = useState<StockRow[]>([]);
  const [counts, setCounts] = useState<StockCounts>({ tracked: 0, low: 0, out: 0 });
  const [detail, setDetail] = useState<{ item: StockRow | null; branches: BranchStock[] } | null>(null);
  const [note, setNote] = useState<Notice | null>(null);
  const box = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (isNativeRuntime()) box.current?.focus();
  }, []);

  const read = useCallback(() => {
    if (branch === null) return;
    Promise.all([
      stockList(dbClient, branch, { query, filter }),
      stockCounts(dbClient, branch),
      chosen ? Promise.all([stockItem(dbClient, branch, chosen), stockByBranch(dbClient, branch, chosen)]) : null,
    ])
      .then(([list, numbers, picked]) => {
        setRows(list);
        setCounts(numbers);
        setDetail(picked ? { item: picked[0], branches: picked[1] } : null);
      })
      .catch((error: unknown) => log.warn("could not read the stock", { error: errorText(error) }));
  }, [branch, query, filter, chosen]);
  usePolling(read, 4000);

  const choose = (id: string) => {
    setChosen(id);
    setNote(null);
  };

  const tryCode = async (code: string) => {
    const resolved = await resolveScannedCode(dbClient, branch ?? "", code);
    if (resolved.kind === "found") {
      setQuery("");
      setFilter("ALL");
      choose(resolved.product.id);
    } else if (resolved.kind === "not-sold")
      setNote({ key: "inventory.stock.notSold", values: { code: resolved.code } });
    else setNote({ key: "inventory.stock.unknownCode", values: { code: code.trim() } });
  };
  const resolve = (code: string) =>
    void tryCode(code).catch((error: unknown) =>
      log.warn("could not resolve a scanned code", { error: errorText(error) }),
    );
  useScanner((scan) => {
    if (!scanOverDialog(scan, ({ code }) => setNote({ key: "inventory.scanOverDialog", values: { code } })))
      resolve(scan.code);
  });

  const item = detail?.item ?? null;
  return (
    <div className="stock-columns">
      <div className="stock-find">
        <h1>{t("inventory.stock.title")}</h1>
        <input
          ref={box}
          className="stock-search"
          type="search"
          value={query}
          placeholder={t("inventory.stock.search")}
          aria-label={t("inventory.stock.search")}
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && rows.length === 0 && looksLikeCode(query.trim())) resolve(query.trim());
          }}
        />
        <div className="stock-filters" role="group" aria-label={t("inventory.stock.filters")}>
          {filters.map((f) => (
            <button
              key={f}
              type="button"
              className={f === filter ? "stock-filter chosen" : "stock-filter"}
              aria-pressed={f === filter}
              onClick={() => setFilter(f)}
            >
              {t(`inventory.stock.filter.${f}`, {
                count: f === "ALL" ? counts.tracked : f === "LOW" ? counts.low : counts.out,
              })}
            </button>
          ))}
        </div>
        {note && (
          <p className="stock-notice" role="status">
            {t(note.key, note.values)}
          </p>
        )}
        {rows.length === 0 ? (
          <p className="stock-hint">{t("inventory.stock.none")}</p>
        ) : (
          <ul className="stock-rows" aria-label={t("inventory.stock.list")}>
            {rows.map((row) => (
              <li key={row.id}>
                <button
                  type="button"
                  className={row.id === chosen ? "stock-row chosen" : "stock-row"}
                  onClick={() => choose(row.id)}
                >
                  <span className="stock-row-name">{row.name}</span>
                  <LevelBadge level={row.level} />
                  <span className="stock-row-qty">{row.tracked ? quantity(row.stockMilli, row.baseUnit) : "—"}</span>
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>
      <aside className="stock-detail" aria-label={t("inventory.stock.detail")}>
        {!item ? (
          <p className="stock-hint">{t("inventory.stock.pick")}</p>
        ) : (
          <>
            <h2>
              {item.name} <LevelBadge level={item.level} />
            </h2>
            {item.tracked ? (
              <dl className="stock-facts">
                <dt>{t("inventory.stock.onHand")}</dt>
                <dd>
                  <strong>{quantity(item.stockMilli, item.baseUnit)}</strong>
                </dd>
                <dt>{t("inventory.stock.minimum")}</dt>
                <dd>{item.minimumMilli > 0 ? quantity(item.minimumMilli, item.baseUnit) : "—"}</dd>
              </dl>
            ) : (
              <p>{t("inventory.stock.untrackedNote")}</p>
            )}
            {item.tracked && detail && detail.branches.length > 1 && (
              <>
                <h3>{t("inventory.stock.branches")}</h3>
                <ul className="stock-branches">
                  {detail.branches.map((b) => (
                    <li key={b.branchId}>
                      <span>
                        {b.name} {b.thisBranch && <em>{t("inventory.stock.here")}</em>}
                      </span>
                      <span>{quantity(b.quantityMilli, item.baseUnit)}</span>
                    </li>
                  ))}
                </ul>
                <p className="stock-small">{t("inventory.stock.branchesNote")}</p>
              </>
            )}
            <p className="stock-small">{t("inventory.stock.lotsNote")}</p>
          </>
        )}
      </aside>
    </div>
  );
}
