// The pull folds the search indexes' small pieces in steps of its own, never inside a page's commit,
// and leaves them few when it rests; searches still find what the pages wrote. A download of the whole
// store leaves the folding to the engine, as the first download does.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { fillStore } from "../../fixtures/store-server/storeData";
import { startPairedTill, tillApi, tillPullLoop, type PairedTill } from "../../fixtures/store-server/till";
import { dbClient, searchCatalogProducts, searchStoreProducts, type Db } from "../data";
import type { ApiClient } from "./api";
import { runFirstDownload } from "./firstDownload";
import { syncKeys, syncStateStatement } from "./syncState";

let till: PairedTill;
let api: ApiClient;

beforeAll(async () => {
  till = await startPairedTill();
  fillStore(till.server.store, { catalog: 50, storeProducts: 3_000, customers: 3 });
  api = tillApi();
  await runFirstDownload(dbClient, api);
  await dbClient.transaction([syncStateStatement("device_id", till.device.id)]);
}, 60_000);

afterAll(async () => {
  await till?.stop();
});

interface Level {
  merging: number;
  segments: number[];
}

/** The index's pieces by level, read from its structure record (the engine's own layout of varints). */
async function structure(index: string): Promise<Level[]> {
  const rows = await dbClient.query<{ h: string }>(`SELECT hex(block) AS h FROM ${index}_data WHERE id = 10`);
  const bytes = Buffer.from(rows[0]!.h, "hex");
  let i = 4;
  const v2 = bytes.readUInt32BE(4) === 0xff000001;
  if (v2) i += 4;
  const varint = (): number => {
    let n = 0;
    for (let k = 0; k < 9; k++) {
      const b = bytes[i++]!;
      n = n * 128 + (b & 0x7f);
      if (b < 0x80) break;
    }
    return n;
  };
  const levels = varint();
  varint(); // segments in all
  varint(); // leaf pages ever written
  return Array.from({ length: levels }, () => {
    const merging = varint();
    const count = varint();
    const segments = Array.from({ length: count }, () => {
      const id = varint();
      varint();
      varint();
      if (v2) for (let k = 0; k < 5; k++) varint();
      return id;
    });
    return { merging, segments };
  });
}

const engineFolding = async () =>
  Promise.all(
    ["store_products_fts", "products_fts"].map(async (index) => {
      const rows = await dbClient.query<{ v: number }>(`SELECT v FROM ${index}_config WHERE k = 'automerge'`);
      return rows[0]?.v ?? "default";
    }),
  );

const renamed = (k: number) => `Kiwi đổi ${k} tên${k}x`;

describe("the pull and the search indexes", () => {
  it("folds no index inside a page's commit, leaves few pieces when it rests, and search finds the new names", async () => {
    const pages: { before: Level[]; after: Level[] }[] = [];
    // Each page's transaction, with the store index's pieces just before and after it.
    const watched: Db = {
      query: (sql, params) => dbClient.query(sql, params),
      transaction: async (statements) => {
        const page = statements.some((s) => s.sql.includes("INTO sync_inbox"));
        const before = page ? await structure("store_products_fts") : [];
        const results = await dbClient.transaction(statements);
        if (page) pages.push({ before, after: await structure("store_products_fts") });
        return results;
      },
    };
    const count = 2_800;
    for (let k = 0; k < count; k++) {
      till.server.store.addFeedEvent({
        event_id: `fold-${k}`,
        event_type: "SYNC",
        status: "APPLIED",
        changes: [
          {
            table: "store_products",
            key: { id: `sp${String(k).padStart(6, "0")}` },
            data: { display_name: renamed(k), selling_price: "13000" },
            seq: till.server.store.headSequence + 1,
          },
        ],
        payload: {},
        device_id: "dev-other",
      });
    }
    const loop = tillPullLoop(api, { db: watched });
    expect(await loop.run()).toMatchObject({ outcome: "done", events: count });
    loop.stop();

    // Each commit only added its own new piece: the levels above stayed as they were.
    expect(pages.length).toBe(count / 200);
    for (const { before, after } of pages) {
      expect(after[0]!.segments.length).toBe(before[0]!.segments.length + 1);
      // And the steps between pages keep the lowest level from piling up.
      expect(before[0]!.segments.length).toBeLessThan(4);
      expect(after.slice(1)).toEqual(before.slice(1));
    }
    // The engine's own folding stays off, in each index's own settings.
    for (const index of ["store_products_fts", "products_fts"]) {
      expect(await dbClient.query(`SELECT v FROM ${index}_config WHERE k = 'automerge'`)).toEqual([{ v: 0 }]);
    }
    // At rest no level holds as many pieces as a folding step would take together.
    for (const index of ["store_products_fts", "products_fts"]) {
      for (const level of await structure(index)) {
        expect(level.segments.length).toBeLessThan(4);
        expect(level.merging).toBe(0);
      }
    }

    const table: [string, string[]][] = [
      ["kiwi tên7x", ["sp000007"]],
      ["tên2799x", ["sp002799"]],
      // The old name is gone from the index, and a product the pages left alone keeps its own.
      ["hang 7 loai 0", []],
      ["hang 2900 loai", ["sp002900"]],
    ];
    for (const [text, ids] of table) {
      expect((await searchStoreProducts(dbClient, text)).map((p) => p.id).sort(), text).toEqual(ids);
    }
    expect((await searchCatalogProducts(dbClient, "san pham 7 hop")).length).toBeGreaterThan(0);
  }, 120_000);

  it("hands the folding back to the engine while the store's tables are loaded again", async () => {
    expect(await engineFolding()).toEqual([0, 0]);
    await dbClient.transaction([syncStateStatement(syncKeys.needsRebootstrap, "1")]);
    let during: unknown[] = [];
    const loop = tillPullLoop(api, {
      rebootstrap: async () => {
        during = await engineFolding();
      },
    });
    expect(await loop.run()).toMatchObject({ outcome: "rebootstrapped" });
    loop.stop();
    expect(during).toEqual([4, 4]);
    expect(await engineFolding()).toEqual([0, 0]);
  });
});
