// Brings a cart up to date with the catalogue, stock and customer as stored now.
import { type CustomerRecord, getCustomer } from "../customers";
import type { Db } from "../data";
import { type Cart, type CartCustomer, type CartLine, unitListPrice } from "./cart";
import { bestGroupPrice } from "./groupPrices";

export interface RefreshResult {
  cart: Cart;
  changedPrices: number;
  unavailable: number;
}

interface ProductRow {
  display_name: string;
  selling_price: number;
  track_inventory: number;
  allow_negative_stock: number;
  is_active: number;
  unit_name: string | null;
  conversion_to_base_milli: number | null;
  price: number | null;
  unit_found: number | null;
}

/** The customer as the cart carries it. */
export function cartCustomer(record: CustomerRecord): CartCustomer {
  const { id, name, phone, priceGroupIds, creditLimit, debtBalance, pointsBalance } = record;
  return { id, name, phone, priceGroupIds, creditLimit, debtBalance, pointsBalance };
}

async function stockOf(db: Db, branchId: string, storeProductId: string): Promise<number> {
  const rows = await db.query<{ quantity_milli: number }>(
    "SELECT quantity_milli FROM stock_levels WHERE branch_id = ? AND store_product_id = ?",
    [branchId, storeProductId],
  );
  return Number(rows[0]?.quantity_milli ?? 0);
}

export async function refreshCart(db: Db, cart: Cart, branchId: string): Promise<RefreshResult> {
  let changedPrices = 0;
  let unavailable = 0;
  const groupIds = cart.customer?.priceGroupIds ?? [];
  const lines: CartLine[] = [];
  for (const line of cart.lines) {
    const rows = await db.query<ProductRow & Record<string, unknown>>(
      `SELECT p.display_name, p.selling_price, p.track_inventory, p.allow_negative_stock, p.is_active,
         u.name AS unit_name, u.conversion_to_base_milli, u.price, u.id IS NOT NULL AS unit_found
       FROM store_products p
       LEFT JOIN store_product_units u ON u.store_product_id = p.id AND u.id = ?
       WHERE p.id = ?`,
      [line.productUnitId, line.storeProductId],
    );
    const row = rows[0];
    if (!row || !row.unit_found) {
      unavailable += 1;
      lines.push({ ...line, archived: true });
      continue;
    }
    const unit = { price: Number(row.price), conversion_to_base_milli: Number(row.conversion_to_base_milli) };
    const listPrice = unitListPrice(unit, Number(row.selling_price));
    const group =
      groupIds.length > 0
        ? await bestGroupPrice(
            db,
            groupIds,
            line.storeProductId,
            line.productUnitId,
            listPrice,
            unit.conversion_to_base_milli,
          )
        : null;
    const unitPrice = !group || cart.noGroupPrices || line.noGroup ? listPrice : group.price;
    if (unitPrice !== line.unitPrice) changedPrices += 1;
    const archived = Number(row.is_active) !== 1;
    if (archived) unavailable += 1;
    const tracked = Number(row.track_inventory) === 1;
    const next: CartLine = {
      ...line,
      name: row.display_name,
      unitName: row.unit_name ?? "",
      conversionMilli: unit.conversion_to_base_milli,
      unitPrice,
      listPrice,
      groupAlt: group ?? undefined,
      noGroup: group ? (line.noGroup ?? false) : false,
      trackInventory: tracked,
      allowNegativeStock: Number(row.allow_negative_stock) === 1,
      archived,
      stockMilli: tracked ? await stockOf(db, branchId, line.storeProductId) : null,
    };
    if (!group) delete next.groupAlt;
    lines.push(next);
  }

  let customer = cart.customer;
  if (customer) {
    const found = await getCustomer(db, customer.id);
    if (found) customer = cartCustomer(found);
  }
  const redeemPoints = customer ? Math.max(0, Math.min(cart.redeemPoints, customer.pointsBalance)) : 0;
  return { cart: { ...cart, lines, customer, redeemPoints }, changedPrices, unavailable };
}
