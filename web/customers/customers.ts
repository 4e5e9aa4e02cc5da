// The store's customers as this till holds them: the server's rows plus the ones made here.
import { type Db, foldSearchText, likePattern, type SqlValue } from "../data";
import { CodedError } from "../shell";
import { buildOutboxEvent, newId, notifyOutboxWritten } from "../sync";

export type CustomerErrorCode = "NAME_REQUIRED" | "NAME_TOO_LONG" | "PHONE_INVALID";

export class CustomerError extends CodedError<CustomerErrorCode> {
  override readonly name = "CustomerError";
}

export interface CustomerRecord {
  id: string;
  code: string | null;
  name: string;
  phone: string | null;
  priceGroupIds: string[];
  /** 0 means no limit. */
  creditLimit: number;
  /** The server's balance with this till's unanswered changes. */
  debtBalance: number;
  pointsBalance: number;
  /** Made on this till and not yet confirmed by the server. */
  pending: boolean;
}

const MAX_NAME = 120;
const PHONE = /^\+?\d{8,15}$/;
const PHONE_LIKE = /^[+\d][\d\s.-]*$/;

/** Digits and "+" only, with the country prefix 84 written as a leading 0. */
export function normalizePhone(text: string): string {
  const kept = text.replace(/[^\d+]/g, "");
  if (kept.startsWith("+84")) return `0${kept.slice(3)}`;
  if (kept.startsWith("84") && kept.length >= 10) return `0${kept.slice(2)}`;
  return kept;
}

/** The JSON list of price-group ids; anything else is no group. */
export function parseGroupIds(text: unknown): string[] {
  if (typeof text !== "string") return [];
  try {
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
  } catch {
    return [];
  }
}

type CustomerRow = {
  id: string;
  code: string | null;
  name: string;
  phone: string | null;
  price_group_ids: string;
  credit_limit: number;
  debt: number;
  points: number;
  pending: number;
};

// Only customers made here can have an unconfirmed creation, so the event look-up is skipped for the rest.
const SELECT_CUSTOMER = `
  SELECT c.id, c.code, c.name, c.phone, c.price_group_ids, c.credit_limit,
    COALESCE(d.debt, c.debt_balance) AS debt, COALESCE(p.points, c.points_balance) AS points,
    (c.local_only = 1 AND EXISTS (
      SELECT 1 FROM sync_outbox o
      WHERE o.entity_type = 'CUSTOMER' AND o.entity_id = c.id
        AND o.event_type = 'CUSTOMER_CREATED' AND o.status <> 'ACKNOWLEDGED'
    )) AS pending
  FROM customers c
  LEFT JOIN pos_customer_debt d ON d.customer_id = c.id
  LEFT JOIN pos_customer_points p ON p.customer_id = c.id`;

function toRecord(row: CustomerRow): CustomerRecord {
  return {
    id: row.id,
    code: row.code,
    name: row.name,
    phone: row.phone,
    priceGroupIds: parseGroupIds(row.price_group_ids),
    creditLimit: Number(row.credit_limit),
    debtBalance: Number(row.debt),
    pointsBalance: Number(row.points),
    pending: Number(row.pending) === 1,
  };
}

/** One customer, whatever its status, or null. */
export async function getCustomer(db: Db, id: string): Promise<CustomerRecord | null> {
  const rows = await db.query<CustomerRow>(`${SELECT_CUSTOMER} WHERE c.id = ?`, [id]);
  return rows[0] ? toRecord(rows[0]) : null;
}

/** The folded words of a search; a typed % or _ stays a literal character. */
function searchWords(text: string): string[] {
  return foldSearchText(text)
    .split(" ")
    .filter((w) => w !== "");
}

function wordsCondition(words: readonly string[]): { sql: string; params: SqlValue[] } {
  return {
    sql: words.map(() => "c.search_text LIKE ? ESCAPE '\\'").join(" AND "),
    params: words.map(likePattern),
  };
}

/**
 * Active customers matching every typed word, or the typed phone number. Exact phone or code first,
 * then names that start with the words, then the rest, each by name.
 */
export async function searchCustomers(db: Db, text: string, limit = 20): Promise<CustomerRecord[]> {
  const trimmed = text.trim();
  const words = searchWords(trimmed);
  if (words.length === 0) return [];
  const phoneLike = PHONE_LIKE.test(trimmed);
  const phone = phoneLike ? normalizePhone(trimmed) : null;
  const match = wordsCondition(words);
  const where = phoneLike ? `((${match.sql}) OR c.phone = ?)` : `(${match.sql})`;
  const params: SqlValue[] = [...match.params, ...(phoneLike ? [phone] : [])];
  const startsWith = `${words.join(" ").replace(/[\\%_]/g, "\\$&")}%`;
  const rows = await db.query<CustomerRow>(
    `${SELECT_CUSTOMER}
     WHERE c.status = 'ACTIVE' AND ${where}
     ORDER BY CASE
         WHEN c.phone = ? OR c.code = ? THEN 0
         WHEN c.search_text LIKE ? ESCAPE '\\' THEN 1
         ELSE 2
       END, c.name
     LIMIT ?`,
    [...params, phone ?? trimmed, trimmed, startsWith, limit],
  );
  return rows.map(toRecord);
}

/** Active customers who owe, the largest debt first, optionally narrowed by the typed words. */
export async function listDebtors(db: Db, text = "", limit = 100): Promise<CustomerRecord[]> {
  const words = searchWords(text);
  const match = words.length > 0 ? wordsCondition(words) : null;
  const rows = await db.query<CustomerRow>(
    `${SELECT_CUSTOMER}
     WHERE c.status = 'ACTIVE' AND COALESCE(d.debt, c.debt_balance) > 0 ${match ? `AND ${match.sql}` : ""}
     ORDER BY debt DESC, c.name
     LIMIT ?`,
    [...(match?.params ?? []), limit],
  );
  return rows.map(toRecord);
}

export interface CreatedCustomer {
  customer: CustomerRecord;
  /** An active customer already had this phone; nothing was written. */
  existing: boolean;
}

/** Adds a customer made at the till, or returns the active customer who already has that phone. */
export async function createCustomer(
  db: Db,
  input: { name: string; phone?: string | null; memberId: string; branchId: string; now?: Date },
): Promise<CreatedCustomer> {
  const name = input.name.trim().replace(/\s+/g, " ");
  if (!name) throw new CustomerError("NAME_REQUIRED", "a customer needs a name");
  if (name.length > MAX_NAME) throw new CustomerError("NAME_TOO_LONG", String(name.length));
  const typed = input.phone ?? "";
  const phone = typed.trim() ? normalizePhone(typed) : null;
  if (phone !== null && !PHONE.test(phone)) throw new CustomerError("PHONE_INVALID", typed);

  if (phone !== null) {
    const rows = await db.query<CustomerRow>(
      `${SELECT_CUSTOMER} WHERE c.status = 'ACTIVE' AND c.phone = ? ORDER BY c.rowid LIMIT 1`,
      [phone],
    );
    if (rows[0]) return { customer: toRecord(rows[0]), existing: true };
  }

  const id = newId();
  const occurredAt = (input.now ?? new Date()).toISOString();
  const event = buildOutboxEvent({
    eventType: "CUSTOMER_CREATED",
    entityType: "CUSTOMER",
    entityId: id,
    actorMemberId: input.memberId,
    branchId: input.branchId,
    occurredAt,
    payload: { customer: { id, name, ...(phone !== null ? { phone } : {}) } },
  });
  await db.transaction([
    {
      sql: `INSERT INTO customers (id, name, phone, status, search_text, version, sync_seq, local_only)
            VALUES (?, ?, ?, 'ACTIVE', ?, 0, 0, 1)`,
      params: [id, name, phone, foldSearchText(phone !== null ? `${name} ${phone}` : name)],
    },
    ...event.statements,
  ]);
  notifyOutboxWritten();
  return {
    customer: {
      id,
      code: null,
      name,
      phone,
      priceGroupIds: [],
      creditLimit: 0,
      debtBalance: 0,
      pointsBalance: 0,
      pending: true,
    },
    existing: false,
  };
}
