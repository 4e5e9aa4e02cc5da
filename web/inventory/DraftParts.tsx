// The pieces the receiving and adjustment pages share: picking goods at their average cost, and a line's parts.
import type { SaleProduct, SaleUnit } from "../devices";
import { dbClient } from "../data";
import { useT, type StringKey } from "../strings";
import { useTillBranch } from "./pageSupport";
import type { DraftLine } from "./receipts";
import { averageUnitCost } from "./stock";
import { useProductSearch, type ProductSearch } from "./useProductSearch";

/** The search of a draft page: tracked goods go on the draft at the branch's average cost of the unit. */
export function useDraftSearch(
  group: "receive" | "adjust",
  add: (product: SaleProduct, unit: SaleUnit, cost: number) => void,
  onAdded: () => void,
): ProductSearch {
  const t = useT();
  const branch = useTillBranch();
  return useProductSearch(
    (product, unitId) => {
      if (!product.trackInventory) return t(`inventory.${group}.untracked`, { name: product.name });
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

export function LineHead({ name, removeLabel, onRemove }: { name: string; removeLabel: string; onRemove(): void }) {
  return (
    <div className="stock-line-head">
      <strong>{name}</strong>
      <button type="button" className="stock-remove" aria-label={removeLabel} onClick={onRemove}>
        ✕
      </button>
    </div>
  );
}

export function UnitSelect({
  line,
  label,
  onChange,
}: {
  line: DraftLine;
  label: string;
  onChange(unitId: string): void;
}) {
  return (
    <label className="stock-field">
      <span>{label}</span>
      <select value={line.unitId} onChange={(e) => onChange(e.target.value)}>
        {!line.units.some((u) => u.id === line.unitId) && <option value={line.unitId}>—</option>}
        {line.units.map((u) => (
          <option key={u.id} value={u.id}>
            {u.name}
          </option>
        ))}
      </select>
    </label>
  );
}

/** A line's problems, each once, in the group's words. */
export function LineProblems({ group, codes }: { group: "receive" | "adjust"; codes: readonly string[] }) {
  const t = useT();
  if (codes.length === 0) return null;
  return (
    <p className="stock-problems">
      {codes.map((code) => t(`inventory.${group}.problems.${code}` as StringKey)).join(" · ")}
    </p>
  );
}
