// The pieces the receiving and adjustment pages share: picking goods at their average cost, and the line editor.
import { useEffect, useRef, type ReactNode, type RefObject } from "react";
import { MoneyInput } from "../cash";
import type { SaleProduct, SaleUnit } from "../devices";
import { dbClient } from "../data";
import { useT, type StringKey } from "../strings";
import { StockFoot, useTillBranch } from "./pageSupport";
import type { DocumentProblem, DraftLine } from "./lines";
import { averageUnitCost } from "./stock";
import { useProductSearch, type ProductSearch } from "./useProductSearch";

/** The search of a draft page: tracked goods go on the draft at the branch's average cost of the unit. */
export function useDraftSearch(
  group: DraftGroup,
  add: (product: SaleProduct, unit: SaleUnit, cost: number) => void,
  onAdded: () => void,
): ProductSearch {
  const branch = useTillBranch();
  return useProductSearch(
    (product, unitId) => {
      if (!product.trackInventory) return { key: `inventory.${group}.untracked`, values: { name: product.name } };
      const unit = product.units.find((u) => u.id === unitId) ?? product.baseUnit;
      void (branch ? averageUnitCost(dbClient, branch, product.id, unit.conversion_to_base_milli) : Promise.resolve(0))
        .catch(() => 0)
        .then((cost) => {
          add(product, unit, cost);
          onAdded();
        });
    },
    { notSoldKey: `inventory.${group}.notSold`, unknownKey: `inventory.${group}.unknownCode` },
  );
}

type DraftGroup = "receive" | "adjust";

/** A labelled field of a stock page. */
export function StockField({ label, beside, children }: { label: string; beside?: boolean; children: ReactNode }) {
  return (
    <label className={beside ? "stock-field is-beside" : "stock-field"}>
      <span>{label}</span>
      {children}
    </label>
  );
}

/** The fields every draft line has, for a page to place among its own. */
export interface SharedFields {
  quantity: ReactNode;
  unit: ReactNode;
  cost: ReactNode;
}

/**
 * The draft's lines, each with its name, remove button, fields and problems; `fields` lays out a line's
 * fields in the page's order and `below` adds what goes under them.
 */
export function DraftLines<L extends DraftLine>({
  group,
  draft: { lines, lastKey, update, remove },
  problems,
  fields,
  below,
  follow,
}: {
  group: DraftGroup;
  draft: {
    lines: readonly L[];
    lastKey: string | null;
    update(key: string, fields: Partial<DraftLine>): void;
    remove(key: string): void;
  };
  problems: readonly DocumentProblem<string>[];
  fields(line: L, shared: SharedFields): ReactNode;
  below?(line: L): ReactNode;
  /** What the cashier fills next, brought into view under the touched line where the window has room. */
  follow?: RefObject<HTMLElement | null>;
}) {
  const t = useT();
  const touched = useRef<HTMLLIElement>(null);
  // A line just added or touched comes into view above the foot, also at the smallest window.
  useEffect(() => {
    const line = touched.current;
    if (!line) return;
    line.scrollIntoView({ block: "nearest" });
    const next = follow?.current;
    const area = line.closest(".page-area");
    if (next && area) area.scrollBy({ top: followShift(area, line, next) });
  }, [lastKey, lines.length, follow]);
  return (
    <ul className="stock-lines">
      {lines.map((line) => {
        const codes = [...new Set(problems.filter((p) => p.lineKey === line.key).map((p) => p.code))];
        const classes = ["stock-line", codes.length > 0 && "has-problem", lastKey === line.key && "last"];
        const shared: SharedFields = {
          quantity: (
            <StockField label={t(`inventory.${group}.quantity`)}>
              <input
                inputMode="decimal"
                className="stock-qty"
                value={line.quantity}
                onChange={(e) => update(line.key, { quantity: e.target.value })}
              />
            </StockField>
          ),
          unit: (
            <UnitSelect
              line={line}
              label={t(`inventory.${group}.unit`)}
              onChange={(unitId) => update(line.key, { unitId })}
            />
          ),
          cost: (
            <StockField label={t(`inventory.${group}.cost`)}>
              <MoneyInput
                className="stock-cost"
                value={line.cost}
                onChange={(e) => update(line.key, { cost: e.target.value })}
              />
            </StockField>
          ),
        };
        return (
          <li
            key={line.key}
            ref={lastKey === line.key ? touched : undefined}
            className={classes.filter(Boolean).join(" ")}
          >
            <div className="stock-line-head with-problems">
              <strong>{line.name}</strong>
              <LineProblems group={group} codes={codes} />
              <button
                type="button"
                className="stock-remove"
                aria-label={t(`inventory.${group}.remove`)}
                onClick={() => remove(line.key)}
              >
                ✕
              </button>
            </div>
            <div className="stock-line-fields">{fields(line, shared)}</div>
            {below?.(line)}
          </li>
        );
      })}
    </ul>
  );
}

/** How far to scroll `area` so `next` shows above its foot, without taking `line` out at the top. */
function followShift(area: Element, line: Element, next: Element): number {
  const view = area.getBoundingClientRect();
  const bottom = view.bottom - (parseFloat(getComputedStyle(area).scrollPaddingBottom) || 0);
  const short = next.getBoundingClientRect().bottom - bottom;
  return Math.max(0, Math.min(short, line.getBoundingClientRect().top - view.top));
}

function UnitSelect({ line, label, onChange }: { line: DraftLine; label: string; onChange(unitId: string): void }) {
  return (
    <StockField label={label}>
      <select value={line.unitId} onChange={(e) => onChange(e.target.value)}>
        {!line.units.some((u) => u.id === line.unitId) && <option value={line.unitId}>—</option>}
        {line.units.map((u) => (
          <option key={u.id} value={u.id}>
            {u.name}
          </option>
        ))}
      </select>
    </StockField>
  );
}

/** A line's problems, each once, in the group's words; in the line's head, whose room they always have. */
function LineProblems({ group, codes }: { group: DraftGroup; codes: readonly string[] }) {
  const t = useT();
  return (
    <p className="stock-problems">
      {codes.map((code) => t(`inventory.${group}.problems.${code}` as StringKey)).join(" · ")}
    </p>
  );
}

/** Discarding the draft and saving it, in the foot with the outcome of the last save and the summary. */
export function DraftActions({
  group,
  canDiscard,
  canSave,
  onDiscard,
  onSave,
  outcome,
  summary,
}: {
  group: DraftGroup;
  canDiscard: boolean;
  canSave: boolean;
  onDiscard(): void;
  onSave(): void;
  outcome: ReactNode;
  summary?: ReactNode;
}) {
  const t = useT();
  return (
    <StockFoot outcome={outcome} summary={summary}>
      <button type="button" className="stock-secondary" disabled={!canDiscard} onClick={onDiscard}>
        {t(`inventory.${group}.discard`)}
      </button>
      <button type="button" className="stock-primary" disabled={!canSave} onClick={onSave}>
        {t(`inventory.${group}.save`)}
      </button>
    </StockFoot>
  );
}

interface RecentDocument {
  id: string;
  status: "COMPLETED" | "VOIDED";
  voidReason: string | null;
}

/**
 * The documents made on this till, newest first, each voidable while completed; `head` gives the number
 * and what follows it, `total` what stands after the voided mark, `details` the lines under the head.
 */
export function RecentDocuments<D extends RecentDocument>({
  group,
  documents,
  head,
  total,
  details,
  onVoid,
}: {
  group: DraftGroup;
  documents: readonly D[];
  head(doc: D): ReactNode;
  total?(doc: D): ReactNode;
  details(doc: D): ReactNode;
  onVoid(doc: D): void;
}) {
  const t = useT();
  return (
    <section className="stock-recent">
      <h2>{t(`inventory.${group}.recent`)}</h2>
      {documents.length === 0 && <p className="stock-hint">{t(`inventory.${group}.noneRecent`)}</p>}
      <ul>
        {documents.map((doc) => (
          <li key={doc.id} className={doc.status === "VOIDED" ? "stock-doc voided" : "stock-doc"}>
            <div className="stock-doc-head">
              {head(doc)}
              {doc.status === "VOIDED" && <span className="stock-voided">{t(`inventory.${group}.voided`)}</span>}
              {total?.(doc)}
              {doc.status === "COMPLETED" && (
                <button type="button" className="stock-secondary" onClick={() => onVoid(doc)}>
                  {t(`inventory.${group}.void.button`)}
                </button>
              )}
            </div>
            {details(doc)}
            {doc.voidReason && (
              <p className="stock-small">{t(`inventory.${group}.voidReason`, { reason: doc.voidReason })}</p>
            )}
          </li>
        ))}
      </ul>
    </section>
  );
}
