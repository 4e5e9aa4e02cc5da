// The demo store and a network receipt printer for the real till's main road, on free loopback
// ports; prints what the run needs, and keeps what they received in a JSON file the run reads.
//   (bundled) node sale-road-store.mjs <report file>
import { renameSync, writeFileSync } from "node:fs";
import { TestPrinter } from "../browser/receipt-printer";
import { startTillStore } from "./till-store";

const report = process.argv[2]!;
const { server, announce } = await startTillStore();
const printer = await TestPrinter.start();
// Written beside and moved in place, so the run never reads half a file.
const write = () => {
  writeFileSync(
    `${report}.next`,
    JSON.stringify({
      // The first jobs whole; of the rest (a benchmark's), their sizes and when their last byte came.
      jobs: printer.jobs.slice(0, 2).map((job) => Buffer.from(job).toString("base64")),
      sizes: printer.jobs.map((job) => job.length),
      lastByteAt: printer.lastByteAt,
      pushed: [...server.store.pushed.values()].map(({ event }) => {
        const e = event as { event_type?: unknown; device_seq?: unknown };
        return { event_type: e.event_type, device_seq: e.device_seq };
      }),
    }),
  );
  renameSync(`${report}.next`, report);
};
write();
setInterval(write, 25);
announce({ printer: printer.target });
