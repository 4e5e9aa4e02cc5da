// Customer-group prices: fixed prices per unit, else the group's discount rules.
import type { Db, SqlValue } from "../data";
import type { GroupPrice } from "./cart";

export interface GroupRule {
  kind: "PERCENT" | "AMOUNT";
  value: number;
}

const placeholders = (n: number) => Array.from({ length: n }, () => "?").join(", ");

/** PERCENT is basis points off the unit price; AMOUNT is đồng off per base unit. Both half up. */
export function groupRulePrice(rule: GroupRule, listPrice: number, conversionMilli: number): number {
  const price = BigInt(Math.trunc(listPrice));
  const value = BigInt(Math.trunc(rule.value));
  // A rule worth more than the price gives the goods away, never a negative price.
  const r = rule.kind === "PERCENT" ? price * (10000n - value) : price * 1000n - value * BigInt(conversionMilli);
  if (r <= 0n) return 0;
  return rule.kind === "PERCENT" ? Number((r + 5000n) / 10000n) : Number((r + 500n) / 1000n);
}

interface ActiveGroup {
  id: string;
  name: string;
}

async function activeGroups(db: Db, groupIds: readonly string[]): Promise<ActiveGroup[]> {
  if (groupIds.length === 0) return [];
  return db.query<ActiveGroup & Record<string, unknown>>(
    `SELECT id, name FROM customer_price_groups WHERE is_active = 1 AND id IN (${placeholders(groupIds.length)})`,
    groupIds,
  );
}

/** Names of the active groups among the ids, ordered by name without regard to case. */
export async function activeGroupNames(db: Db, groupIds: readonly string[]): Promise<string[]> {
  const groups = await activeGroups(db, groupIds);
  return groups.map((g) => g.name).sort((a, b) => a.localeCompare(b, undefined, { sensitivity: "base" }));
}

/** The lowest price any of the customer's active groups gives this unit; ties go to the name sorting first. */
export async function bestGroupPrice(
  db: Db,
  groupIds: readonly string[],
  storeProductId: string,
  productUnitId: string,
  listPrice: number,
  conversionMilli: number,
): Promise<GroupPrice | null> {
  const groups = await activeGroups(db, groupIds);
  if (groups.length === 0) return null;
  const ids: SqlValue[] = groups.map((g) => g.id);
  const inGroups = `price_group_id IN (${placeholders(ids.length)})`;
  const fixed = await db.query<{ price_group_id: string; price: number }>(
    `SELECT price_group_id, price FROM store_product_group_prices
     WHERE store_product_id = ? AND product_unit_id = ? AND ${inGroups}`,
    [storeProductId, productUnitId, ...ids],
  );
  const product = await db.query<{ store_category_id: string | null }>(
    "SELECT store_category_id FROM store_products WHERE id = ?",
    [storeProductId],
  );
  const categoryId = product[0]?.store_category_id ?? null;
  const rules = await db.query<{ price_group_id: string; scope: string; kind: GroupRule["kind"]; value: number }>(
    `SELECT price_group_id, scope, kind, value FROM customer_group_discount_rules
     WHERE ${inGroups} AND (scope = 'ALL' OR (scope = 'PRODUCT' AND target_id = ?) OR (scope = 'CATEGORY' AND target_id = ?))`,
    [...ids, storeProductId, categoryId],
  );

  let best: GroupPrice | null = null;
  for (const group of groups) {
    let price: number | undefined = fixed.find((f) => f.price_group_id === group.id)?.price;
    if (price === undefined) {
      const own = rules.filter((r) => r.price_group_id === group.id);
      const rule = ["PRODUCT", "CATEGORY", "ALL"].map((s) => own.find((r) => r.scope === s)).find(Boolean);
      if (rule) price = groupRulePrice(rule, listPrice, conversionMilli);
    }
    if (price === undefined) continue;
    if (!best || price < best.price || (price === best.price && group.name < best.name)) {
      best = { price: Number(price), name: group.name };
    }
  }
  return best;
}
