// The browser's own idea of the network, set for each test's page. Chromium takes
// it from the machine's links and routes: on a machine without a default route
// it calls itself offline, and the till then refuses sign-in, though every store
// the tests use answers on 127.0.0.1. Tests tell it instead, through the engine's
// network emulation: an emulated throughput is what holds the online flag (without
// one the emulation falls back to the machine's). A gigabyte a second slows no
// test; far higher ones overflow the throttle, which then stalls every request.
import type { CDPSession, Page } from "@playwright/test";

const unthrottled = 1e9;
const sessions = new WeakMap<Page, CDPSession>();

/** Sets the page's online flag (and its online and offline events), whatever the machine's routes. */
export async function setNetwork(page: Page, online: boolean): Promise<void> {
  let session = sessions.get(page);
  if (!session) {
    session = await page.context().newCDPSession(page);
    sessions.set(page, session);
  }
  await session.send("Network.emulateNetworkConditions", {
    offline: !online,
    latency: 0,
    downloadThroughput: unthrottled,
    uploadThroughput: unthrottled,
  });
}
