// Sends a test till's outbox to its paired fake store server.
import type { Db } from "../data";
import { ApiClient, ClockSkewSampler, httpTransport, pushLoop, Reachability, secrets } from "../sync";

/** Sends the outbox to the paired store server once; each event's type and outbox status, in order. */
export async function pushOutbox(db: Db): Promise<string[]> {
  const api = new ApiClient({
    transport: httpTransport,
    secrets,
    reachability: new Reachability(true),
    clockSkewSampler: new ClockSkewSampler(),
  });
  await pushLoop({ db, api, isOnline: () => true, setTimer: () => undefined, clearTimer: () => undefined }).run();
  const rows = await db.query<{ event_type: string; status: string }>(
    "SELECT event_type, status FROM sync_outbox ORDER BY device_seq",
  );
  return rows.map((r) => `${r.event_type} ${r.status}`);
}
