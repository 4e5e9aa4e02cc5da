// The sync page in Chromium behind the real host, and the provider's loops against the fake store server.
import type { Page } from "@playwright/test";
import type { HeadlessHost } from "../support/headless";
import { expect, pairedTill as test } from "../support/fixtures";
import { buildViteHarness, type ViteHarness } from "../support/viteHarness";

test.describe.configure({ timeout: 90_000 });

let harness: ViteHarness;
test.beforeAll(async () => {
  harness = await buildViteHarness("sync-harness", new URL("./sync-harness", import.meta.url));
});

type Sql = { sql: string; params?: (string | number | null)[] };
const exec = (host: HeadlessHost, ...statements: Sql[]) =>
  host.call("db_transaction", { statements: statements.map((s) => ({ sql: s.sql, params: s.params ?? [] })) });

const minutesAgo = (m: number) => new Date(Date.now() - m * 60_000).toISOString();

function outboxRow(
  seq: number,
  type: string,
  status: string,
  payload: unknown,
  extra: { error?: string; result?: unknown; serverSeq?: number; retries?: number } = {},
): Sql {
  return {
    sql:
      "INSERT INTO sync_outbox (event_id, device_seq, event_type, entity_type, entity_id, actor_member_id, branch_id, " +
      "occurred_at, payload, status, last_error, result, server_sequence, retry_count) VALUES (?, ?, ?, 'X', ?, 'm1', 'b1', ?, ?, ?, ?, ?, ?, ?)",
    params: [
      `ev-${seq}`,
      seq,
      type,
      `e-${seq}`,
      minutesAgo(90 - seq),
      JSON.stringify(payload),
      status,
      extra.error ?? null,
      extra.result === undefined ? null : JSON.stringify(extra.result),
      extra.serverSeq ?? null,
      extra.retries ?? 0,
    ],
  };
}

const seed: Sql[] = [
  {
    sql: "INSERT INTO sync_state (key, value) VALUES ('next_device_seq', '10'), ('tenant_cursor', '1234'), ('catalog_after', '88'), ('last_push_at', ?)",
    params: [minutesAgo(3)],
  },
  outboxRow(
    1,
    "SALE_CREATED",
    "ACKNOWLEDGED",
    { order: { order_no: "HD-Q01-261215-000001", total: "45000.00" } },
    { serverSeq: 11 },
  ),
  outboxRow(2, "CUSTOMER_CREATED", "ACKNOWLEDGED", { customer: { name: "Chị Hoa" } }, { serverSeq: 12 }),
  outboxRow(
    3,
    "SALE_CREATED",
    "NEEDS_REVIEW",
    { order: { order_no: "HD-Q01-261215-000003", total: "128000.00" } },
    {
      serverSeq: 13,
      result: {
        warnings: [
          { code: "NEGATIVE_STOCK", severity: "WARN", message: "stock below zero" },
          { code: "NEW_THING", severity: "critical", message: null },
          { code: "toString", severity: "WARN", message: null },
        ],
      },
    },
  ),
  outboxRow(
    4,
    "SALE_CREATED",
    "FAILED",
    { order: { order_no: "HD-Q01-261215-000004", total: "99000.00" } },
    { error: "INVALID_PAYLOAD" },
  ),
  outboxRow(5, "PRINT_JOB_ACKED", "FAILED", { print_job_id: "pj-9", status: "DONE" }, { error: "sync.event-invalid" }),
  outboxRow(
    6,
    "SALE_CREATED",
    "PENDING",
    { order: { order_no: "HD-Q01-261215-000006", total: "32000.00" } },
    { retries: 2 },
  ),
  outboxRow(7, "CASH_IN_RECORDED", "PENDING", { amount: "50000.00" }),
  {
    sql:
      "INSERT INTO print_jobs (id, device_id, type, payload, status, created_at, done_at, result) VALUES " +
      "('pj-1', 'dev-1', 'RECEIPT', '{\"order_no\":\"WEB-1001\"}', 'DONE', ?, ?, 'DONE'), " +
      "('pj-2', 'dev-1', 'RECEIPT', '{\"order_no\":\"WEB-1002\"}', 'FAILED', ?, ?, 'Máy in hết giấy.'), " +
      "('pj-3', 'dev-1', 'RECEIPT', '{\"order_no\":\"WEB-1003\"}', 'CANCELLED', ?, NULL, NULL), " +
      "('pj-4', 'dev-1', 'RECEIPT', '{}', 'PENDING', ?, NULL, NULL), " +
      "('pj-5', 'dev-other', 'RECEIPT', '{\"order_no\":\"ELSEWHERE\"}', 'DONE', ?, ?, 'DONE')",
    params: [
      minutesAgo(50),
      minutesAgo(49),
      minutesAgo(40),
      minutesAgo(39),
      minutesAgo(30),
      minutesAgo(5),
      minutesAgo(4),
      minutesAgo(3),
    ],
  },
  { sql: "INSERT INTO sync_state (key, value) VALUES ('device_id', 'dev-1')" },
  {
    sql: "INSERT INTO sync_state (key, value) VALUES ('skipped_changes', ?)",
    params: [
      JSON.stringify([
        {
          table: "store_products",
          serverSequence: 77,
          error: "NOT NULL constraint failed",
          source: "pull",
          at: minutesAgo(20),
        },
        {
          table: "store_products",
          serverSequence: 7,
          error: "CHECK constraint failed: selling_price >= 0",
          source: "push",
          at: minutesAgo(5),
        },
      ]),
    ],
  },
];

async function openPage(page: Page, lang: "vi" | "en") {
  await harness.route(page);
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(`/sync-harness/index.html?lang=${lang}`);
  await page.waitForFunction(() => "syncHarness" in window, undefined, { timeout: 15_000 });
}

const mount = (page: Page, withProvider: boolean) =>
  page.evaluate(
    (p) => (window as unknown as { syncHarness: { mount(p: boolean): void } }).syncHarness.mount(p),
    withProvider,
  );
const setOnline = (page: Page, on: boolean) =>
  page.evaluate(
    (o) => (window as unknown as { syncHarness: { setOnline(o: boolean): void } }).syncHarness.setOnline(o),
    on,
  );

const text = {
  vi: {
    title: "Đồng bộ dữ liệu",
    failedAdvice: "Có 2 giao dịch bị máy chủ từ chối",
    review: "Cần xem lại",
    refused: "Bị từ chối",
    hideAllSafe: "Ẩn tất cả mục được phép ẩn",
    printed: "Đã in",
  },
  en: {
    title: "Synchronisation",
    failedAdvice: "2 transactions were refused by the server",
    review: "Needs review",
    refused: "Refused",
    hideAllSafe: "Hide all that may be hidden",
    printed: "Printed",
  },
};

for (const lang of ["vi", "en"] as const) {
  test(`the sync page shows every status, the notes, the refusals and the print jobs (${lang})`, async ({
    page,
    host,
  }, testInfo) => {
    const words = text[lang];
    await openPage(page, lang);
    await exec(host, ...seed);
    await mount(page, false);
    await expect(page.getByRole("heading", { name: words.title, level: 1 })).toBeVisible();
    await expect(page.locator(".sync-advice")).toContainText(words.failedAdvice);
    const cards = page.locator(".sync-card");
    await expect(cards).toHaveCount(5);
    await expect(page.locator('.sync-card[data-status="PENDING"] .sync-card-count')).toHaveText("2");
    await expect(page.locator('.sync-card[data-status="SENDING"]')).toBeDisabled();
    await expect(page.locator(".sync-jobs li")).toHaveCount(4);
    await expect(page.locator(".sync-jobs")).not.toContainText("ELSEWHERE");
    await expect(page.locator(".sync-jobs")).toContainText("Máy in hết giấy.");
    await expect(page.locator(".sync-set-aside")).toContainText("store_products");
    // A push answer's refused record is listed beside the pull's, the newest first.
    await expect(page.locator(".sync-set-aside li")).toHaveCount(2);
    await expect(page.locator(".sync-set-aside li").first()).toContainText("#7");
    await expect(page.locator(".sync-set-aside li").first()).toContainText("CHECK constraint failed");
    await page.screenshot({ path: testInfo.outputPath(`sync-${lang}.png`), fullPage: true });

    await page.locator('.sync-card[data-status="NEEDS_REVIEW"]').click();
    await expect(page.locator(".sync-list h2")).toContainText(words.review);
    await expect(page.locator(".sync-entry")).toContainText("HD-Q01-261215-000003");
    // The amount as the screen's language writes it.
    await expect(page.locator(".sync-entry")).toContainText(lang === "vi" ? "128.000 ₫" : "128,000 ₫");
    // The unknown code has no text of its own: the raw code shows, at the level of its severity.
    await expect(page.locator(".sync-code")).toHaveText(["NEW_THING", "toString"]);
    await expect(page.locator(".sync-entry .sync-pill.tone-red")).toHaveCount(1);
    await page.screenshot({ path: testInfo.outputPath(`sync-review-${lang}.png`), fullPage: true });

    await page.locator('.sync-card[data-status="FAILED"]').click();
    await expect(page.locator(".sync-list h2")).toContainText(words.refused);
    await expect(page.locator(".sync-entry")).toHaveCount(2);
    await page.screenshot({ path: testInfo.outputPath(`sync-refused-${lang}.png`), fullPage: true });
    await page.getByRole("button", { name: words.hideAllSafe }).first().click();
    await page.locator("dialog").getByRole("button", { name: words.hideAllSafe }).click();
    // Only the print acknowledgement may be hidden; the refused sale stays.
    await expect(page.locator(".sync-entry")).toHaveCount(1);
    await expect(page.locator(".sync-entry")).toContainText("HD-Q01-261215-000004");
    await expect(page.locator('.sync-card[data-status="FAILED"] .sync-card-count')).toHaveText("1");
  });
}

// The till took every transaction through, but set one server record aside (its push answer and then the
// pull both brought it) and cannot pull past one change that is too large.
const heldBack: Sql[] = [
  {
    sql: "INSERT INTO sync_state (key, value) VALUES ('next_device_seq', '3'), ('tenant_cursor', '5000'), ('last_push_at', ?)",
    params: [minutesAgo(2)],
  },
  outboxRow(
    1,
    "SALE_CREATED",
    "ACKNOWLEDGED",
    { order: { order_no: "HD-Q01-261215-000001", total: "45000.00" } },
    { serverSeq: 5001 },
  ),
  {
    sql: "INSERT INTO sync_inbox (server_sequence, event_id, event_type, changes) VALUES (5001, 'ev-1', 'SALE_CREATED', ?)",
    params: [
      JSON.stringify([
        { table: "store_products", key: { id: "sp-mi" }, data: { selling_price: "-5000" }, seq: 99000 },
        { table: "stock_balances", key: { branch_id: "b1", store_product_id: "sp-mi" }, data: {}, seq: 99000 },
      ]),
    ],
  },
  {
    sql: "INSERT INTO sync_state (key, value) VALUES ('skipped_changes', ?), ('pull_stuck', ?)",
    params: [
      JSON.stringify([
        {
          table: "store_products",
          serverSequence: 99000,
          error: "CHECK constraint failed: selling_price >= 0",
          source: "push",
          at: minutesAgo(30),
        },
        {
          table: "store_products",
          serverSequence: 5001,
          error: "CHECK constraint failed: selling_price >= 0",
          source: "pull",
          at: minutesAgo(20),
        },
      ]),
      JSON.stringify({ code: "EVENT_TOO_LARGE", cursor: "5000", since: minutesAgo(10) }),
    ],
  },
];

const heldBackText = {
  vi: {
    allGood: "Mọi giao dịch đã được gửi lên máy chủ",
    setAside: "Có 1 mục dữ liệu từ máy chủ không ghi được vào máy",
    stuck: "sau vị trí 5000 trên máy chủ quá lớn",
  },
  en: {
    allGood: "Everything has been sent to the server",
    setAside: "could not write and left out: 1 (listed",
    stuck: "next change after position 5000 is too large",
  },
};

for (const lang of ["vi", "en"] as const) {
  for (const size of [
    { width: 1280, height: 800 },
    { width: 1024, height: 600 },
  ]) {
    test(`the sync page counts a record set aside once and tells that the pull cannot go on (${lang}, ${size.width}×${size.height})`, async ({
      page,
      host,
    }, testInfo) => {
      const words = heldBackText[lang];
      await openPage(page, lang);
      await page.setViewportSize(size);
      await exec(host, ...heldBack);
      await mount(page, false);
      const advice = page.locator(".sync-advice");
      await expect(advice).toContainText(words.setAside);
      await expect(advice).toContainText(words.stuck);
      await expect(advice).not.toContainText(words.allGood);
      await expect(page.locator(".sync-advice-line.tone-bad")).toHaveCount(1);
      // One line for the record, by the record's own number.
      const listed = page.locator(".sync-set-aside li");
      await expect(listed).toHaveCount(1);
      await expect(listed).toContainText("#99000");
      await expect(listed).not.toContainText("#5001");
      // The advice and Sync now are in the window, uncovered, without scrolling.
      for (const control of [advice, page.locator(".sync-actions .primary")]) {
        const box = (await control.boundingBox())!;
        expect(box.x).toBeGreaterThanOrEqual(0);
        expect(box.x + box.width).toBeLessThanOrEqual(size.width);
        expect(box.y + Math.min(box.height, 40)).toBeLessThanOrEqual(size.height);
      }
      const button = page.locator(".sync-actions .primary");
      const at = (await button.boundingBox())!;
      expect(
        await page.evaluate(
          ([x, y]) => document.elementFromPoint(x!, y!)?.closest(".sync-actions .primary") !== null,
          [at.x + at.width / 2, at.y + at.height / 2],
        ),
      ).toBe(true);
      await page.screenshot({ path: testInfo.outputPath(`sync-held-${lang}-${size.width}.png`) });
      await listed.scrollIntoViewIfNeeded();
      await page.screenshot({ path: testInfo.outputPath(`sync-held-list-${lang}-${size.width}.png`) });
    });
  }
}

// An import refused 57 prices: the list keeps the newest 50 and lets the older ones go.
const overflowing: Sql[] = [
  {
    sql: "INSERT INTO sync_state (key, value) VALUES ('skipped_changes', ?), ('skipped_changes_dropped', '7')",
    params: [
      JSON.stringify(
        Array.from({ length: 50 }, (_, i) => ({
          table: "store_products",
          serverSequence: 88_000 + i,
          error: "CHECK constraint failed: selling_price >= 0",
          source: "push",
          at: minutesAgo(60 - i),
          row: JSON.stringify(["store_products", ["id", `sp${String(i).padStart(6, "0")}`]]),
          seq: 88_000 + i,
        })),
      ),
    ],
  },
];

const overflowText = {
  vi: { more: "Có hơn 50 mục dữ liệu từ máy chủ không ghi được vào máy", exact: "Có 50 mục" },
  en: { more: "could not write and left out: more than 50 (the list", exact: "left out: 50 (" },
};

for (const lang of ["vi", "en"] as const) {
  for (const size of [
    { width: 1280, height: 800 },
    { width: 1024, height: 600 },
  ]) {
    test(`the sync page says when more records were set aside than its list keeps (${lang}, ${size.width}×${size.height})`, async ({
      page,
      host,
    }, testInfo) => {
      const words = overflowText[lang];
      await openPage(page, lang);
      await page.setViewportSize(size);
      await exec(host, ...overflowing);
      await mount(page, false);
      const line = page.locator(".sync-advice-line", { hasText: words.more });
      await expect(line).toBeVisible();
      await expect(page.locator(".sync-advice")).not.toContainText(words.exact);
      const box = (await line.boundingBox())!;
      expect(box.x).toBeGreaterThanOrEqual(0);
      expect(box.x + box.width).toBeLessThanOrEqual(size.width);
      expect(box.y + box.height).toBeLessThanOrEqual(size.height);
      await expect(page.locator(".sync-set-aside li")).toHaveCount(50);
      await expect(page.locator(".sync-set-aside li").first()).toContainText("#88049");
      await page.screenshot({ path: testInfo.outputPath(`sync-overflow-${lang}-${size.width}.png`) });
    });
  }
}

const mendedText = {
  vi: {
    two: "Có 2 mục dữ liệu từ máy chủ không ghi được vào máy",
    one: "Có 1 mục dữ liệu từ máy chủ không ghi được vào máy",
  },
  en: { two: "could not write and left out: 2 (listed", one: "could not write and left out: 1 (listed" },
};

for (const lang of ["vi", "en"] as const) {
  test(`the sync page drops a record set aside once the server's sound version of its row is written (${lang})`, async ({
    page,
    host,
    server,
    pair,
  }, testInfo) => {
    const words = mendedText[lang];
    const device = await pair();
    await openPage(page, lang);
    const entry = (id: string, seq: number, fields: string[]) => ({
      table: "store_products",
      serverSequence: seq,
      error: "CHECK constraint failed: selling_price >= 0",
      source: "push",
      at: minutesAgo(10),
      row: JSON.stringify(["store_products", ["id", id]]),
      seq,
      fields,
    });
    await exec(
      host,
      {
        sql:
          "INSERT INTO sync_state (key, value) VALUES ('next_device_seq', '1'), ('device_id', ?), ('tenant_cursor', ?), " +
          "('bootstrap_complete_at', ?), ('skipped_changes', ?)",
        params: [
          device.id,
          String(server.store.headSequence),
          minutesAgo(60),
          JSON.stringify([
            entry("sp-tui", 90, ["display_name", "selling_price"]),
            entry("sp-keo", 91, ["selling_price"]),
          ]),
        ],
      },
      {
        sql:
          "INSERT INTO store_products (id, display_name, selling_price, search_text, sync_seq) VALUES " +
          "('sp-tui', 'Túi nilon', 500, 'tui nilon', 10), ('sp-keo', 'Kẹo dừa Bến Tre', 25000, 'keo dua ben tre', 10)",
      },
    );
    await mount(page, false);
    await expect(page.locator(".sync-advice")).toContainText(words.two);
    await expect(page.locator(".sync-set-aside li")).toHaveCount(2);
    // The back office mended the bag's price; the sweets stay refused.
    server.store.addFeedEvent({
      event_id: "ev-price-mended",
      event_type: "STORE_PRODUCT_UPDATED",
      status: "APPLIED",
      device_id: "dev-web",
      payload: {},
      changes: [
        {
          table: "store_products",
          key: { id: "sp-tui" },
          data: { display_name: "Túi nilon", selling_price: "700" },
          seq: 95,
        },
      ],
    });
    await page.reload();
    await page.waitForFunction(() => "syncHarness" in window, undefined, { timeout: 15_000 });
    await mount(page, true);
    await expect(page.locator(".sync-advice")).toContainText(words.one, { timeout: 15_000 });
    await expect(page.locator(".sync-set-aside li")).toHaveCount(1);
    await expect(page.locator(".sync-set-aside li")).toContainText("#91");
    expect(
      await host.call("db_query", { sql: "SELECT selling_price FROM store_products WHERE id = 'sp-tui'", params: [] }),
    ).toEqual([{ selling_price: 700 }]);
    await page.screenshot({ path: testInfo.outputPath(`sync-mended-${lang}.png`) });
  });
}

test("the provider reconnects everything at once when the network comes back, and Sync now sends and fetches", async ({
  page,
  host,
  server,
  pair,
}) => {
  const device = await pair();
  await openPage(page, "en");
  await exec(
    host,
    {
      sql: "INSERT INTO sync_state (key, value) VALUES ('next_device_seq', '2'), ('device_id', ?), ('tenant_cursor', '0')",
      params: [device.id],
    },
    outboxRow(1, "CUSTOMER_CREATED", "PENDING", { customer: { name: "Anh Tú" } }),
  );
  await setOnline(page, false);
  await mount(page, true);
  await expect(page.locator(".sync-offline")).toBeVisible();
  server.journal.length = 0;
  await setOnline(page, true);
  await expect
    .poll(() => ["heartbeat", "push", "pull"].every((r) => server.journal.some((e) => e.route === r)), {
      timeout: 5_000,
    })
    .toBe(true);
  await expect.poll(() => server.joinedSockets, { timeout: 10_000 }).toBe(1);
  expect(server.requests("push")[0]!.body).toContain('"event_id":"ev-1"');
  // The server knows schema versions up to 23; the till's later local ones change nothing it reads.
  expect(JSON.parse(server.requests("heartbeat")[0]!.body)).toMatchObject({
    db_schema_version: 23,
    sync_protocol_version: 1,
  });
  await expect(page.locator(".sync-offline")).toBeHidden();

  server.journal.length = 0;
  await page.getByRole("button", { name: "Sync now" }).click();
  // Nothing is left to send, so Sync now shows as a pull and a heartbeat.
  await expect
    .poll(() => ["pull", "heartbeat"].every((r) => server.journal.some((e) => e.route === r)), { timeout: 5_000 })
    .toBe(true);
  await expect(page.getByRole("button", { name: "Sync now" })).toBeEnabled();
});

// The server has one sale whose answer is too large for the machine; the sales after it went through.
const pushHeld: Sql[] = [
  { sql: "INSERT INTO sync_state (key, value) VALUES ('next_device_seq', '4')" },
  outboxRow(
    1,
    "SALE_CREATED",
    "ACKNOWLEDGED",
    { order: { order_no: "HD-Q01-261215-000001", total: "45000.00" } },
    { serverSeq: 21 },
  ),
  outboxRow(
    2,
    "SALE_CREATED",
    "SENDING",
    { order: { order_no: "HD-Q01-261215-000002", total: "64000.00" } },
    { error: "HTTP_TOO_LARGE", retries: 3 },
  ),
  outboxRow(
    3,
    "SALE_CREATED",
    "ACKNOWLEDGED",
    { order: { order_no: "HD-Q01-261215-000003", total: "18000.00" } },
    { serverSeq: 23 },
  ),
];

const pushHeldText = {
  vi: {
    advice: "Có 1 giao dịch đã lên tới máy chủ, nhưng câu trả lời của máy chủ cho các giao dịch này quá lớn",
    sending: "Đang gửi 1 giao dịch",
    entry: "Máy chủ đã có giao dịch này, nhưng câu trả lời của máy chủ quá lớn",
  },
  en: {
    advice: "1 transactions have reached the server, but the server's answer to them is too large",
    sending: "1 transactions are being sent",
    entry: "The server has this transaction, but its answer is too large",
  },
};

for (const lang of ["vi", "en"] as const) {
  for (const size of [
    { width: 1280, height: 800 },
    { width: 1024, height: 600 },
  ]) {
    test(`the sync page tells which sale the server has but answered too largely, and what to do (${lang}, ${size.width}×${size.height})`, async ({
      page,
      host,
    }, testInfo) => {
      const words = pushHeldText[lang];
      await openPage(page, lang);
      await page.setViewportSize(size);
      await exec(host, ...pushHeld);
      await mount(page, false);
      const advice = page.locator(".sync-advice");
      await expect(advice).toContainText(words.advice);
      // It is not being sent, and nothing is left to send.
      await expect(advice).not.toContainText(words.sending);
      await expect(page.locator(".sync-advice-line")).toHaveCount(1);
      const box = (await advice.boundingBox())!;
      expect(box.x + box.width).toBeLessThanOrEqual(size.width);
      expect(box.y + Math.min(box.height, 40)).toBeLessThanOrEqual(size.height);
      await page.screenshot({ path: testInfo.outputPath(`sync-push-held-${lang}-${size.width}.png`) });

      const card = page.locator('.sync-card[data-status="SENDING"]');
      await card.click();
      const entry = page.locator(".sync-entry");
      await expect(entry).toHaveCount(1);
      await expect(entry).toContainText("HD-Q01-261215-000002");
      await expect(entry).toContainText(words.entry);
      await entry.scrollIntoViewIfNeeded();
      const at = (await entry.boundingBox())!;
      expect(at.x + at.width).toBeLessThanOrEqual(size.width);
      expect(at.y + at.height).toBeLessThanOrEqual(size.height);
      await page.screenshot({ path: testInfo.outputPath(`sync-push-held-list-${lang}-${size.width}.png`) });
    });
  }
}
