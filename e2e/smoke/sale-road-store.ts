// The demo store and a network receipt printer for the real till's main road, on free loopback
// ports; prints what the run needs, and notes what they received in a file the run reads.
//   (bundled) node sale-road-store.mjs <report file>
// The report is a line of JSON for each print job ({job, size, lastByteAt}, the first two with their
// bytes) and for each event pushed ({pushed: {event_type, device_seq, items}}), appended as they come: a
// day of sales costs the store and the run the same at its end as at its start.
import { appendFileSync, writeFileSync } from "node:fs";
import { TestPrinter } from "../browser/receipt-printer";
import { startTillStore } from "./till-store";

const report = process.argv[2]!;
// A day of sales in the bench outlasts the default lifetime.
const { server, announce } = await startTillStore({ lifetimeMs: 24 * 3_600_000 });
const printer = await TestPrinter.start();
const keptJobs = 2;
let jobsNoted = 0;
let pushedNoted = 0;
writeFileSync(report, "");
const note = () => {
  const lines: string[] = [];
  for (; jobsNoted < printer.jobs.length; jobsNoted++) {
    const job = printer.jobs[jobsNoted]!;
    lines.push(
      JSON.stringify({
        job: jobsNoted,
        size: job.length,
        lastByteAt: printer.lastByteAt[jobsNoted],
        ...(jobsNoted < keptJobs ? { bytes: Buffer.from(job).toString("base64") } : {}),
      }),
    );
    // Noted: the bytes of a bench's thousands of receipts need not stay.
    if (jobsNoted >= keptJobs) printer.jobs[jobsNoted] = new Uint8Array(0);
  }
  if (server.store.pushed.size > pushedNoted) {
    let i = 0;
    for (const { event } of server.store.pushed.values()) {
      if (i++ < pushedNoted) continue;
      // A sale's lines as the store got them: [store product, unit, quantity].
      const items = (event.payload as { items?: { store_product_id: string; product_unit_id: string; quantity: string }[] }).items;
      lines.push(
        JSON.stringify({
          pushed: {
            event_type: event.event_type,
            device_seq: event.device_seq,
            ...(items ? { items: items.map((i) => [i.store_product_id, i.product_unit_id, i.quantity]) } : {}),
          },
        }),
      );
    }
    pushedNoted = server.store.pushed.size;
  }
  // Nothing here reads the server's journal of requests, which would otherwise keep every body.
  server.journal.length = 0;
  // One write of whole lines, which the run reads up to its last newline.
  if (lines.length > 0) appendFileSync(report, lines.join("\n") + "\n");
};
setInterval(note, 25);
announce({ printer: printer.target });
