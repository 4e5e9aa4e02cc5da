// Codes the till does not know: the online lookup, and the products a cashier adds or creates at the till.
import {
  catalogProductUpsertStatements,
  foldSearchText,
  listStoreProductUnits,
  mulDivHalfUp,
  parseAmount,
  parseMilli,
  storeProductUpsertStatements,
  type Db,
  type Statement,
} from "../data";
import { classifyRetailCode, retailKindOf } from "../devices";
import { log } from "../shell";
import { moneyText } from "../strings";
import { api, buildOutboxEvent, newId, type ApiClient } from "../sync";
import { CodedError } from "../shell";
import { createGoodsReceipt } from "../inventory";

export type NewProductErrorCode =
  | "PRICE_INVALID"
  | "NOT_IN_CATALOG"
  | "ALREADY_IN_STORE"
  | "NAME_REQUIRED"
  | "BARCODE_EXISTS"
  | "STOCK_FAILED";

export class NewProductError extends CodedError<NewProductErrorCode> {
  override readonly name = "NewProductError";
}

export const maxSalePrice = 1_000_000_000;

/** Whole đồng: plain digits, or groups of three after a point, comma or space. */
export function parseSalePrice(text: string): number | null {
  const t = text.trim();
  if (!/^(\d+|\d{1,3}([.,\s]\d{3})+)$/.test(t)) return null;
  const value = Number(t.replace(/[.,\s]/g, ""));
  return Number.isSafeInteger(value) && value >= 1 && value <= maxSalePrice ? value : null;
}

function checkPrice(price: number): void {
  if (!Number.isSafeInteger(price) || price < 1 || price > maxSalePrice) {
    throw new NewProductError("PRICE_INVALID", "a price is a whole number of đồng above zero");
  }
}

export interface ProductActor {
  memberId: string;
  branchId: string;
}

export type OnlineLookup =
  | { kind: "in-store" }
  | { kind: "in-catalog"; productId: string; name: string }
  | { kind: "nowhere" };

interface LookupUnit {
  id: string;
  name: string;
  conversion_to_base: string | number;
  price?: string | number | null;
  is_base?: boolean;
}

export interface BarcodeLookupReply {
  found?: boolean;
  product?: {
    id: string;
    name: string;
    status?: string;
    brand?: { name?: string | null } | null;
    units?: LookupUnit[] | null;
  } | null;
  matched?: { unit?: { id?: string | null } | null; source?: string | null } | null;
  in_store?: boolean;
  store_product?: {
    id: string;
    display_name?: string | null;
    selling_price: string | number;
    track_inventory?: boolean | null;
    version?: number | null;
  } | null;
}

export const onlineLookupTimeoutMs = 4_000;

function withTimeLimit<T>(work: Promise<T>, ms: number): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(`no answer within ${ms} ms`)), ms);
  });
  return Promise.race([work, limit]).finally(() => clearTimeout(timer));
}

// The answer speaks of one code. A product the till holds keeps its row, units, prices and other
// codes until the pull brings its full record: the code joins them, with its unit when that is missing.
const ADD_UNIT =
  "INSERT OR IGNORE INTO store_product_units " +
  "(store_product_id, id, name, conversion_to_base_milli, is_base, price, sort_order) " +
  "SELECT ?1, ?2, ?3, ?4, ?5 = 1 AND NOT EXISTS " +
  "(SELECT 1 FROM store_product_units WHERE store_product_id = ?1 AND is_base = 1), ?6, " +
  "COALESCE((SELECT MAX(sort_order) + 1 FROM store_product_units WHERE store_product_id = ?1), 0) " +
  "FROM store_products WHERE id = ?1";
const ADD_CODE =
  "INSERT INTO store_product_barcodes (store_product_id, barcode, product_unit_id, is_primary, source) " +
  "SELECT id, ?2, ?3, 0, ?4 FROM store_products WHERE id = ?1 ON CONFLICT DO NOTHING";

/** The looked-up code on a held product, with its unit when the product lacks that one. */
function addedCodeStatements(
  storeProductId: string,
  sellingPrice: number,
  code: { barcode: string; product_unit_id: string | null },
  source: "STORE" | "GLOBAL",
  units: readonly LookupUnit[],
): Statement[] {
  const statements: Statement[] = [];
  const unit = units.find((u) => u.id === code.product_unit_id);
  if (unit) {
    const conversion = parseMilli(unit.conversion_to_base);
    const price =
      unit.price === null || unit.price === undefined
        ? mulDivHalfUp(sellingPrice, conversion, 1000)
        : parseAmount(unit.price);
    statements.push({
      sql: ADD_UNIT,
      params: [storeProductId, unit.id, unit.name, conversion, unit.is_base === true ? 1 : 0, price],
    });
  }
  statements.push({ sql: ADD_CODE, params: [storeProductId, code.barcode, code.product_unit_id, source] });
  return statements;
}

/** Asks the store's server about a code; writes what it learns; null when it could not ask. */
export async function lookupBarcodeOnline(
  db: Db,
  client: Pick<ApiClient, "get">,
  code: string,
): Promise<OnlineLookup | null> {
  let reply: BarcodeLookupReply | null;
  try {
    reply = await withTimeLimit(
      client.get<BarcodeLookupReply | null>(`/products/barcode/${encodeURIComponent(code)}`, {
        timeoutMs: onlineLookupTimeoutMs,
      }),
      onlineLookupTimeoutMs,
    );
  } catch (failure) {
    log.info("online barcode lookup not available", { failure });
    return null;
  }
  const product = reply?.product;
  if (!reply?.found || !product) return { kind: "nowhere" };
  const units = product.units ?? [];
  const barcodes = [{ barcode: code, product_unit_id: reply.matched?.unit?.id ?? null }];
  const sp = reply.store_product;
  if (reply.in_store === true && sp) {
    const source = reply.matched?.source === "STORE" ? "STORE" : "GLOBAL";
    const [held] = await db.query<{ selling_price: number }>("SELECT selling_price FROM store_products WHERE id = ?", [sp.id]);
    if (held) {
      await db.transaction(addedCodeStatements(sp.id, held.selling_price, barcodes[0]!, source, units));
      return { kind: "in-store" };
    }
    const record = {
      id: sp.id,
      product_id: product.id,
      display_name: sp.display_name || product.name,
      selling_price: sp.selling_price,
      track_inventory: sp.track_inventory !== false,
      version: sp.version ?? 0,
      units: units.map((u) => ({
        id: u.id,
        name: u.name,
        conversion_to_base: u.conversion_to_base,
        price: u.price ?? null,
        is_base: u.is_base === true,
      })),
      ...(source === "STORE" ? { store_barcodes: barcodes } : { barcodes }),
    };
    await db.transaction(storeProductUpsertStatements(record, 0));
    return { kind: "in-store" };
  }
  await db.transaction(
    catalogProductUpsertStatements({
      id: product.id,
      name: product.name,
      status: product.status ?? "VERIFIED",
      brand: product.brand?.name ?? null,
      units: units.map((u) => ({ id: u.id, name: u.name, conversion_to_base: u.conversion_to_base, is_base: u.is_base })),
      barcodes,
    }),
  );
  return { kind: "in-catalog", productId: product.id, name: product.name };
}

/** The client the sale screen asks; tests give their own. */
export const barcodeLookupClient: Pick<ApiClient, "get"> = api;

export async function addCatalogProductToStore(
  db: Db,
  input: { productId: string; price: number; trackInventory?: boolean; actor: ProductActor; now?: Date },
): Promise<{ storeProductId: string }> {
  checkPrice(input.price);
  const [product] = await db.query<{ id: string; name: string; brand: string | null }>(
    "SELECT id, name, brand FROM products WHERE id = ?",
    [input.productId],
  );
  if (!product) throw new NewProductError("NOT_IN_CATALOG", input.productId);
  const [existing] = await db.query<{ id: string }>("SELECT id FROM store_products WHERE product_id = ? LIMIT 1", [
    input.productId,
  ]);
  if (existing) throw new NewProductError("ALREADY_IN_STORE", existing.id);
  const [units, barcodes] = await Promise.all([
    db.query<{ id: string; name: string; conversion_to_base_milli: number; is_base: number }>(
      "SELECT id, name, conversion_to_base_milli, is_base FROM product_units WHERE product_id = ? " +
        "ORDER BY is_base DESC, conversion_to_base_milli, id",
      [input.productId],
    ),
    db.query<{ barcode: string; product_unit_id: string | null }>(
      "SELECT barcode, product_unit_id FROM product_barcodes WHERE product_id = ? ORDER BY barcode",
      [input.productId],
    ),
  ]);
  const storeProductId = newId();
  const track = input.trackInventory !== false;
  const event = buildOutboxEvent({
    eventType: "STORE_PRODUCT_CREATED",
    entityType: "STORE_PRODUCT",
    entityId: storeProductId,
    actorMemberId: input.actor.memberId,
    branchId: input.actor.branchId,
    occurredAt: (input.now ?? new Date()).toISOString(),
    payload: {
      store_product: {
        id: storeProductId,
        product_id: product.id,
        selling_price: moneyText(input.price),
        track_inventory: track,
      },
    },
  });
  await db.transaction([
    {
      sql:
        "INSERT INTO store_products (id, product_id, display_name, selling_price, track_inventory, is_active, search_text, local_only) " +
        "VALUES (?, ?, ?, ?, ?, 1, ?, 1)",
      params: [storeProductId, product.id, product.name, input.price, track ? 1 : 0, foldSearchText(product.name)],
    },
    ...units.map((u, i) => ({
      sql:
        "INSERT INTO store_product_units (store_product_id, id, name, conversion_to_base_milli, is_base, price, sort_order) " +
        "VALUES (?, ?, ?, ?, ?, ?, ?)",
      params: [
        storeProductId,
        u.id,
        u.name,
        u.conversion_to_base_milli,
        u.is_base ? 1 : 0,
        mulDivHalfUp(input.price, u.conversion_to_base_milli, 1000),
        i,
      ],
    })),
    ...barcodes.map((b) => ({
      sql:
        "INSERT OR IGNORE INTO store_product_barcodes (barcode, store_product_id, product_unit_id, is_primary, source) " +
        "VALUES (?, ?, ?, 0, 'GLOBAL')",
      params: [b.barcode, storeProductId, b.product_unit_id],
    })),
    ...event.statements,
  ]);
  return { storeProductId };
}

const barcodeTypes = { EAN13: "EAN13", EAN8: "EAN8", UPCA: "UPCA", GTIN14: "ITF14", OTHER: "OTHER" } as const;

export const defaultLocalUnitName = "Cái";

export async function createLocalProduct(
  db: Db,
  input: {
    barcode?: string | null;
    name: string;
    price: number;
    unitName?: string | null;
    trackInventory?: boolean;
    actor: ProductActor;
    now?: Date;
  },
): Promise<{ storeProductId: string; productId: string }> {
  const name = input.name.trim().replace(/\s+/g, " ");
  const unitName = input.unitName?.trim() || defaultLocalUnitName;
  const barcode = input.barcode?.trim() || null;
  if (!name) throw new NewProductError("NAME_REQUIRED", "a product needs a name");
  checkPrice(input.price);
  if (barcode) {
    const taken = await db.query(
      "SELECT 1 FROM product_barcodes WHERE barcode = ? UNION ALL SELECT 1 FROM store_product_barcodes WHERE barcode = ? LIMIT 1",
      [barcode, barcode],
    );
    if (taken.length > 0) throw new NewProductError("BARCODE_EXISTS", barcode);
  }
  const barcodeType = barcode && classifyRetailCode(barcode).kind === "retail" ? barcodeTypes[retailKindOf(barcode)] : "OTHER";
  const productId = newId();
  const unitId = newId();
  const storeProductId = newId();
  const track = input.trackInventory !== false;
  const search = foldSearchText(name);
  const event = buildOutboxEvent({
    eventType: "PRODUCT_CREATED_LOCAL",
    entityType: "PRODUCT",
    entityId: productId,
    actorMemberId: input.actor.memberId,
    branchId: input.actor.branchId,
    occurredAt: (input.now ?? new Date()).toISOString(),
    payload: {
      product: { id: productId, name, ...(barcode ? { barcode, barcode_type: barcodeType } : {}) },
      units: [{ id: unitId, name: unitName, conversion_to_base: "1" }],
      store_product: { id: storeProductId, selling_price: moneyText(input.price), track_inventory: track },
    },
  });
  const statements: Statement[] = [
    {
      sql: "INSERT INTO products (id, name, status, search_text) VALUES (?, ?, 'PENDING', ?)",
      params: [productId, name, search],
    },
    {
      sql: "INSERT INTO product_units (id, product_id, name, conversion_to_base_milli, is_base) VALUES (?, ?, ?, 1000, 1)",
      params: [unitId, productId, unitName],
    },
    {
      sql:
        "INSERT INTO store_products (id, product_id, display_name, selling_price, track_inventory, is_active, search_text, local_only) " +
        "VALUES (?, ?, ?, ?, ?, 1, ?, 1)",
      params: [storeProductId, productId, name, input.price, track ? 1 : 0, search],
    },
    {
      sql:
        "INSERT INTO store_product_units (store_product_id, id, name, conversion_to_base_milli, is_base, price, sort_order) " +
        "VALUES (?, ?, ?, 1000, 1, ?, 0)",
      params: [storeProductId, unitId, unitName, input.price],
    },
  ];
  if (barcode) {
    statements.push(
      {
        sql: "INSERT INTO product_barcodes (barcode, product_id, product_unit_id, barcode_type) VALUES (?, ?, ?, ?)",
        params: [barcode, productId, unitId, barcodeType],
      },
      {
        sql:
          "INSERT INTO store_product_barcodes (barcode, store_product_id, product_unit_id, is_primary, source) " +
          "VALUES (?, ?, ?, 1, 'GLOBAL')",
        params: [barcode, storeProductId, unitId],
      },
    );
  }
  await db.transaction([...statements, ...event.statements]);
  return { storeProductId, productId };
}

/** The opening stock of a new product, as a goods receipt of one line in its base unit. */
export async function recordOpeningStock(
  db: Db,
  input: { storeProductId: string; quantity: string; cost: string; actor: { memberId: string; name: string }; now?: Date },
): Promise<{ receiptNo: string }> {
  const [units, products] = await Promise.all([
    listStoreProductUnits(db, input.storeProductId),
    db.query<{ display_name: string }>("SELECT display_name FROM store_products WHERE id = ?", [input.storeProductId]),
  ]);
  const product = products[0];
  const base = units.find((u) => Number(u.is_base) === 1) ?? units[0];
  if (!product || !base) throw new NewProductError("STOCK_FAILED", input.storeProductId);
  const receipt = await createGoodsReceipt(db, {
    draft: [
      {
        key: input.storeProductId,
        storeProductId: input.storeProductId,
        name: product.display_name,
        units,
        unitId: base.id,
        quantity: input.quantity,
        cost: input.cost,
        discount: "",
        lotNumber: "",
        expiryDate: "",
      },
    ],
    actor: input.actor,
    ...(input.now ? { now: input.now } : {}),
  });
  return { receiptNo: receipt.receiptNo };
}
