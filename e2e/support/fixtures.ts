// Playwright fixtures: each test's page gets the bridge object backed by its
// own headless host, as the native shell would provide it.
import { test as base } from "@playwright/test";
import { demoStore } from "../../fixtures/store-server/demo";
import { startPrivateKeyring } from "../../fixtures/store-server/keyring";
import { StoreServer } from "../../fixtures/store-server/server";
import type { Device } from "../../fixtures/store-server/store";
import type { HostBridge } from "../../web/shell/bridge";
import { HeadlessHost, hostCarrier, pageMessage } from "./headless";
import { defineHostBridge } from "./hostBridge";
import { setNetwork } from "./network";

export { expect } from "@playwright/test";

const carrierBinding = "__qposCarrier";

export const test = base.extend<{ host: HeadlessHost; windowLabel: string; hostEnv: Record<string, string> }>({
  windowLabel: ["main", { option: true }],
  hostEnv: [{}, { option: true }],

  baseURL: async ({}, use) => {
    await use(process.env.QPOS_PAGE_URL);
  },

  host: async ({ hostEnv }, use) => {
    const host = HeadlessHost.start({ env: hostEnv });
    await use(host);
    await host.stop();
  },

  page: async ({ page, host, windowLabel }, use) => {
    // Channel lines and events go to the page one after another, each before
    // the reply that follows it on the host's output.
    let delivered = Promise.resolve();
    const stop = host.onLine((line) => {
      const msg = pageMessage(line, windowLabel);
      if (!msg) return;
      delivered = delivered
        .then(() =>
          // Handed over only: replies wait for this chain, and a page still
          // taking a message may be waiting for one of them.
          page.evaluate((m) => {
            (window as { __QUILLMERE_IPC__?: HostBridge }).__QUILLMERE_IPC__?.deliver(m);
          }, msg),
        )
        .catch(() => undefined);
    });
    await page.exposeFunction(
      carrierBinding,
      hostCarrier(host, windowLabel, () => delivered),
    );
    await page.addInitScript(
      `(${defineHostBridge.toString()})(window, ${JSON.stringify(windowLabel)}, (text) => window.${carrierBinding}(text));`,
    );
    // The tests' stores answer on loopback: online, whatever routes the machine has.
    await setNetwork(page, true);
    await use(page);
    stop();
  },
});

/** A till that has never been paired: a keyring of its own, whatever other suites left in the session's. */
export const freshTill = test.extend({
  hostEnv: async ({}, use) => {
    const keyring = await startPrivateKeyring();
    await use(keyring.env);
    await keyring.stop();
  },
});

/** Pairs the host with the store's new device as the pairing page leaves it: the device in the vault. */
export async function pairWith(host: HeadlessHost, server: StoreServer, deviceCode = "Q01"): Promise<Device> {
  const device = server.store.addDevice(deviceCode);
  await host.call("secret_store_pairing", {
    pairing: { origin: server.origin, deviceId: device.id, deviceKey: device.key, deviceToken: device.token },
  });
  return device;
}

/** Pairs as the pairing page leaves a till: the device in the vault and its keys in the register. */
export async function pairAndRegister(host: HeadlessHost, server: StoreServer, deviceCode?: string): Promise<Device> {
  const device = await pairWith(host, server, deviceCode);
  const keys: Record<string, string> = {
    device_id: device.id,
    device_code: device.code,
    device_name: device.name,
    branch_id: device.branch.id,
    branch_code: device.branch.code,
    branch_name: device.branch.name,
    store_slug: server.store.slug,
    paired_at: new Date().toISOString(),
  };
  await host.call("db_transaction", {
    statements: Object.entries(keys).map(([key, value]) => ({
      sql: "INSERT OR REPLACE INTO sync_state (key, value) VALUES (?1, ?2)",
      params: [key, value],
    })),
  });
  return device;
}

/**
 * A till on a keyring of its own beside a fake store server of its own (the demo store with `demoStore`);
 * `pair` pairs the one with the other.
 */
export const pairedTill = freshTill.extend<{
  demoStore: boolean;
  server: StoreServer;
  pair(deviceCode?: string): Promise<Device>;
}>({
  demoStore: [false, { option: true }],
  server: async ({ demoStore: demo }, use) => {
    const server = await StoreServer.start(demo ? { store: demoStore() } : {});
    await use(server);
    await server.close();
  },
  pair: async ({ host, server }, use) => {
    await use((deviceCode) => pairWith(host, server, deviceCode));
  },
});
