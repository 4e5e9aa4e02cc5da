// What the sale screen does with a scanned code: add it, explain it, or ask for a product.
import type { Db } from "../data";
import { resolveScannedCode, type SaleProduct, type SaleUnit, type ScanResolution } from "../devices";
import type { StringKey, StringValues } from "../strings";
import type { OnlineLookup } from "./newProduct";

export type ProductRequest =
  | { mode: "add"; code: string; productId: string; name: string }
  | { mode: "create"; code: string | null; offline: boolean };

export type Feedback = { tone: "ok" | "warn" | "error"; key: StringKey; values?: StringValues };

export type SaleScanAction =
  | { kind: "add"; product: SaleProduct; unit: SaleUnit; quantityMilli?: number }
  | { kind: "feedback"; feedback: Feedback }
  | { kind: "dialog"; request: ProductRequest };

export interface SaleScanDeps {
  db: Db;
  branchId: string;
  mayCreateProducts: boolean;
  /** The operating system reports a network. */
  online: () => boolean;
  lookupOnline: (code: string) => Promise<OnlineLookup | null>;
}

const error = (key: StringKey, values?: StringValues): SaleScanAction => ({
  kind: "feedback",
  feedback: { tone: "error", key, ...(values ? { values } : {}) },
});

function dialog(deps: SaleScanDeps, request: ProductRequest): SaleScanAction {
  return deps.mayCreateProducts ? { kind: "dialog", request } : error("sale.feedback.noPermissionToCreate");
}

/** Resolves the code with weighed labels allowed and decides what the screen does. */
export async function saleScanAction(deps: SaleScanDeps, code: string): Promise<SaleScanAction> {
  return actionFor(deps, await resolveScannedCode(deps.db, deps.branchId, code, { scale: true }), true);
}

async function actionFor(deps: SaleScanDeps, resolved: ScanResolution, mayLookUp: boolean): Promise<SaleScanAction> {
  switch (resolved.kind) {
    case "found":
      return { kind: "add", product: resolved.product, unit: resolved.unit };
    case "weighed":
      return { kind: "add", product: resolved.product, unit: resolved.unit, quantityMilli: resolved.quantityMilli };
    case "weighed-unknown":
      return resolved.reason === "NO_PRODUCT"
        ? error("sale.feedback.weighedUnknown", { plu: resolved.plu })
        : error("sale.feedback.weighedNoUnit", { plu: resolved.plu, name: resolved.name });
    case "damaged":
      return error("sale.feedback.damaged");
    case "not-sold":
      return dialog(deps, { mode: "add", code: resolved.code, productId: resolved.productId, name: resolved.name });
    case "unknown": {
      if (!mayLookUp) return dialog(deps, { mode: "create", code: resolved.code, offline: false });
      const answer = deps.online() ? await deps.lookupOnline(resolved.code) : null;
      if (answer?.kind === "in-store") {
        const again = await resolveScannedCode(deps.db, deps.branchId, resolved.code, { scale: true });
        return actionFor(deps, again, false);
      }
      if (answer?.kind === "in-catalog") {
        return dialog(deps, { mode: "add", code: resolved.code, productId: answer.productId, name: answer.name });
      }
      return dialog(deps, { mode: "create", code: resolved.code, offline: answer === null });
    }
  }
}

/** Looks like a scanned code: six or more of digits, letters and hyphens with a run of four digits. */
export function looksLikeScannedCode(text: string): boolean {
  return /^[0-9A-Za-z-]{6,}$/.test(text) && /\d{4}/.test(text);
}
