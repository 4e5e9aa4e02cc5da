// The shelf-label list: which product and unit each label shows, and how many of it.
import type { Db } from "../data";
import type { LabelItem, SaleProduct, SaleUnit } from "../devices";
import { maxLabelCopies } from "../devices";
import { newId } from "../sync";

export interface LabelListEntry {
  key: string;
  item: LabelItem;
  copies: number;
}

/** The unit's own barcode, else the product's barcode of no unit; primary ones first, then by source. */
export async function labelBarcodeFor(db: Db, storeProductId: string, unitId: string): Promise<string | null> {
  const rows = await db.query<{ barcode: string; product_unit_id: string | null }>(
    "SELECT barcode, product_unit_id FROM store_product_barcodes WHERE store_product_id = ? " +
      "ORDER BY is_primary DESC, source DESC",
    [storeProductId],
  );
  return (
    (rows.find((r) => r.product_unit_id === unitId) ?? rows.find((r) => r.product_unit_id === null))?.barcode ?? null
  );
}

export function labelItemFor(product: SaleProduct, unit: SaleUnit, barcode: string | null): LabelItem {
  return {
    name: product.name,
    unitName: unit.name,
    price: unit.price,
    code: barcode,
    plu: product.soldByWeight ? product.plu : null,
  };
}

const sameLabel = (a: LabelItem, b: LabelItem) => a.name === b.name && a.unitName === b.unitName && a.code === b.code;

/** The list with the item added, or its matching entry one copy up; and the key of that entry. */
export function addLabelEntry(
  entries: readonly LabelListEntry[],
  item: LabelItem,
): { entries: LabelListEntry[]; key: string } {
  const match = entries.find((e) => sameLabel(e.item, item));
  if (match) {
    const copies = Math.min(maxLabelCopies, match.copies + 1);
    return { entries: entries.map((e) => (e === match ? { ...e, copies } : e)), key: match.key };
  }
  const entry = { key: newId(), item, copies: 1 };
  return { entries: [...entries, entry], key: entry.key };
}

/** Typed copies: the whole part of the number, 0 for what is not one, within 0..999. */
export function copiesFromText(text: string): number {
  const value = Math.trunc(Number(text.trim().replace(",", ".")));
  if (!Number.isFinite(value) || text.trim() === "") return 0;
  return Math.min(maxLabelCopies, Math.max(0, value));
}

export const totalCopies = (entries: readonly LabelListEntry[]) => entries.reduce((sum, e) => sum + e.copies, 0);
