import type { SqlValue } from "../data";
import type { ValueKind } from "./values";

export interface Column {
  /** The local column; also the server's field name unless `from` says otherwise. */
  name: string;
  kind: ValueKind;
  /** Server field names tried in order. */
  from?: readonly string[];
  /** First download: the value when the server gives none. */
  fallback?: SqlValue;
  /** First download: the value when the converted value is 0. */
  zeroFallback?: number;
}

export interface TableSpec {
  key: readonly Column[];
  fields: readonly Column[];
  /** Whether the table keeps the server sequence of its rows. */
  seq: boolean;
}

const c = (name: string, kind: ValueKind, more: Partial<Column> = {}): Column => ({ name, kind, ...more });
const many = (kind: ValueKind, ...names: string[]) => names.map((n) => c(n, kind));
const id = [c("id", "text")];
const version = c("version", "whole");

// The only table and column names that ever reach SQL from a change record.
export const plainTables: Readonly<Record<string, TableSpec>> = {
  tenant_settings: {
    key: [c("tenant_id", "text")],
    fields: [
      c("order_prefix", "text"),
      c("currency", "text", { fallback: "VND" }),
      c("timezone", "text", { fallback: "Asia/Ho_Chi_Minh" }),
      c("default_payment_method", "text", { fallback: "CASH" }),
      ...many("flag", "allow_negative_stock", "loyalty_enabled"),
      c("expiry_warning_days", "whole", { fallback: 7 }),
      c("offline_login_days", "whole", { fallback: 7 }),
      ...many("whole", "loyalty_min_redeem"),
      version,
      ...many("jsonObject", "receipt_template", "scale_barcode"),
      c("loyalty_earn_per_amount", "money", { zeroFallback: 10000 }),
      c("loyalty_redeem_value", "money", { zeroFallback: 1000 }),
      ...many("optWhole", "loyalty_expiry_months", "loyalty_tier_window_months"),
      ...many("optText", "loyalty_expiry_started_at", "updated_at"),
    ],
    seq: true,
  },
  store_profile: {
    key: [c("id", "text", { from: ["tenant_id", "id"] })],
    fields: [c("name", "text"), ...many("optText", "address", "contact_phone", "contact_person", "logo_url")],
    seq: true,
  },
  branches: {
    key: id,
    fields: [
      ...many("text", "code", "name"),
      c("status", "text", { fallback: "ACTIVE" }),
      c("is_default", "flag"),
      ...many("optText", "address", "phone"),
    ],
    seq: true,
  },
  roles: {
    key: id,
    fields: [...many("text", "code", "name"), c("is_system", "flag"), c("permissions", "jsonList")],
    seq: true,
  },
  tenant_members: {
    key: id,
    fields: [
      ...many("text", "role_id", "display_name"),
      c("status", "text", { fallback: "ACTIVE" }),
      ...many(
        "optText",
        "user_id",
        "username",
        "avatar_url",
        "pin_hash",
        "default_branch_id",
        "offline_lease_expires_at",
      ),
      c("is_owner", "flag"),
      c("branch_ids", "jsonList"),
      version,
    ],
    seq: true,
  },
  customers: {
    key: id,
    fields: [
      c("name", "text"),
      c("status", "text", { fallback: "ACTIVE" }),
      ...many("optText", "code", "phone", "address", "note"),
      c("price_group_ids", "jsonList"),
      ...many("money", "credit_limit", "debt_balance"),
      c("points_balance", "points"),
      version,
    ],
    seq: true,
  },
  cash_sessions: {
    key: id,
    fields: [
      ...many("text", "branch_id", "member_id", "opened_at"),
      c("status", "text", { fallback: "OPEN" }),
      ...many("optText", "device_id", "opened_note", "closed_at"),
      c("opening_cash", "money"),
      ...many("optMoney", "closing_cash_counted", "closing_cash_expected"),
      version,
    ],
    seq: true,
  },
  cash_transactions: {
    key: id,
    fields: [
      ...many("text", "cash_session_id", "type", "reason", "occurred_at"),
      c("amount", "money"),
      c("actor_member_id", "optText"),
    ],
    seq: true,
  },
  suppliers: {
    key: id,
    fields: [
      c("name", "text"),
      c("status", "text", { fallback: "ACTIVE" }),
      ...many("optText", "code", "phone"),
      version,
    ],
    seq: true,
  },
  bank_accounts: {
    key: id,
    fields: [
      ...many("text", "bank_bin", "account_number", "account_name"),
      ...many("optText", "bank_code", "bank_name"),
      c("is_default", "flag"),
      version,
    ],
    seq: true,
  },
  customer_price_groups: {
    key: id,
    fields: [c("name", "text"), c("note", "optText"), c("is_active", "flag", { fallback: 1 }), version],
    seq: true,
  },
  print_jobs: {
    key: id,
    fields: [
      ...many("text", "type"),
      c("status", "text", { fallback: "PENDING" }),
      ...many("optText", "branch_id", "device_id", "source", "source_id", "created_at"),
      c("payload", "jsonObject"),
    ],
    seq: false,
  },
};

/** Server tables the till has no copy of. */
export const notKept: ReadonlySet<string> = new Set([
  "inventory_movements",
  "inventory_exceptions",
  "inventory_lots",
  "goods_receipts",
  "goods_receipt_items",
  "stock_adjustments",
  "stock_adjustment_items",
  "stock_transfers",
  "stock_transfer_items",
  "stocktakes",
  "stocktake_items",
  "devices",
]);

/** Where a column's value comes from in a server record, if anywhere. */
export function sourceOf(record: Record<string, unknown>, column: Column): { found: boolean; value: unknown } {
  for (const field of column.from ?? [column.name]) {
    if (Object.hasOwn(record, field)) return { found: true, value: record[field] };
  }
  return { found: false, value: undefined };
}
