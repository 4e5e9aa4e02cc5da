// The demo store for the two-screen run of the real till; prints what the run needs.
//   (bundled) node display-store.mjs
import { startTillStore } from "./till-store";

const { announce } = await startTillStore();
announce();
