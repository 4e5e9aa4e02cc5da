// Prices, discounts, points, stock warnings and payment blockers of a cart, in exact integers.
import { type Db, divideHalfUp, floorPoints, mulDivHalfUp, roundPoints } from "../data";
import { type Cart, type CartLine, type Discount, MAX_QUANTITY_MILLI, normalizeDiscount } from "./cart";

export type LineIssue =
  | { code: "ARCHIVED_PRODUCT" }
  | { code: "NEGATIVE_STOCK"; availableMilli: number; neededMilli: number; blocked: boolean }
  | { code: "DISCOUNT_TOO_LARGE" }
  | { code: "QUANTITY_INVALID" };

export interface PricedLine extends CartLine {
  gross: number;
  lineDiscount: number;
  orderShare: number;
  total: number;
  baseQuantityMilli: number;
  issues: LineIssue[];
}

export type CartBlockerCode = "EMPTY" | "DISCOUNT_NOT_ALLOWED" | "ORDER_DISCOUNT_TOO_LARGE" | "LINE_PROBLEM";

export interface CartBlocker {
  code: CartBlockerCode;
  key?: string;
}

export interface PricedCart {
  lines: PricedLine[];
  subtotal: number;
  discountTotal: number;
  orderDiscount: number;
  pointsDiscount: number;
  redeemPoints: number;
  total: number;
  warnings: { key: string; issue: LineIssue }[];
  blockers: CartBlocker[];
}

export interface PriceOptions {
  redeemValue?: number;
  storeAllowsNegativeStock: boolean;
  canDiscount: boolean;
}

export interface LoyaltySettings {
  enabled: boolean;
  redeemValue: number;
  minRedeem: number;
  earnPerAmount: number;
}

const disabledLoyalty: LoyaltySettings = { enabled: false, redeemValue: 0, minRedeem: 0, earnPerAmount: 0 };

export async function loadLoyaltySettings(db: Db): Promise<LoyaltySettings> {
  const rows = await db.query<{
    loyalty_enabled: number;
    loyalty_redeem_value: number;
    loyalty_min_redeem: number;
    loyalty_earn_per_amount: number;
  }>(
    "SELECT loyalty_enabled, loyalty_redeem_value, loyalty_min_redeem, loyalty_earn_per_amount FROM tenant_settings LIMIT 1",
  );
  const row = rows[0];
  if (!row || Number(row.loyalty_enabled) !== 1) return { ...disabledLoyalty };
  return {
    enabled: true,
    redeemValue: Number(row.loyalty_redeem_value),
    minRedeem: Number(row.loyalty_min_redeem),
    earnPerAmount: Number(row.loyalty_earn_per_amount),
  };
}

/** What the points take off, in đồng. */
export function pointsValue(points: number, redeemValue: number): number {
  return Math.round((Math.round(points * 100) * redeemValue) / 100);
}

export function maxRedeemablePoints(balance: number, redeemValue: number, payable: number): number {
  if (!(redeemValue > 0)) return 0;
  return Math.max(0, Math.min(roundPoints(balance), floorPoints(payable / redeemValue)));
}

/** An estimate for the cashier; the server awards the real points. */
export function pointsEarned(total: number, earnPerAmount: number): number {
  return total > 0 && earnPerAmount > 0 ? floorPoints(total / earnPerAmount) : 0;
}

function discountOn(base: number, discount: Discount | null): number {
  if (!discount || base <= 0) return 0;
  if (discount.kind === "amount") return Math.max(0, discount.value);
  return mulDivHalfUp(base, discount.basisPoints, 10000);
}

/**
 * Moves the rounding remainder of the order shares onto lines that can carry it,
 * largest net first: no share goes below 0 and no line total below 0.
 */
function settleRemainder(shares: number[], nets: number[], remainder: number): void {
  const order = nets.map((_, i) => i).sort((a, b) => nets[b]! - nets[a]! || a - b);
  let left = remainder;
  for (const i of order) {
    if (left === 0) return;
    const room = left > 0 ? Math.max(nets[i]!, 0) - shares[i]! : -shares[i]!;
    const step = left > 0 ? Math.min(left, room) : Math.max(left, room);
    shares[i] += step;
    left -= step;
  }
}

/** An order discount, points counted or a line discount: what only someone who may discount can give. */
function discountsGiven(cart: Cart): boolean {
  const points = cart.customer ? Math.max(0, roundPoints(cart.redeemPoints)) : 0;
  return normalizeDiscount(cart.orderDiscount) !== null || points > 0 || cart.lines.some((l) => normalizeDiscount(l.discount) !== null);
}

/**
 * The manager who goes on the sale as its approver: only when the cashier may not discount alone
 * and the cart still holds a discount, not merely because one was approved before.
 */
export function saleApprover(cart: Cart, cashierMayDiscount: boolean, approverId: string | null): string | null {
  return !cashierMayDiscount && discountsGiven(cart) ? approverId : null;
}

export function priceCart(cart: Cart, options: PriceOptions): PricedCart {
  const grosses: number[] = [];
  const lineDiscounts: number[] = [];
  const nets: number[] = [];
  let base = 0;
  for (const line of cart.lines) {
    const gross = mulDivHalfUp(line.unitPrice, line.quantityMilli, 1000);
    const discount = normalizeDiscount(line.discount);
    const lineDiscount = discountOn(gross, discount);
    grosses.push(gross);
    lineDiscounts.push(lineDiscount);
    nets.push(gross - lineDiscount);
    base += Math.max(gross - lineDiscount, 0);
  }

  const points = cart.customer ? Math.max(0, roundPoints(cart.redeemPoints)) : 0;
  const orderDiscount = normalizeDiscount(cart.orderDiscount);
  const requestedOrder = discountOn(base, orderDiscount);
  const redeemValue = Math.max(0, Math.trunc(options.redeemValue ?? 0));
  const requested = requestedOrder + pointsValue(points, redeemValue);
  const applied = Math.min(requested, base);
  const appliedOrder = Math.min(requestedOrder, base);

  const shares = nets.map(() => 0);
  if (base > 0 && applied > 0) {
    const s = BigInt(applied);
    const b = BigInt(base);
    let sum = 0;
    nets.forEach((net, i) => {
      shares[i] = Number(divideHalfUp(s * BigInt(Math.max(net, 0)), b));
      sum += shares[i]!;
    });
    if (sum !== applied) settleRemainder(shares, nets, applied - sum);
  }

  const needed = new Map<string, number>();
  const baseQuantities = cart.lines.map((line) => {
    const q = mulDivHalfUp(line.quantityMilli, line.conversionMilli, 1000);
    needed.set(line.storeProductId, (needed.get(line.storeProductId) ?? 0) + q);
    return q;
  });

  const lines: PricedLine[] = [];
  const warnings: PricedCart["warnings"] = [];
  const lineProblems: CartBlocker[] = [];
  let subtotal = 0;
  let discountTotal = 0;
  let total = 0;
  cart.lines.forEach((line, i) => {
    const issues: LineIssue[] = [];
    if (line.archived) issues.push({ code: "ARCHIVED_PRODUCT" });
    const need = needed.get(line.storeProductId)!;
    if (line.trackInventory && line.stockMilli !== null && need > line.stockMilli) {
      issues.push({
        code: "NEGATIVE_STOCK",
        availableMilli: line.stockMilli,
        neededMilli: need,
        blocked: !options.storeAllowsNegativeStock && !line.allowNegativeStock,
      });
    }
    if (nets[i]! < 0) issues.push({ code: "DISCOUNT_TOO_LARGE" });
    const q = line.quantityMilli;
    // A base quantity that rounds to nothing would only fail at the database's CHECK.
    if (!Number.isInteger(q) || q <= 0 || q > MAX_QUANTITY_MILLI || baseQuantities[i]! <= 0) {
      issues.push({ code: "QUANTITY_INVALID" });
    }

    let blocks = false;
    for (const issue of issues) {
      if (issueBlocks(issue)) blocks = true;
      else warnings.push({ key: line.key, issue });
    }
    if (blocks) lineProblems.push({ code: "LINE_PROBLEM", key: line.key });

    const lineTotal = nets[i]! - shares[i]!;
    subtotal += grosses[i]!;
    discountTotal += lineDiscounts[i]! + shares[i]!;
    total += lineTotal;
    // Object.assign: spreading a line this wide into a new literal is many times slower in V8.
    lines.push(
      Object.assign({}, line, {
        gross: grosses[i]!,
        lineDiscount: lineDiscounts[i]!,
        orderShare: shares[i]!,
        total: lineTotal,
        baseQuantityMilli: baseQuantities[i]!,
        issues,
      }),
    );
  });

  const blockers: CartBlocker[] = [];
  if (cart.lines.length === 0) blockers.push({ code: "EMPTY" });
  if (!options.canDiscount && discountsGiven(cart)) {
    blockers.push({ code: "DISCOUNT_NOT_ALLOWED" });
  }
  if (requested > base) blockers.push({ code: "ORDER_DISCOUNT_TOO_LARGE" });
  blockers.push(...lineProblems);

  return {
    lines,
    subtotal,
    discountTotal,
    orderDiscount: appliedOrder,
    pointsDiscount: applied - appliedOrder,
    redeemPoints: points,
    total,
    warnings,
    blockers,
  };
}

export function issueBlocks(issue: LineIssue): boolean {
  return issue.code === "NEGATIVE_STOCK" ? issue.blocked : issue.code !== "ARCHIVED_PRODUCT";
}

/** What each group's prices take off, per group name in first-seen order. */
export function groupSavings(cart: Cart): { name: string; amount: number }[] {
  const sums = new Map<string, number>();
  for (const line of cart.lines) {
    if (!line.groupAlt || !line.listPrice || line.unitPrice >= line.listPrice) continue;
    const saved = Math.round(((line.listPrice - line.unitPrice) * line.quantityMilli) / 1000);
    sums.set(line.groupAlt.name, (sums.get(line.groupAlt.name) ?? 0) + saved);
  }
  return [...sums].filter(([, amount]) => amount > 0).map(([name, amount]) => ({ name, amount }));
}
