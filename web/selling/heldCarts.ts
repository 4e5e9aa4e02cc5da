// Carts parked on this till; they never leave it and write no event.
import { type Db, roundPoints } from "../data";
import { newId } from "../sync";
import { type Cart, type CartCustomer, normalizeDiscount } from "./cart";
import { CodedError } from "../shell";
import { priceCart } from "./pricing";
import { refreshCart, type RefreshResult } from "./refresh";

export const MAX_HELD_CARTS = 30;

export type HeldErrorCode = "EMPTY" | "TOO_MANY" | "NOT_FOUND" | "BROKEN";

export class HeldError extends CodedError<HeldErrorCode> {
  override readonly name = "HeldError";
}

export interface HeldCartSummary {
  id: string;
  memberId: string;
  memberName: string | null;
  label: string | null;
  itemCount: number;
  total: number;
  createdAt: string;
  preview: string[];
}

function parseCustomer(value: unknown): CartCustomer | null {
  if (value === null || typeof value !== "object") return null;
  const c = value as Record<string, unknown>;
  const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
  // Older records kept a single group id.
  const priceGroupIds = Array.isArray(c.priceGroupIds)
    ? c.priceGroupIds.filter((g): g is string => typeof g === "string")
    : typeof c.priceGroupId === "string"
      ? [c.priceGroupId]
      : [];
  return {
    id: String(c.id ?? ""),
    name: String(c.name ?? ""),
    phone: typeof c.phone === "string" ? c.phone : null,
    priceGroupIds,
    creditLimit: num(c.creditLimit),
    debtBalance: num(c.debtBalance),
    pointsBalance: num(c.pointsBalance),
  };
}

/** The stored cart, or null when the text is not a cart. */
export function parseHeldCart(text: string): Cart | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (value === null || typeof value !== "object" || !Array.isArray((value as { lines?: unknown }).lines)) return null;
  const v = value as Record<string, unknown> & { lines: Cart["lines"] };
  const points = typeof v.redeemPoints === "number" && v.redeemPoints > 0 ? roundPoints(v.redeemPoints) : 0;
  return {
    lines: v.lines,
    orderDiscount: normalizeDiscount(v.orderDiscount),
    customer: parseCustomer(v.customer),
    redeemPoints: points,
    noGroupPrices: v.noGroupPrices === true,
  };
}

export async function holdCart(
  db: Db,
  cart: Cart,
  holder: { memberId: string; memberName: string; label?: string | null; now?: Date },
): Promise<string> {
  if (cart.lines.length === 0) throw new HeldError("EMPTY", "there is nothing in the cart");
  // Points do not reduce the stored total: they are spent only when the sale is made.
  const priced = priceCart(cart, { storeAllowsNegativeStock: true, canDiscount: true });
  const id = newId();
  const [result] = await db.transaction([
    {
      sql: `INSERT INTO held_carts (id, member_id, member_name, label, cart, item_count, total, created_at)
            SELECT ?, ?, ?, ?, ?, ?, ?, ? WHERE (SELECT COUNT(*) FROM held_carts) < ?`,
      params: [
        id,
        holder.memberId,
        holder.memberName,
        holder.label?.trim() || null,
        JSON.stringify(cart),
        cart.lines.length,
        priced.total,
        (holder.now ?? new Date()).toISOString(),
        MAX_HELD_CARTS,
      ],
    },
  ]);
  if (!result || result.changes === 0) throw new HeldError("TOO_MANY", `${MAX_HELD_CARTS} carts are already held`);
  return id;
}

export async function listHeldCarts(db: Db): Promise<HeldCartSummary[]> {
  const rows = await db.query<{
    id: string;
    member_id: string;
    member_name: string | null;
    label: string | null;
    item_count: number;
    total: number;
    created_at: string;
    cart: string;
  }>(
    "SELECT id, member_id, member_name, label, item_count, total, created_at, cart FROM held_carts ORDER BY created_at, rowid",
  );
  return rows.map((r) => ({
    id: r.id,
    memberId: r.member_id,
    memberName: r.member_name,
    label: r.label,
    itemCount: Number(r.item_count),
    total: Number(r.total),
    createdAt: r.created_at,
    preview: (parseHeldCart(r.cart)?.lines ?? []).slice(0, 3).map((l) => String(l.name)),
  }));
}

/** Refreshes the held cart for the branch; only then is it taken off the list. */
export async function resumeHeldCart(db: Db, id: string, branchId: string): Promise<RefreshResult> {
  const rows = await db.query<{ cart: string }>("SELECT cart FROM held_carts WHERE id = ?", [id]);
  const row = rows[0];
  if (!row) throw new HeldError("NOT_FOUND", id);
  const cart = parseHeldCart(row.cart);
  if (!cart) throw new HeldError("BROKEN", "the saved cart cannot be read");
  const result = await refreshCart(db, cart, branchId);
  await discardHeldCart(db, id);
  return result;
}

export async function discardHeldCart(db: Db, id: string): Promise<void> {
  await db.transaction([{ sql: "DELETE FROM held_carts WHERE id = ?", params: [id] }]);
}

export async function countHeldCarts(db: Db): Promise<number> {
  const rows = await db.query<{ n: number }>("SELECT COUNT(*) AS n FROM held_carts");
  return Number(rows[0]?.n ?? 0);
}
