// The stock level kept current beside pos_stock: the same sum (the server's balance plus the moves of
// unsettled local events), updated by triggers in the very statements that change its parts, so the
// stock list reads one indexed row per product instead of summing the outbox on every read.
// It also carries the product's list attributes, so the list's level and name order have an index.

const counted = (status: string) => `(${status} IN ('PENDING', 'SENDING', 'FAILED'))`;
const eventCounts = (eventId: string) =>
  `EXISTS (SELECT 1 FROM sync_outbox o WHERE o.event_id = ${eventId} AND ${counted("o.status")})`;

// 0 out of stock, 1 running low, 2 the rest. A plain column, not a generated one: the planner reads
// generated columns from the table even when an index holds them, and the counts must stay in the index.
const rankOf = (tracked: string, minimum: string, quantity: string) =>
  `(CASE WHEN ${tracked} = 1 AND ${quantity} <= 0 THEN 0 ` +
  `WHEN ${tracked} = 1 AND ${minimum} > 0 AND ${quantity} <= ${minimum} THEN 1 ELSE 2 END)`;

const attributeColumns = "listed, tracked, minimum_milli, name_key, name";
const attributesOf = (sp: string) =>
  `COALESCE(${sp}.is_active = 1, 0), COALESCE(${sp}.track_inventory = 1, 0), COALESCE(${sp}.minimum_stock_milli, 0), ` +
  `COALESCE(${sp}.search_text, ''), COALESCE(${sp}.display_name, '')`;

/** Adds the `delta` of each row of `source` (branch_id, store_product_id, delta), making rows as needed. */
const addStock = (source: string) => `
  INSERT INTO stock_levels (branch_id, store_product_id, quantity_milli, ${attributeColumns}, level_rank)
  SELECT d.branch_id, d.store_product_id, d.delta, ${attributesOf("sp")},
    ${rankOf("COALESCE(sp.track_inventory, 0)", "COALESCE(sp.minimum_stock_milli, 0)", "d.delta")}
  FROM (${source}) d LEFT JOIN store_products sp ON sp.id = d.store_product_id
  WHERE true
  ON CONFLICT (branch_id, store_product_id) DO UPDATE SET quantity_milli = quantity_milli + excluded.quantity_milli,
    level_rank = ${rankOf("tracked", "minimum_milli", "(quantity_milli + excluded.quantity_milli)")};`;

const one = (branch: string, product: string, delta: string) =>
  addStock(`SELECT ${branch} AS branch_id, ${product} AS store_product_id, ${delta} AS delta`);

// A product's rows in every branch take its attributes; every listed branch gets a row for it.
const productRows = `
  UPDATE stock_levels SET listed = COALESCE(NEW.is_active = 1, 0), tracked = COALESCE(NEW.track_inventory = 1, 0),
    minimum_milli = NEW.minimum_stock_milli, name_key = NEW.search_text, name = NEW.display_name,
    level_rank = ${rankOf("NEW.track_inventory", "NEW.minimum_stock_milli", "quantity_milli")}
  WHERE store_product_id = NEW.id;
  INSERT INTO stock_levels (branch_id, store_product_id, quantity_milli, ${attributeColumns}, level_rank)
  SELECT b.branch_id, NEW.id, 0, ${attributesOf("NEW")}, ${rankOf("NEW.track_inventory", "0", "0")}
  FROM stock_level_branches b WHERE true
  ON CONFLICT (branch_id, store_product_id) DO NOTHING;`;

const changed = (columns: readonly string[]) => columns.map((c) => `OLD.${c} IS NOT NEW.${c}`).join(" OR ");
const listColumns = ["id", "display_name", "search_text", "is_active", "track_inventory", "minimum_stock_milli"];

export const stockLevelsSchema: readonly string[] = [
  `
    CREATE TABLE stock_levels (
      branch_id TEXT NOT NULL,
      store_product_id TEXT NOT NULL,
      quantity_milli INTEGER NOT NULL DEFAULT 0,
      listed INTEGER NOT NULL DEFAULT 0,
      tracked INTEGER NOT NULL DEFAULT 0,
      minimum_milli INTEGER NOT NULL DEFAULT 0,
      name_key TEXT NOT NULL DEFAULT '',
      name TEXT NOT NULL DEFAULT '',
      level_rank INTEGER NOT NULL DEFAULT 2,
      PRIMARY KEY (branch_id, store_product_id)
    ) WITHOUT ROWID
  `,
  // Branches whose rows cover every store product, so that a product without stock still lists.
  `CREATE TABLE stock_level_branches (branch_id TEXT PRIMARY KEY) WITHOUT ROWID`,
  `
    INSERT INTO stock_level_branches (branch_id)
    SELECT id FROM branches UNION SELECT branch_id FROM stock_balances UNION SELECT branch_id FROM sync_pending_stock
  `,
  `
    INSERT INTO stock_levels (branch_id, store_product_id, quantity_milli)
    SELECT branch_id, store_product_id, quantity_milli FROM pos_stock
  `,
  `
    INSERT INTO stock_levels (branch_id, store_product_id)
    SELECT b.branch_id, p.store_product_id FROM stock_level_branches b,
      (SELECT id AS store_product_id FROM store_products UNION SELECT store_product_id FROM sync_pending_stock) p
    WHERE true
    ON CONFLICT (branch_id, store_product_id) DO NOTHING
  `,
  `
    UPDATE stock_levels SET listed = sp.is_active = 1, tracked = sp.track_inventory = 1,
      minimum_milli = sp.minimum_stock_milli, name_key = sp.search_text, name = sp.display_name
    FROM store_products sp WHERE sp.id = stock_levels.store_product_id
  `,
  `UPDATE stock_levels SET level_rank = ${rankOf("tracked", "minimum_milli", "quantity_milli")}`,
  `CREATE INDEX stock_levels_list_idx ON stock_levels (branch_id, level_rank, name_key, name, store_product_id) WHERE listed = 1`,
  `CREATE INDEX stock_levels_counts_idx ON stock_levels (branch_id, listed, level_rank, tracked)`,
  `CREATE INDEX stock_levels_product_idx ON stock_levels (store_product_id)`,

  `CREATE TRIGGER stock_levels_balance_ai AFTER INSERT ON stock_balances BEGIN
    ${one("NEW.branch_id", "NEW.store_product_id", "NEW.quantity_milli")}
  END`,
  `CREATE TRIGGER stock_levels_balance_au AFTER UPDATE OF branch_id, store_product_id, quantity_milli ON stock_balances
    WHEN ${changed(["branch_id", "store_product_id", "quantity_milli"])} BEGIN
    ${one("OLD.branch_id", "OLD.store_product_id", "-OLD.quantity_milli")}
    ${one("NEW.branch_id", "NEW.store_product_id", "NEW.quantity_milli")}
  END`,
  `CREATE TRIGGER stock_levels_balance_ad AFTER DELETE ON stock_balances BEGIN
    ${one("OLD.branch_id", "OLD.store_product_id", "-OLD.quantity_milli")}
  END`,

  `CREATE TRIGGER stock_levels_pending_ai AFTER INSERT ON sync_pending_stock BEGIN
    ${one("NEW.branch_id", "NEW.store_product_id", `CASE WHEN ${eventCounts("NEW.event_id")} THEN NEW.quantity_delta_milli ELSE 0 END`)}
  END`,
  `CREATE TRIGGER stock_levels_pending_au AFTER UPDATE ON sync_pending_stock BEGIN
    ${one("OLD.branch_id", "OLD.store_product_id", `CASE WHEN ${eventCounts("OLD.event_id")} THEN -OLD.quantity_delta_milli ELSE 0 END`)}
    ${one("NEW.branch_id", "NEW.store_product_id", `CASE WHEN ${eventCounts("NEW.event_id")} THEN NEW.quantity_delta_milli ELSE 0 END`)}
  END`,
  `CREATE TRIGGER stock_levels_pending_ad AFTER DELETE ON sync_pending_stock BEGIN
    ${one("OLD.branch_id", "OLD.store_product_id", `CASE WHEN ${eventCounts("OLD.event_id")} THEN -OLD.quantity_delta_milli ELSE 0 END`)}
  END`,
  // An event settled by the server stops counting; one sent again after a restore counts again.
  `CREATE TRIGGER stock_levels_event_status AFTER UPDATE OF status ON sync_outbox
    WHEN ${counted("OLD.status")} <> ${counted("NEW.status")} BEGIN
    ${addStock(
      `SELECT p.branch_id, p.store_product_id,
        CASE WHEN ${counted("NEW.status")} THEN p.quantity_delta_milli ELSE -p.quantity_delta_milli END AS delta
      FROM sync_pending_stock p WHERE p.event_id = NEW.event_id`,
    )}
  END`,

  `CREATE TRIGGER stock_levels_product_ai AFTER INSERT ON store_products BEGIN ${productRows} END`,
  `CREATE TRIGGER stock_levels_product_au AFTER UPDATE OF ${listColumns.join(", ")} ON store_products
    WHEN ${changed(listColumns)} BEGIN
    UPDATE stock_levels SET listed = 0 WHERE store_product_id = OLD.id AND OLD.id IS NOT NEW.id;
    ${productRows}
  END`,
  `CREATE TRIGGER stock_levels_product_ad AFTER DELETE ON store_products BEGIN
    UPDATE stock_levels SET listed = 0 WHERE store_product_id = OLD.id;
  END`,
  `CREATE TRIGGER stock_levels_branch_ai AFTER INSERT ON stock_level_branches BEGIN
    INSERT INTO stock_levels (branch_id, store_product_id, quantity_milli, ${attributeColumns}, level_rank)
    SELECT NEW.branch_id, sp.id, 0, ${attributesOf("sp")}, ${rankOf("sp.track_inventory", "0", "0")}
    FROM store_products sp WHERE true
    ON CONFLICT (branch_id, store_product_id) DO NOTHING;
  END`,
  `CREATE TRIGGER stock_levels_branches_ai AFTER INSERT ON branches BEGIN
    INSERT INTO stock_level_branches (branch_id) VALUES (NEW.id) ON CONFLICT DO NOTHING;
  END`,
].map((sql) => sql.trim());
