// Round trips through the real headless host: a primary-key lookup with
// db_query, and a 12-statement db_transaction shaped like a completed sale.
// Usage: node db_bench.mjs <pos-headless>
import { startHost } from '../support/host_lines.mjs';

const hostPath = process.argv[2];
const lookups = 10000;
const sales = 1000;
const products = 10000;

const { ok, stop } = startHost(hostPath);

const now = () => Number(process.hrtime.bigint()) / 1e6;
const at = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
const report = (what, times) => {
  const s = [...times].sort((a, b) => a - b);
  console.log(`${what}: median ${at(s, 0.5).toFixed(3)} ms, p99 ${at(s, 0.99).toFixed(3)} ms (${times.length} calls)`);
};

const schema = [
  'CREATE TABLE products(id INTEGER PRIMARY KEY, sku TEXT NOT NULL UNIQUE, name TEXT NOT NULL, price INTEGER NOT NULL)',
  'CREATE TABLE document_counters(kind TEXT NOT NULL, day TEXT NOT NULL, value INTEGER NOT NULL, PRIMARY KEY (kind, day))',
  'CREATE TABLE sales_orders(id TEXT PRIMARY KEY, number TEXT NOT NULL UNIQUE, total INTEGER NOT NULL, created_at TEXT NOT NULL)',
  'CREATE TABLE sales_order_items(id TEXT PRIMARY KEY, order_id TEXT NOT NULL REFERENCES sales_orders(id), product_id INTEGER NOT NULL REFERENCES products(id), quantity_milli INTEGER NOT NULL, amount INTEGER NOT NULL)',
  'CREATE TABLE payments(id TEXT PRIMARY KEY, order_id TEXT NOT NULL REFERENCES sales_orders(id), method TEXT NOT NULL, amount INTEGER NOT NULL)',
  'CREATE TABLE sync_outbox(event_id TEXT PRIMARY KEY, device_seq INTEGER NOT NULL UNIQUE, event_type TEXT NOT NULL, payload TEXT NOT NULL CHECK (json_valid(payload)), status TEXT NOT NULL)',
  'CREATE TABLE sync_pending_stock(event_id TEXT NOT NULL REFERENCES sync_outbox(event_id), product_id INTEGER NOT NULL, delta_milli INTEGER NOT NULL)',
  'CREATE TABLE sync_state(key TEXT PRIMARY KEY, value TEXT NOT NULL)',
].map((sql) => ({ sql }));

try {
  const status = await ok('startup_status', {});
  if (!status.ok) throw new Error(`database not open: ${status.code} ${status.message}`);
  await ok('db_transaction', { statements: schema });
  const rows = [];
  for (let i = 1; i <= products; i++)
    rows.push({ sql: 'INSERT INTO products(id, sku, name, price) VALUES (?, ?, ?, ?)', params: [i, `SKU${i}`, `Sản phẩm ${i}`, 1000 * (i % 97)] });
  await ok('db_transaction', { statements: rows });
  await ok('db_query', { sql: "INSERT INTO sync_state(key, value) VALUES ('device_seq', '0')", params: [] });

  const lookup = 'SELECT id, sku, name, price FROM products WHERE id = ?';
  for (let i = 0; i < 200; i++) await ok('db_query', { sql: lookup, params: [1 + (i % products)] });
  const lookupTimes = [];
  for (let i = 0; i < lookups; i++) {
    const id = 1 + Math.floor(Math.random() * products);
    const t = now();
    const found = await ok('db_query', { sql: lookup, params: [id] });
    lookupTimes.push(now() - t);
    if (found.length !== 1) throw new Error(`product ${id} not found`);
  }
  report('db_query primary-key lookup', lookupTimes);

  const sale = (n) => {
    const order = `order-${n}`;
    const event = `event-${n}`;
    const items = [1, 2, 3, 4].map((k) => ({ product: 1 + ((n * 7 + k) % products), amount: 15000 * k }));
    const total = items.reduce((s, it) => s + it.amount, 0);
    return [
      { sql: "INSERT INTO document_counters(kind, day, value) VALUES ('SALE', '261215', 1) ON CONFLICT(kind, day) DO UPDATE SET value = value + 1", params: [] },
      { sql: 'INSERT INTO sales_orders(id, number, total, created_at) VALUES (?, ?, ?, ?)', params: [order, `HD-T01-261215-${String(n).padStart(6, '0')}`, total, new Date().toISOString()] },
      ...items.map((it, k) => ({
        sql: 'INSERT INTO sales_order_items(id, order_id, product_id, quantity_milli, amount) VALUES (?, ?, ?, ?, ?)',
        params: [`${order}-${k}`, order, it.product, 1000, it.amount],
      })),
      { sql: 'INSERT INTO payments(id, order_id, method, amount) VALUES (?, ?, ?, ?)', params: [`${order}-cash`, order, 'CASH', total - 10000] },
      { sql: 'INSERT INTO payments(id, order_id, method, amount) VALUES (?, ?, ?, ?)', params: [`${order}-bank`, order, 'BANK_TRANSFER', 10000] },
      { sql: "UPDATE sync_state SET value = CAST(value AS INTEGER) + 1 WHERE key = 'device_seq'", params: [] },
      {
        sql: "INSERT INTO sync_outbox(event_id, device_seq, event_type, payload, status) VALUES (?, (SELECT CAST(value AS INTEGER) FROM sync_state WHERE key = 'device_seq'), 'SALE_COMPLETED', ?, 'PENDING')",
        params: [event, JSON.stringify({ order_id: order, total: `${total}.00`, items: items.map((it) => ({ product_id: String(it.product), quantity: '1' })) })],
      },
      { sql: 'INSERT INTO sync_pending_stock(event_id, product_id, delta_milli) VALUES (?, ?, ?)', params: [event, items[0].product, -1000] },
      { sql: 'INSERT INTO sync_pending_stock(event_id, product_id, delta_milli) VALUES (?, ?, ?)', params: [event, items[1].product, -1000] },
    ];
  };
  if (sale(0).length !== 12) throw new Error('a sale is 12 statements');
  for (let n = 1; n <= 20; n++) await ok('db_transaction', { statements: sale(n) });
  const saleTimes = [];
  for (let n = 21; n < 21 + sales; n++) {
    const t = now();
    await ok('db_transaction', { statements: sale(n) });
    saleTimes.push(now() - t);
  }
  report('db_transaction of a 12-statement sale', saleTimes);
} finally {
  await stop();
}
