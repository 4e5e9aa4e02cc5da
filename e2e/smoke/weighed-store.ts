// The demo store for a real till's run, with nothing else beside it: the one line the run reads.
//   (bundled) node weighed-store.mjs
import { startTillStore } from "./till-store";

const { announce } = await startTillStore();
announce();
