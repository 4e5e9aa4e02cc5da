// The demo store with a customer whose name holds half a surrogate pair ("\ud800" is valid JSON
// and the server sends it so), for the real till's first download.
//   (bundled) node surrogates-store.mjs
import { startTillStore } from "./till-store";

const { server, announce } = await startTillStore();
server.store.tables.customers ??= [];
server.store.tables.customers.push({ id: "c-lone", code: "KH-LONE", name: "Nguy\ud800n", phone: "0900111222" });
announce();
