// The demo store for the two-screen run of the real till, on a free loopback
// port, with the till's device already known; prints what the run needs.
//   (bundled) node display-store.mjs
import { demo, demoStore } from "../../fixtures/store-server/demo";
import { StoreServer } from "../../fixtures/store-server/server";

const server = await StoreServer.start({ store: demoStore(), lifetimeMs: 900_000 });
const device = server.store.addDevice(demo.deviceCode);
console.log(
  JSON.stringify({
    origin: server.origin,
    device: { id: device.id, key: device.key, token: device.token, code: device.code, name: device.name },
    branch: { id: device.branch.id, code: device.branch.code, name: device.branch.name },
    slug: server.store.slug,
    cashier: demo.staff[1],
  }),
);
const stop = () => void server.close().then(() => process.exit(0));
process.on("SIGTERM", stop);
process.on("SIGINT", stop);
