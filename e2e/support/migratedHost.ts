// For Node integration tests: one real headless host per test file, behind
// the page's bridge, with its database brought up to the latest schema.
import { afterAll, beforeAll } from "vitest";
import { dbClient, migrations, runMigrations } from "../../web/data";
import { HeadlessHost, installNodeBridge } from "./headless";

export function withMigratedHost(): { readonly host: HeadlessHost } {
  const state = {} as { host: HeadlessHost };
  let remove = () => {};
  beforeAll(async () => {
    state.host = HeadlessHost.start();
    remove = installNodeBridge(state.host);
    await runMigrations(dbClient, migrations);
  });
  afterAll(async () => {
    remove();
    await state.host.stop();
  });
  return state;
}
