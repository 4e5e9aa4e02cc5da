// What the sale page needs from the frame around it: the signed-in member, their rights, the shortcut registry.
import type { ComponentType } from "react";
import type { StringKey } from "../strings";
import type { LoyaltySettings, PricedCart } from "./pricing";
import type { SaleProduct } from "../devices";

export interface SaleSession {
  /** The signed-in member (the actor of every event the page writes). */
  member: { id: string; name: string };
  /** The sign-in store's permission test; outside the native shell everything is allowed. */
  hasPermission(key: string): boolean;
  /** Tells the sign-in store that a sale is in progress (the idle lock and sign-out read it). */
  setSaleInProgress(inProgress: boolean): void;
}

/** The registry's operations the page uses. */
export interface SaleShortcutRegistry {
  register(entry: { key: string; scope?: string; handler: () => void; labelKey: StringKey }): () => void;
  setScope(scope: string): void;
}

export const browserSaleSession: SaleSession = {
  member: { id: "", name: "" },
  hasPermission: () => true,
  setSaleInProgress: () => undefined,
};

export const noShortcutRegistry: SaleShortcutRegistry = {
  register: () => () => undefined,
  setScope: () => undefined,
};

/** What the page offers its areas. */
export interface SaleActions {
  addProduct(product: SaleProduct, unit: SaleProduct["units"][number], quantityMilli?: number): Promise<void>;
  focusScanBox(): void;
  /** Empties the search box and its results. */
  clearSearch(): void;
  /** `text` may be a function, worded each time the line is drawn (it follows a change of language). */
  showFeedback(feedback: { tone: "ok" | "warn" | "error"; text: string | (() => string) } | null): void;
  withDiscountPermission(action: () => void): void;
  /** Reads the number of held carts again. */
  refreshHeldCount(): Promise<void>;
}

export interface SaleAreaContext {
  actions: SaleActions;
  priced: PricedCart;
  heldCount: number;
  branchId: string;
  loyalty: LoyaltySettings;
  /** The manager who approved this sale's discounts, if any. */
  approverId: string | null;
  /** Whether the signed-in member may give discounts without approval (or one is approved). */
  mayDiscount: boolean;
}

/**
 * The areas of the sale screen that come with customers, discounts, payment, held carts and the scale.
 * Each is optional: without one the page leaves its place empty and its shortcut does nothing.
 */
export interface SaleAreas {
  CustomerRow?: ComponentType<SaleAreaContext>;
  ActionRow?: ComponentType<SaleAreaContext>;
  /** With the highlighted search hit, the one it weighs: the only area drawn again for a new result list. */
  ScalePanel?: ComponentType<SaleAreaContext & { highlighted: SaleProduct | null }>;
  /** Extra buttons of a line: the per-line group price switch. */
  LineExtras?: ComponentType<SaleAreaContext & { lineKey: string }>;
  PointsButton?: ComponentType<SaleAreaContext>;
  /** Dialogs the areas own, rendered at the end of the page. */
  Dialogs?: ComponentType<SaleAreaContext>;
  /** Whether the scale is configured (search hits of weighed goods show a weigh button). */
  scaleConfigured?: boolean;
  weigh?(product: SaleProduct, context: SaleAreaContext): void;
  openLineDiscount?(key: string, context: SaleAreaContext): void;
  openOrderDiscount?(context: SaleAreaContext): void;
  openPayment?(context: SaleAreaContext): void;
  holdOrList?(context: SaleAreaContext): void;
  chooseCustomer?(context: SaleAreaContext): void;
  /** The manager approval of a discount; it runs `approved` with the approver's id. */
  approveDiscount?(approved: (approverId: string) => void): void;
}
