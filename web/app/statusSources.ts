import { dbClient, type Db } from "../data";
import { api, clockSkewSampler, countUnacknowledged, onOutboxWritten, reachability } from "../sync";
import type { ApiClient, ClockSkewSampler, Reachability } from "../sync";
import { useStatusStore } from "./statusStore";

export interface StatusSources {
  api: Pick<ApiClient, "onDeviceState" | "deviceState">;
  reachability: Pick<Reachability, "subscribe" | "online">;
  clockSkewSampler: Pick<ClockSkewSampler, "subscribe" | "skewMs">;
  onOutboxWritten: (listener: () => void) => () => void;
  db: Db;
}

const pageSources: StatusSources = { api, reachability, clockSkewSampler, onOutboxWritten, db: dbClient };

/** Keeps the status store in step with what the page learns; returns the function that stops. */
export function connectStatusSources(sources: StatusSources = pageSources): () => void {
  const { setStatus } = useStatusStore.getState();
  setStatus({
    online: sources.reachability.online,
    deviceState: sources.api.deviceState,
    clockSkewMs: sources.clockSkewSampler.skewMs,
  });
  // Counts can finish out of order; only the newest one may land.
  let counting = 0;
  const recount = () => {
    const mine = ++counting;
    countUnacknowledged(sources.db)
      .then((n) => mine === counting && setStatus({ pendingEvents: n }))
      .catch(() => undefined);
  };
  const stops = [
    sources.api.onDeviceState((deviceState) => setStatus({ deviceState })),
    sources.reachability.subscribe((online) => setStatus({ online })),
    sources.clockSkewSampler.subscribe((clockSkewMs) => setStatus({ clockSkewMs })),
    sources.onOutboxWritten(recount),
  ];
  return () => {
    counting += 1;
    for (const stop of stops) stop();
  };
}
