// The demo store on a free loopback port with the till's device already known, for the runs of
// the real till: `announce` prints the one line the run reads; SIGTERM or SIGINT closes it.
import { demo, demoStore } from "../../fixtures/store-server/demo";
import { StoreServer } from "../../fixtures/store-server/server";

export async function startTillStore({ lifetimeMs = 900_000 } = {}) {
  const server = await StoreServer.start({ store: demoStore(), lifetimeMs });
  const device = server.store.addDevice(demo.deviceCode);
  const stop = () => void server.close().then(() => process.exit(0));
  process.on("SIGTERM", stop);
  process.on("SIGINT", stop);
  const announce = (more: Record<string, unknown> = {}) =>
    console.log(
      JSON.stringify({
        origin: server.origin,
        ...more,
        device: { id: device.id, key: device.key, token: device.token, code: device.code, name: device.name },
        branch: { id: device.branch.id, code: device.branch.code, name: device.branch.name },
        slug: server.store.slug,
        cashier: demo.staff[1],
      }),
    );
  return { server, announce };
}
