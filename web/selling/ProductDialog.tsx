import { type FormEvent, useRef, useState } from "react";
import { dbClient } from "../data";
import { errorText, log } from "../shell";
import { type StringKey, useT } from "../strings";
import { notifyOutboxWritten } from "../sync";
import { Dialog } from "../ui";
import { MoneyInput, parseMoneyInput } from "../cash";
import { parseQuantity } from "../inventory";
import {
  addCatalogProductToStore,
  createLocalProduct,
  NewProductError,
  parseSalePrice,
  recordOpeningStock,
} from "./newProduct";
import type { ProductRequest } from "./scanning";

export interface ProductMade {
  name: string;
  storeProductId: string;
  /** The opening stock was asked for and could not be recorded. */
  stockFailed: boolean;
}

export interface ProductDialogProps {
  request: ProductRequest;
  branchId: string;
  member: { id: string; name: string };
  mayRecordStock: boolean;
  onClose(): void;
  /** The product is in the store: its dialog is closed, its opening stock written or not. */
  onMade(made: ProductMade): void;
}

type Problem = "NAME_REQUIRED" | "PRICE_INVALID" | "STOCK_INVALID" | "COST_INVALID" | string;

/** Starts selling a catalogue product in this store, or creates a product on this till. */
export function ProductDialog({ request, branchId, member, mayRecordStock, onClose, onMade }: ProductDialogProps) {
  const t = useT();
  const manual = request.mode === "create" && request.code === null;
  const create = request.mode === "create";
  const [name, setName] = useState("");
  const [unit, setUnit] = useState(() => t("sale.newProduct.defaultUnit"));
  const [barcode, setBarcode] = useState("");
  const [price, setPrice] = useState("");
  const [track, setTrack] = useState(true);
  const [quantity, setQuantity] = useState("");
  const [cost, setCost] = useState("");
  const [problem, setProblem] = useState<Problem | null>(null);
  const [saving, setSaving] = useState(false);
  const busy = useRef(false);
  const withStock = mayRecordStock && track;

  const title = manual ? "titleManual" : create ? "titleCreate" : "titleAdd";
  const explain = manual ? "explainManual" : create ? "explainCreate" : "explainAdd";
  const submit = manual ? "create" : create ? "createAndSell" : "addAndSell";

  async function save(event: FormEvent) {
    event.preventDefault();
    if (busy.current) return;
    const parsedPrice = parseSalePrice(price);
    const checks: [boolean, Problem][] = [
      [create && name.trim() === "", "NAME_REQUIRED"],
      [parsedPrice === null, "PRICE_INVALID"],
      [withStock && quantity.trim() !== "" && parseQuantity(quantity) === null, "STOCK_INVALID"],
      [withStock && cost.trim() !== "" && parseMoneyInput(cost) === null, "COST_INVALID"],
    ];
    const failed = checks.find(([bad]) => bad);
    if (failed) {
      setProblem(failed[1]);
      return;
    }
    busy.current = true;
    setSaving(true);
    setProblem(null);
    const actor = { memberId: member.id, branchId };
    let made: { storeProductId: string; name: string };
    try {
      if (request.mode === "add") {
        const added = await addCatalogProductToStore(dbClient, {
          productId: request.productId,
          price: parsedPrice!,
          trackInventory: track,
          actor,
        });
        made = { storeProductId: added.storeProductId, name: request.name };
      } else {
        const created = await createLocalProduct(dbClient, {
          barcode: manual ? barcode : request.code,
          name,
          price: parsedPrice!,
          unitName: unit,
          trackInventory: track,
          actor,
        });
        made = { storeProductId: created.storeProductId, name: name.trim().replace(/\s+/g, " ") };
      }
    } catch (failure) {
      log.warn("could not make the product", { failure: errorText(failure) });
      setProblem(failure instanceof NewProductError ? failure.code : "OTHER");
      busy.current = false;
      setSaving(false);
      return;
    }
    notifyOutboxWritten();
    let stockFailed = false;
    if (withStock && quantity.trim() !== "") {
      try {
        await recordOpeningStock(dbClient, {
          storeProductId: made.storeProductId,
          quantity,
          cost,
          actor: { memberId: member.id, name: member.name },
        });
        notifyOutboxWritten();
      } catch (failure) {
        log.warn("could not record the opening stock", { failure: errorText(failure) });
        stockFailed = true;
      }
    }
    busy.current = false;
    onMade({ ...made, stockFailed });
  }

  const errorKey = (code: string) =>
    `sale.newProduct.errors.${code}` as StringKey;
  const known = ["NAME_REQUIRED", "PRICE_INVALID", "BARCODE_EXISTS", "NOT_IN_CATALOG", "ALREADY_IN_STORE", "STOCK_INVALID", "COST_INVALID"];

  return (
    <Dialog label={t(`sale.newProduct.${title}`)} className="sale-dialog product-dialog" onClose={onClose}>
      <form onSubmit={save}>
        <h2>{t(`sale.newProduct.${title}`)}</h2>
        <p className="dialog-explain">
          {request.mode === "add" ? t("sale.newProduct.explainAdd", { name: request.name }) : t(`sale.newProduct.${explain}`)}
        </p>
        {request.code && <code className="product-dialog-code">{request.code}</code>}
        {request.mode === "create" && request.offline && (
          <p className="dialog-warning" role="status">
            {t("sale.newProduct.offlineNote")}
          </p>
        )}
        {create && (
          <>
            <label>
              {t("sale.newProduct.name")}
              <input data-autofocus="" maxLength={200} value={name} onChange={(e) => setName(e.target.value)} />
            </label>
            <label>
              {t("sale.newProduct.unit")}
              <input maxLength={40} value={unit} onChange={(e) => setUnit(e.target.value)} />
            </label>
          </>
        )}
        {manual && (
          <label>
            {t("sale.newProduct.barcode")}
            <input maxLength={64} data-scan-code="" value={barcode} onChange={(e) => setBarcode(e.target.value)} />
            <small>{t("sale.newProduct.barcodeHint")}</small>
          </label>
        )}
        <label>
          {t("sale.newProduct.price")}
          <MoneyInput {...(create ? {} : { "data-autofocus": "" })} value={price} onChange={(e) => setPrice(e.target.value)} />
        </label>
        <label className="check">
          <input type="checkbox" checked={track} onChange={(e) => setTrack(e.target.checked)} />
          {t("sale.newProduct.track")}
        </label>
        <small>{t("sale.newProduct.trackHint")}</small>
        {withStock && (
          <div className="product-dialog-stock">
            <label>
              {t("sale.newProduct.quantity")}{" "}
              {create && <span className="muted">{t("sale.newProduct.baseUnit", { unit: unit.trim() || t("sale.newProduct.defaultUnit") })}</span>}
              <input inputMode="decimal" value={quantity} onChange={(e) => setQuantity(e.target.value)} />
            </label>
            <label>
              {t("sale.newProduct.cost")}
              <MoneyInput value={cost} onChange={(e) => setCost(e.target.value)} />
            </label>
            <small>{t("sale.newProduct.stockHint")}</small>
          </div>
        )}
        {problem && (
          <p className="dialog-error" role="alert">
            {t(errorKey(known.includes(problem) ? problem : "OTHER"))}
          </p>
        )}
        <div className="dialog-actions">
          <button type="button" className="button" onClick={onClose}>
            {t("sale.newProduct.cancel")}
          </button>
          <button type="submit" className="primary" disabled={saving}>
            {t(`sale.newProduct.${submit}`)}
          </button>
        </div>
      </form>
    </Dialog>
  );
}
