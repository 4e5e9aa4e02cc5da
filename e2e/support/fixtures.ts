// Playwright fixtures: each test's page gets the bridge object backed by its
// own headless host, as the native shell would provide it.
import { test as base } from "@playwright/test";
import { startPrivateKeyring } from "../../fixtures/store-server/keyring";
import type { HostBridge } from "../../web/shell/bridge";
import { HeadlessHost, hostCarrier, pageMessage } from "./headless";
import { defineHostBridge } from "./hostBridge";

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
