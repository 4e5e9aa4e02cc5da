import { dbClient, dbInfo, migrateOnce, type Db, type DbInfo, type MigrationResult } from "../data";
import { api, clockSkewSampler, reachability, secrets } from "../sync";
import {
  checkProductCount,
  DEFAULT_PRODUCT_COUNT,
  runSearchBenchmark,
  type BenchmarkOptions,
  type BenchmarkReport,
} from "./benchmark";
import { enqueueProbe, migrateProbe, type EnqueueProbeOptions, type EnqueueProbeResult } from "./probes";

/** What a developer drives from the web view's console as `window.__spike`. */
export interface Spike {
  run(count?: number, options?: BenchmarkOptions): Promise<BenchmarkReport>;
  info(): Promise<DbInfo>;
  migrateProbe(): Promise<MigrationResult>;
  enqueueProbe(options?: EnqueueProbeOptions): Promise<EnqueueProbeResult>;
  net: {
    api: typeof api;
    secrets: typeof secrets;
    reachability: typeof reachability;
    clockSkewSampler: typeof clockSkewSampler;
  };
}

declare global {
  interface Window {
    __spike?: Spike;
  }
}

export function createSpike(db: Db = dbClient): Spike {
  return {
    // The page sits outside the start-up gate, so it brings the schema up itself.
    run: async (count = DEFAULT_PRODUCT_COUNT, options) => {
      checkProductCount(count);
      await migrateOnce();
      return runSearchBenchmark(db, count, options);
    },
    info: dbInfo,
    migrateProbe: () => migrateProbe(db),
    enqueueProbe: (options) => enqueueProbe(db, options),
    net: { api, secrets, reachability, clockSkewSampler },
  };
}
