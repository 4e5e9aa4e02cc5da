// The in-memory drafts of the adjustment and receipt pages: one each per run, kept when the page is left.
import { create } from "zustand";
import { parseMoneyInput } from "../cash";
import type { SaleProduct, SaleUnit } from "../devices";
import { newId } from "../sync";
import type { AdjustmentDraftLine, AdjustmentKind } from "./adjustments";
import type { DraftLine } from "./lines";
import type { ReceiptDraftLine } from "./receipts";

/** One more of a typed quantity: a comma reads as the point; anything not above 0 starts again at 1. */
export function oneMore(quantity: string): string {
  const value = Number(quantity.trim().replace(",", "."));
  if (quantity.trim() === "" || !Number.isFinite(value) || value <= 0) return "1";
  return String(Math.round((value + 1) * 1000) / 1000);
}

/** A line switched to another unit; a cost that parses follows the ratio of the two units. */
export function withUnit<L extends DraftLine>(line: L, unitId: string): L {
  const from = line.units.find((u) => u.id === line.unitId);
  const to = line.units.find((u) => u.id === unitId);
  const cost = parseMoneyInput(line.cost);
  if (!from || !to || cost === null) return { ...line, unitId };
  return {
    ...line,
    unitId,
    cost: String(Math.round((cost * to.conversion_to_base_milli) / from.conversion_to_base_milli)),
  };
}

function applyChange<L extends DraftLine>(lines: readonly L[], key: string, fields: Partial<L>): L[] {
  return lines.map((line) => {
    if (line.key !== key) return line;
    if (fields.unitId === undefined || fields.unitId === line.unitId) return { ...line, ...fields };
    const moved = withUnit(line, fields.unitId);
    return { ...line, ...fields, unitId: moved.unitId, cost: fields.cost ?? moved.cost };
  });
}

const unitsOf = (product: SaleProduct) =>
  product.units.map((u) => ({
    id: u.id,
    name: u.name,
    conversion_to_base_milli: u.conversion_to_base_milli,
    is_base: u.is_base,
  }));

export interface AdjustmentDraftState {
  kind: AdjustmentKind;
  lines: AdjustmentDraftLine[];
  reason: string;
  note: string;
  lastKey: string | null;
  add(product: SaleProduct, unit: SaleUnit, cost: number): void;
  update(key: string, fields: Partial<AdjustmentDraftLine>): void;
  remove(key: string): void;
  setKind(kind: AdjustmentKind): void;
  setReason(reason: string): void;
  setNote(note: string): void;
  clear(): void;
}

const emptyAdjustment = { kind: "STOCK_ADJUSTMENT" as AdjustmentKind, lines: [], reason: "", note: "", lastKey: null };

export const useAdjustmentDraft = create<AdjustmentDraftState>()((set) => ({
  ...emptyAdjustment,
  add: (product, unit, cost) =>
    set((s) => {
      const same = s.lines.find((l) => l.storeProductId === product.id && l.unitId === unit.id);
      if (same) {
        return {
          lines: s.lines.map((l) => (l === same ? { ...l, quantity: oneMore(l.quantity) } : l)),
          lastKey: same.key,
        };
      }
      const line: AdjustmentDraftLine = {
        key: newId(),
        storeProductId: product.id,
        name: product.name,
        units: unitsOf(product),
        unitId: unit.id,
        direction: "DOWN",
        quantity: "1",
        cost: cost > 0 ? String(cost) : "",
      };
      return { lines: [...s.lines, line], lastKey: line.key };
    }),
  update: (key, fields) => set((s) => ({ lines: applyChange(s.lines, key, fields), lastKey: key })),
  remove: (key) =>
    set((s) => ({ lines: s.lines.filter((l) => l.key !== key), lastKey: s.lastKey === key ? null : s.lastKey })),
  setKind: (kind) => set({ kind }),
  setReason: (reason) => set({ reason }),
  setNote: (note) => set({ note }),
  clear: () => set(emptyAdjustment),
}));

export interface ReceiptDraftState {
  lines: ReceiptDraftLine[];
  supplierId: string;
  supplierName: string;
  note: string;
  lastKey: string | null;
  add(product: SaleProduct, unit: SaleUnit, cost: number): void;
  update(key: string, fields: Partial<ReceiptDraftLine>): void;
  remove(key: string): void;
  setSupplier(id: string, name: string): void;
  setNote(note: string): void;
  clear(): void;
}

const emptyReceipt = { lines: [], supplierId: "", supplierName: "", note: "", lastKey: null };

export const useReceiptDraft = create<ReceiptDraftState>()((set) => ({
  ...emptyReceipt,
  add: (product, unit, cost) =>
    set((s) => {
      // A line with a lot number is never added to, so different lots stay apart.
      const same = s.lines.find(
        (l) => l.storeProductId === product.id && l.unitId === unit.id && l.lotNumber.trim() === "",
      );
      if (same) {
        return {
          lines: s.lines.map((l) => (l === same ? { ...l, quantity: oneMore(l.quantity) } : l)),
          lastKey: same.key,
        };
      }
      const line: ReceiptDraftLine = {
        key: newId(),
        storeProductId: product.id,
        name: product.name,
        units: unitsOf(product),
        unitId: unit.id,
        quantity: "1",
        cost: cost > 0 ? String(cost) : "",
        discount: "",
        lotNumber: "",
        expiryDate: "",
      };
      return { lines: [...s.lines, line], lastKey: line.key };
    }),
  update: (key, fields) => set((s) => ({ lines: applyChange(s.lines, key, fields), lastKey: key })),
  remove: (key) =>
    set((s) => ({ lines: s.lines.filter((l) => l.key !== key), lastKey: s.lastKey === key ? null : s.lastKey })),
  setSupplier: (supplierId, supplierName) => set({ supplierId, supplierName }),
  setNote: (note) => set({ note }),
  clear: () => set(emptyReceipt),
}));
