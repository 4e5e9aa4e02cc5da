// The base schema; applied migrations are never edited.
export const initialSchema: readonly string[] = [
  `
    CREATE TABLE sync_state (
      key TEXT PRIMARY KEY,
      value TEXT NOT NULL
    )
  `,
  `
    CREATE TRIGGER sync_state_seq_never_decreases BEFORE UPDATE ON sync_state
    WHEN NEW.key = 'next_device_seq' AND CAST(NEW.value AS INTEGER) < CAST(OLD.value AS INTEGER)
    BEGIN
      SELECT RAISE(ABORT, 'sync_state: next_device_seq never goes down');
    END
  `,
  `
    CREATE TABLE sync_outbox (
      event_id TEXT PRIMARY KEY,
      device_seq INTEGER NOT NULL UNIQUE CHECK (device_seq > 0),
      event_type TEXT NOT NULL,
      schema_version INTEGER NOT NULL DEFAULT 1,
      entity_type TEXT NOT NULL,
      entity_id TEXT NOT NULL,
      actor_member_id TEXT NOT NULL,
      branch_id TEXT NOT NULL,
      occurred_at TEXT NOT NULL,
      payload TEXT NOT NULL CHECK (json_valid(payload)),
      status TEXT NOT NULL DEFAULT 'PENDING' CHECK (status IN ('PENDING', 'SENDING', 'ACKNOWLEDGED', 'NEEDS_REVIEW', 'FAILED')),
      retry_count INTEGER NOT NULL DEFAULT 0,
      next_attempt_at TEXT,
      last_attempt_at TEXT,
      last_error TEXT,
      server_sequence INTEGER,
      result TEXT CHECK (result IS NULL OR json_valid(result)),
      created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
    )
  `,
  `CREATE INDEX sync_outbox_queue_idx ON sync_outbox (status, device_seq)`,
  `
    CREATE TRIGGER sync_outbox_event_is_immutable
    BEFORE UPDATE OF event_id, device_seq, event_type, schema_version, entity_type, entity_id,
      actor_member_id, branch_id, occurred_at, payload, created_at ON sync_outbox
    BEGIN
      SELECT RAISE(ABORT, 'sync_outbox: an event is never edited once written');
    END
  `,
  `
    CREATE TRIGGER sync_outbox_unsent_is_never_deleted BEFORE DELETE ON sync_outbox
    WHEN OLD.status <> 'ACKNOWLEDGED'
    BEGIN
      SELECT RAISE(ABORT, 'sync_outbox: an event the server has not acknowledged is never deleted');
    END
  `,
  `
    CREATE TABLE sync_pending_stock (
      event_id TEXT NOT NULL REFERENCES sync_outbox (event_id) ON DELETE CASCADE,
      branch_id TEXT NOT NULL,
      store_product_id TEXT NOT NULL,
      quantity_delta_milli INTEGER NOT NULL CHECK (quantity_delta_milli <> 0),
      PRIMARY KEY (event_id, branch_id, store_product_id)
    )
  `,
  `
    CREATE TABLE sync_inbox (
      server_sequence INTEGER PRIMARY KEY,
      event_id TEXT NOT NULL UNIQUE,
      event_type TEXT NOT NULL,
      changes TEXT NOT NULL CHECK (json_valid(changes)),
      received_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
      applied_at TEXT
    )
  `,
  `
    CREATE TABLE sync_id_mappings (
      entity_type TEXT NOT NULL,
      local_id TEXT NOT NULL,
      server_id TEXT NOT NULL,
      created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
      PRIMARY KEY (entity_type, local_id)
    )
  `,
  `
    CREATE TABLE document_counters (
      kind TEXT NOT NULL,
      day TEXT NOT NULL,
      last_seq INTEGER NOT NULL DEFAULT 0,
      PRIMARY KEY (kind, day)
    ) WITHOUT ROWID
  `,
  `
    CREATE TABLE stock_balances (
      branch_id TEXT NOT NULL,
      store_product_id TEXT NOT NULL,
      quantity_milli INTEGER NOT NULL,
      avg_cost REAL NOT NULL DEFAULT 0,
      sync_seq INTEGER NOT NULL DEFAULT 0,
      PRIMARY KEY (branch_id, store_product_id)
    ) WITHOUT ROWID
  `,
  `
    CREATE VIEW pos_stock AS
    SELECT branch_id, store_product_id, SUM(quantity_milli) AS quantity_milli
    FROM (
      SELECT branch_id, store_product_id, quantity_milli FROM stock_balances
      UNION ALL
      SELECT p.branch_id, p.store_product_id, p.quantity_delta_milli
      FROM sync_pending_stock p
      JOIN sync_outbox o ON o.event_id = p.event_id
      WHERE o.status IN ('PENDING', 'SENDING', 'FAILED')
    )
    GROUP BY branch_id, store_product_id
  `,
  `
    CREATE TABLE tenant_settings (
      tenant_id TEXT PRIMARY KEY,
      order_prefix TEXT NOT NULL,
      currency TEXT NOT NULL DEFAULT 'VND',
      timezone TEXT NOT NULL DEFAULT 'Asia/Ho_Chi_Minh',
      allow_negative_stock INTEGER NOT NULL DEFAULT 0,
      default_payment_method TEXT NOT NULL DEFAULT 'CASH',
      expiry_warning_days INTEGER NOT NULL DEFAULT 7,
      offline_login_days INTEGER NOT NULL DEFAULT 7,
      receipt_template TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(receipt_template)),
      loyalty_enabled INTEGER NOT NULL DEFAULT 0,
      loyalty_earn_per_amount INTEGER NOT NULL DEFAULT 10000,
      loyalty_redeem_value INTEGER NOT NULL DEFAULT 1000,
      loyalty_min_redeem INTEGER NOT NULL DEFAULT 0,
      loyalty_expiry_months INTEGER,
      loyalty_expiry_started_at TEXT,
      loyalty_tier_window_months INTEGER,
      version INTEGER NOT NULL DEFAULT 0,
      updated_at TEXT,
      sync_seq INTEGER NOT NULL DEFAULT 0
    )
  `,
  `
    CREATE TABLE store_profile (
      id TEXT PRIMARY KEY,
      name TEXT NOT NULL,
      address TEXT,
      contact_phone TEXT,
      contact_person TEXT,
      logo_url TEXT,
      sync_seq INTEGER NOT NULL DEFAULT 0
    )
  `,
  `
    CREATE TABLE branches (
      id TEXT PRIMARY KEY,
      code TEXT NOT NULL,
      name TEXT NOT NULL,
      is_default INTEGER NOT NULL DEFAULT 0,
      status TEXT NOT NULL DEFAULT 'ACTIVE',
      address TEXT,
      phone TEXT,
      sync_seq INTEGER NOT NULL DEFAULT 0
    )
  `,
  `
    CREATE TABLE roles (
      id TEXT PRIMARY KEY,
      code TEXT NOT NULL,
      name TEXT NOT NULL,
      is_system INTEGER NOT NULL DEFAULT 0,
      permissions TEXT NOT NULL DEFAULT '[]' CHECK (json_valid(permissions)),
      sync_seq INTEGER NOT NULL DEFAULT 0
    )
  `,
  `
    CREATE TABLE tenant_members (
      id TEXT PRIMARY KEY,
      user_id TEXT,
      role_id TEXT NOT NULL,
      display_name TEXT NOT NULL,
      username TEXT,
      pin_hash TEXT,
      is_owner INTEGER NOT NULL DEFAULT 0,
      status TEXT NOT NULL DEFAULT 'ACTIVE',
      default_branch_id TEXT,
      branch_ids TEXT NOT NULL DEFAULT '[]' CHECK (json_valid(branch_ids)),
      offline_lease_expires_at TEXT,
      version INTEGER NOT NULL DEFAULT 0,
      sync_seq INTEGER NOT NULL DEFAULT 0
    )
  `,
  `
    CREATE TABLE customer_price_groups (
      id TEXT PRIMARY KEY,
      name TEXT NOT NULL,
      note TEXT,
      is_active INTEGER NOT NULL DEFAULT 1,
      version INTEGER NOT NULL DEFAULT 0,
      sync_seq INTEGER NOT NULL DEFAULT 0
    )
  `,
  `
    CREATE TABLE bank_accounts (
      id TEXT PRIMARY KEY,
      bank_code TEXT,
      bank_bin TEXT NOT NULL,
      bank_name TEXT,
      account_number TEXT NOT NULL,
      account_name TEXT NOT NULL,
      is_default INTEGER NOT NULL DEFAULT 0,
      version INTEGER NOT NULL DEFAULT 0,
      sync_seq INTEGER NOT NULL DEFAULT 0
    )
  `,
  `
    CREATE TABLE suppliers (
      id TEXT PRIMARY KEY,
      code TEXT,
      name TEXT NOT NULL,
      phone TEXT,
      status TEXT NOT NULL DEFAULT 'ACTIVE',
      version INTEGER NOT NULL DEFAULT 0,
      sync_seq INTEGER NOT NULL DEFAULT 0
    )
  `,
  `
    CREATE TABLE customers (
      id TEXT PRIMARY KEY,
      code TEXT,
      name TEXT NOT NULL,
      phone TEXT,
      address TEXT,
      note TEXT,
      price_group_id TEXT,
      credit_limit INTEGER NOT NULL DEFAULT 0,
      debt_balance INTEGER NOT NULL DEFAULT 0,
      points_balance INTEGER NOT NULL DEFAULT 0,
      status TEXT NOT NULL DEFAULT 'ACTIVE',
      search_text TEXT NOT NULL DEFAULT '',
      version INTEGER NOT NULL DEFAULT 0,
      sync_seq INTEGER NOT NULL DEFAULT 0,
      local_only INTEGER NOT NULL DEFAULT 0
    )
  `,
  `CREATE INDEX customers_phone_idx ON customers (phone)`,
  `CREATE INDEX customers_search_idx ON customers (search_text)`,
  `
    CREATE TABLE cash_sessions (
      id TEXT PRIMARY KEY,
      branch_id TEXT NOT NULL,
      device_id TEXT,
      member_id TEXT NOT NULL,
      status TEXT NOT NULL CHECK (status IN ('OPEN', 'CLOSED')),
      opening_cash INTEGER NOT NULL DEFAULT 0,
      opened_at TEXT NOT NULL,
      opened_note TEXT,
      closing_cash_counted INTEGER,
      closing_cash_expected INTEGER,
      closed_at TEXT,
      version INTEGER NOT NULL DEFAULT 0,
      sync_seq INTEGER NOT NULL DEFAULT 0
    )
  `,
  `
    CREATE TABLE print_jobs (
      id TEXT PRIMARY KEY,
      branch_id TEXT,
      device_id TEXT,
      type TEXT NOT NULL,
      source TEXT,
      source_id TEXT,
      payload TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(payload)),
      status TEXT NOT NULL DEFAULT 'PENDING',
      created_at TEXT,
      done_at TEXT,
      result TEXT
    )
  `,
  `
    CREATE TABLE products (
      n INTEGER PRIMARY KEY,
      id TEXT NOT NULL UNIQUE,
      name TEXT NOT NULL,
      brand TEXT,
      package_size TEXT,
      status TEXT NOT NULL,
      merged_into_product_id TEXT,
      thumbnail_url TEXT,
      search_text TEXT NOT NULL,
      seq INTEGER NOT NULL DEFAULT 0
    )
  `,
  `
    CREATE TABLE product_units (
      id TEXT PRIMARY KEY,
      product_id TEXT NOT NULL,
      name TEXT NOT NULL,
      conversion_to_base_milli INTEGER NOT NULL CHECK (conversion_to_base_milli > 0),
      is_base INTEGER NOT NULL
    )
  `,
  `CREATE INDEX product_units_product_idx ON product_units (product_id)`,
  `
    CREATE TABLE product_barcodes (
      barcode TEXT PRIMARY KEY,
      product_id TEXT NOT NULL,
      product_unit_id TEXT,
      barcode_type TEXT
    ) WITHOUT ROWID
  `,
  `CREATE INDEX product_barcodes_product_idx ON product_barcodes (product_id)`,
  `
    CREATE VIRTUAL TABLE products_fts USING fts5(
      search_text,
      content='products',
      content_rowid='n',
      tokenize='unicode61',
      prefix='2 3'
    )
  `,
  `
    CREATE TRIGGER products_fts_ai AFTER INSERT ON products BEGIN
      INSERT INTO products_fts (rowid, search_text) VALUES (new.n, new.search_text);
    END
  `,
  `
    CREATE TRIGGER products_fts_ad AFTER DELETE ON products BEGIN
      INSERT INTO products_fts (products_fts, rowid, search_text) VALUES ('delete', old.n, old.search_text);
    END
  `,
  `
    CREATE TRIGGER products_fts_au AFTER UPDATE OF search_text ON products BEGIN
      INSERT INTO products_fts (products_fts, rowid, search_text) VALUES ('delete', old.n, old.search_text);
      INSERT INTO products_fts (rowid, search_text) VALUES (new.n, new.search_text);
    END
  `,
  `
    CREATE TABLE store_products (
      n INTEGER PRIMARY KEY,
      id TEXT NOT NULL UNIQUE,
      product_id TEXT,
      display_name TEXT NOT NULL,
      selling_price INTEGER NOT NULL DEFAULT 0 CHECK (selling_price >= 0),
      minimum_stock_milli INTEGER NOT NULL DEFAULT 0,
      track_inventory INTEGER NOT NULL DEFAULT 1,
      allow_negative_stock INTEGER NOT NULL DEFAULT 0,
      is_active INTEGER NOT NULL DEFAULT 1,
      search_text TEXT NOT NULL,
      version INTEGER NOT NULL DEFAULT 0,
      sync_seq INTEGER NOT NULL DEFAULT 0,
      local_only INTEGER NOT NULL DEFAULT 0
    )
  `,
  `CREATE INDEX store_products_product_idx ON store_products (product_id)`,
  `
    CREATE TABLE store_product_units (
      store_product_id TEXT NOT NULL,
      id TEXT NOT NULL,
      name TEXT NOT NULL,
      conversion_to_base_milli INTEGER NOT NULL CHECK (conversion_to_base_milli > 0),
      is_base INTEGER NOT NULL DEFAULT 0,
      price INTEGER NOT NULL DEFAULT 0 CHECK (price >= 0),
      sort_order INTEGER NOT NULL DEFAULT 0,
      PRIMARY KEY (store_product_id, id)
    ) WITHOUT ROWID
  `,
  `
    CREATE TABLE store_product_barcodes (
      barcode TEXT NOT NULL,
      store_product_id TEXT NOT NULL,
      product_unit_id TEXT,
      is_primary INTEGER NOT NULL DEFAULT 0,
      source TEXT NOT NULL DEFAULT 'GLOBAL' CHECK (source IN ('GLOBAL', 'STORE')),
      PRIMARY KEY (barcode, store_product_id)
    ) WITHOUT ROWID
  `,
  `CREATE INDEX store_product_barcodes_product_idx ON store_product_barcodes (store_product_id)`,
  `
    CREATE TABLE store_product_group_prices (
      store_product_id TEXT NOT NULL,
      price_group_id TEXT NOT NULL,
      product_unit_id TEXT NOT NULL,
      price INTEGER NOT NULL CHECK (price >= 0),
      PRIMARY KEY (store_product_id, price_group_id, product_unit_id)
    ) WITHOUT ROWID
  `,
  `
    CREATE VIRTUAL TABLE store_products_fts USING fts5(
      search_text,
      content='store_products',
      content_rowid='n',
      tokenize='unicode61',
      prefix='2 3'
    )
  `,
  `
    CREATE TRIGGER store_products_fts_ai AFTER INSERT ON store_products BEGIN
      INSERT INTO store_products_fts (rowid, search_text) VALUES (new.n, new.search_text);
    END
  `,
  `
    CREATE TRIGGER store_products_fts_ad AFTER DELETE ON store_products BEGIN
      INSERT INTO store_products_fts (store_products_fts, rowid, search_text) VALUES ('delete', old.n, old.search_text);
    END
  `,
  `
    CREATE TRIGGER store_products_fts_au AFTER UPDATE OF search_text ON store_products BEGIN
      INSERT INTO store_products_fts (store_products_fts, rowid, search_text) VALUES ('delete', old.n, old.search_text);
      INSERT INTO store_products_fts (rowid, search_text) VALUES (new.n, new.search_text);
    END
  `,
  `
    CREATE TABLE sales_orders (
      id TEXT PRIMARY KEY,
      order_no TEXT NOT NULL UNIQUE,
      branch_id TEXT NOT NULL,
      cash_session_id TEXT,
      customer_id TEXT,
      customer_name TEXT,
      cashier_member_id TEXT NOT NULL,
      cashier_name TEXT,
      channel TEXT NOT NULL DEFAULT 'POS',
      status TEXT NOT NULL DEFAULT 'COMPLETED' CHECK (status IN ('COMPLETED', 'CANCELLED')),
      subtotal INTEGER NOT NULL DEFAULT 0 CHECK (subtotal >= 0),
      discount_total INTEGER NOT NULL DEFAULT 0 CHECK (discount_total >= 0),
      tax_total INTEGER NOT NULL DEFAULT 0 CHECK (tax_total >= 0),
      total INTEGER NOT NULL CHECK (total >= 0),
      paid_total INTEGER NOT NULL DEFAULT 0 CHECK (paid_total >= 0),
      change_amount INTEGER NOT NULL DEFAULT 0 CHECK (change_amount >= 0),
      redeem_points INTEGER NOT NULL DEFAULT 0,
      note TEXT,
      created_at TEXT NOT NULL,
      cancelled_at TEXT,
      event_id TEXT REFERENCES sync_outbox (event_id) DEFERRABLE INITIALLY DEFERRED,
      sync_seq INTEGER NOT NULL DEFAULT 0
    )
  `,
  `CREATE INDEX sales_orders_created_idx ON sales_orders (created_at)`,
  `CREATE INDEX sales_orders_session_idx ON sales_orders (cash_session_id)`,
  `
    CREATE TABLE sales_order_items (
      id TEXT PRIMARY KEY,
      order_id TEXT NOT NULL REFERENCES sales_orders (id) ON DELETE CASCADE,
      line_no INTEGER NOT NULL,
      store_product_id TEXT NOT NULL,
      product_id TEXT,
      product_unit_id TEXT,
      product_name TEXT NOT NULL,
      barcode TEXT,
      unit_name TEXT,
      conversion_milli INTEGER NOT NULL DEFAULT 1000 CHECK (conversion_milli > 0),
      quantity_milli INTEGER NOT NULL CHECK (quantity_milli > 0),
      base_quantity_milli INTEGER NOT NULL CHECK (base_quantity_milli > 0),
      unit_price INTEGER NOT NULL CHECK (unit_price >= 0),
      discount INTEGER NOT NULL DEFAULT 0 CHECK (discount >= 0),
      line_total INTEGER NOT NULL CHECK (line_total >= 0),
      UNIQUE (order_id, line_no)
    )
  `,
  `CREATE INDEX sales_order_items_product_idx ON sales_order_items (store_product_id)`,
  `
    CREATE TABLE payments (
      id TEXT PRIMARY KEY,
      order_id TEXT NOT NULL REFERENCES sales_orders (id) ON DELETE CASCADE,
      method TEXT NOT NULL,
      amount INTEGER NOT NULL CHECK (amount >= 0),
      reference TEXT,
      created_at TEXT NOT NULL
    )
  `,
  `CREATE INDEX payments_order_idx ON payments (order_id)`,
  `
    CREATE TABLE purchase_receipts (
      id TEXT PRIMARY KEY,
      receipt_no TEXT NOT NULL UNIQUE,
      branch_id TEXT NOT NULL,
      supplier_id TEXT,
      supplier_name TEXT,
      note TEXT,
      status TEXT NOT NULL DEFAULT 'RECEIVED' CHECK (status IN ('RECEIVED', 'VOIDED')),
      total INTEGER NOT NULL DEFAULT 0 CHECK (total >= 0),
      created_at TEXT NOT NULL,
      event_id TEXT REFERENCES sync_outbox (event_id) DEFERRABLE INITIALLY DEFERRED,
      sync_seq INTEGER NOT NULL DEFAULT 0
    )
  `,
  `
    CREATE TABLE purchase_receipt_items (
      id TEXT PRIMARY KEY,
      receipt_id TEXT NOT NULL REFERENCES purchase_receipts (id) ON DELETE CASCADE,
      store_product_id TEXT NOT NULL,
      product_unit_id TEXT,
      unit_quantity_milli INTEGER NOT NULL CHECK (unit_quantity_milli > 0),
      unit_cost INTEGER NOT NULL DEFAULT 0 CHECK (unit_cost >= 0),
      discount INTEGER NOT NULL DEFAULT 0 CHECK (discount >= 0),
      lot_number TEXT,
      expiry_date TEXT
    )
  `,
  `
    CREATE TABLE audit_local (
      id INTEGER PRIMARY KEY AUTOINCREMENT,
      at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
      member_id TEXT,
      action TEXT NOT NULL,
      entity_type TEXT,
      entity_id TEXT,
      detail TEXT CHECK (detail IS NULL OR json_valid(detail))
    )
  `,
].map((sql) => sql.trim());
