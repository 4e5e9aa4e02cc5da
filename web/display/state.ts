// The one record of what the customer sees, how the sale screen builds it, and
// how the display window checks what it receives.
import { formatMilli } from "../strings";

export const displayModes = ["idle", "cart", "payment", "thanks"] as const;
export type DisplayMode = (typeof displayModes)[number];
export type DisplayLanguage = "vi" | "en";

export interface DisplayLine {
  name: string;
  /** The quantity and the unit name. */
  quantity: string;
  total: number;
  unitPrice?: number;
  discount?: number;
  groupName?: string;
  listPrice?: number;
}

export interface CustomerDisplayState {
  mode: DisplayMode;
  storeName: string;
  language?: DisplayLanguage;
  logoUrl?: string;
  lines: DisplayLine[];
  subtotal?: number;
  discount?: number;
  customer?: string;
  points?: { used: number; value: number };
  payment?: { paid: number; remaining: number };
  qr?: string;
  change?: number;
  debt?: number;
  note?: string;
  total: number;
}

/** The store as every state names it. */
export interface DisplayStore {
  storeName: string;
  language?: DisplayLanguage;
  logoUrl?: string | null;
}

/** The priced-cart fields a state needs; the sale screen's priced cart has them all. */
export interface DisplayCart {
  lines: readonly {
    name: string;
    unitName: string;
    quantityMilli: number;
    unitPrice: number;
    listPrice: number;
    lineDiscount: number;
    total: number;
    groupAlt?: { name: string; price: number };
    noGroup?: boolean;
  }[];
  subtotal: number;
  discountTotal: number;
  pointsDiscount: number;
  redeemPoints: number;
  total: number;
}

export const maxLogoUrlLength = 200_000;
const maxGroupNameLength = 100;
const maxQrLength = 1000;
const maxCustomerLength = 200;
const maxNoteLength = 500;

const logoDataAddress = /^data:image\/(png|jpeg|webp|gif|svg\+xml);base64,/i;

/** An https address or a base64 image data address the display window will show. */
export function isDisplayLogoUrl(value: unknown): value is string {
  return (
    typeof value === "string" &&
    value.length <= maxLogoUrlLength &&
    (value.slice(0, 8).toLowerCase() === "https://" || logoDataAddress.test(value))
  );
}

function base(store: DisplayStore): Pick<CustomerDisplayState, "storeName" | "language" | "logoUrl"> {
  const out: Pick<CustomerDisplayState, "storeName" | "language" | "logoUrl"> = { storeName: store.storeName };
  if (store.language) out.language = store.language;
  if (store.logoUrl) out.logoUrl = store.logoUrl;
  return out;
}

export function idleDisplayState(store: DisplayStore): CustomerDisplayState {
  return { mode: "idle", ...base(store), lines: [], total: 0 };
}

function displayLine(line: DisplayCart["lines"][number], language: DisplayLanguage): DisplayLine {
  const quantity = formatMilli(line.quantityMilli, language);
  const out: DisplayLine = {
    name: line.name,
    quantity: line.unitName ? `${quantity} ${line.unitName}` : quantity,
    total: line.total,
    unitPrice: line.unitPrice,
  };
  if (line.lineDiscount > 0) out.discount = line.lineDiscount;
  if (line.groupAlt && !line.noGroup && line.listPrice > 0 && line.unitPrice < line.listPrice) {
    out.groupName = line.groupAlt.name;
    out.listPrice = line.listPrice;
  }
  return out;
}

export function cartDisplayState(
  store: DisplayStore,
  cart: DisplayCart,
  customerName?: string | null,
): CustomerDisplayState {
  if (cart.lines.length === 0) return idleDisplayState(store);
  const language = store.language ?? "vi";
  const state: CustomerDisplayState = {
    mode: "cart",
    ...base(store),
    lines: cart.lines.map((line) => displayLine(line, language)),
    subtotal: cart.subtotal,
    total: cart.total,
  };
  const discount = cart.discountTotal - cart.pointsDiscount;
  if (discount > 0) state.discount = discount;
  if (cart.pointsDiscount > 0) state.points = { used: cart.redeemPoints, value: cart.pointsDiscount };
  if (customerName) state.customer = customerName;
  return state;
}

export function paymentDisplayState(
  store: DisplayStore,
  cart: DisplayCart,
  summary: { paid: number; remaining: number },
  qr?: string | null,
  customerName?: string | null,
): CustomerDisplayState {
  const state: CustomerDisplayState = {
    ...cartDisplayState(store, cart, customerName),
    mode: "payment",
    payment: { paid: summary.paid, remaining: summary.remaining },
  };
  if (qr) state.qr = qr;
  return state;
}

export function thanksDisplayState(
  store: DisplayStore,
  sale: { total: number; change: number; debt: number },
): CustomerDisplayState {
  const state: CustomerDisplayState = { mode: "thanks", ...base(store), lines: [], total: sale.total };
  if (sale.change > 0) state.change = sale.change;
  if (sale.debt > 0) state.debt = sale.debt;
  return state;
}

const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
const shortText = (value: unknown, max: number): value is string => typeof value === "string" && value.length <= max;

function sanitizeLine(value: unknown): DisplayLine | null {
  if (typeof value !== "object" || value === null) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.name !== "string" || typeof v.quantity !== "string" || !finite(v.total)) return null;
  const line: DisplayLine = { name: v.name, quantity: v.quantity, total: v.total };
  if (finite(v.unitPrice)) line.unitPrice = v.unitPrice;
  if (finite(v.discount)) line.discount = v.discount;
  if (shortText(v.groupName, maxGroupNameLength) && finite(v.listPrice)) {
    line.groupName = v.groupName;
    line.listPrice = v.listPrice;
  }
  return line;
}

/** The state a payload describes, keeping only what is well formed; null when it describes none. */
export function sanitizeDisplayState(payload: unknown): CustomerDisplayState | null {
  if (typeof payload !== "string") return null;
  let value: unknown;
  try {
    value = JSON.parse(payload);
  } catch {
    return null;
  }
  if (typeof value !== "object" || value === null) return null;
  const v = value as Record<string, unknown>;
  if (!(displayModes as readonly unknown[]).includes(v.mode)) return null;
  if (typeof v.storeName !== "string" || !finite(v.total) || !Array.isArray(v.lines)) return null;
  const state: CustomerDisplayState = {
    mode: v.mode as DisplayMode,
    storeName: v.storeName,
    lines: v.lines.map(sanitizeLine).filter((line): line is DisplayLine => line !== null),
    total: v.total,
  };
  const payment = v.payment as Record<string, unknown> | null | undefined;
  if (typeof payment === "object" && payment !== null && finite(payment.paid) && finite(payment.remaining)) {
    state.payment = { paid: payment.paid, remaining: payment.remaining };
  }
  const points = v.points as Record<string, unknown> | null | undefined;
  if (typeof points === "object" && points !== null && finite(points.used) && finite(points.value)) {
    state.points = { used: points.used, value: points.value };
  }
  if (isDisplayLogoUrl(v.logoUrl)) state.logoUrl = v.logoUrl;
  if (v.language === "en" || v.language === "vi") state.language = v.language;
  if (shortText(v.qr, maxQrLength)) state.qr = v.qr;
  if (shortText(v.customer, maxCustomerLength)) state.customer = v.customer;
  if (shortText(v.note, maxNoteLength)) state.note = v.note;
  for (const key of ["subtotal", "discount", "change", "debt"] as const) {
    if (finite(v[key])) state[key] = v[key];
  }
  return state;
}

/** What the host takes in one push, in bytes. */
export const displayPayloadLimit = 262_144;

const encoder = new TextEncoder();
const bytes = (text: string) => encoder.encode(text).length;

/**
 * The JSON text to push for a state, always within the host's limit: a logo the
 * window would not show is left out, then a logo that does not fit, and only
 * then the oldest lines (the totals stay whole and the customer sees the newest).
 */
export function displayPayload(state: CustomerDisplayState): string {
  let fitted = state;
  if (fitted.logoUrl !== undefined && !isDisplayLogoUrl(fitted.logoUrl)) fitted = withoutLogo(fitted);
  let text = JSON.stringify(fitted);
  if (bytes(text) <= displayPayloadLimit) return text;
  if (fitted.logoUrl !== undefined) {
    fitted = withoutLogo(fitted);
    text = JSON.stringify(fitted);
  }
  let keep = fitted.lines.length;
  while (bytes(text) > displayPayloadLimit && keep > 0) {
    keep = Math.floor(keep / 2);
    text = JSON.stringify({ ...fitted, lines: fitted.lines.slice(fitted.lines.length - keep) });
  }
  return text;
}

function withoutLogo(state: CustomerDisplayState): CustomerDisplayState {
  const rest = { ...state };
  delete rest.logoUrl;
  return rest;
}
