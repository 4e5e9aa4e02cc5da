export { newId } from "./ids";
export { moneyText, quantityText } from "./payloadText";
export { buildOutboxEvent, mergeStockDeltas, notifyOutboxWritten, onOutboxWritten } from "./outbox";
export type { OutboxEvent, OutboxEventInput, StockDelta } from "./outbox";
export {
  countUnacknowledged,
  countUnsynced,
  raiseNextDeviceSeqStatement,
  readAllSyncState,
  readNextDeviceSeq,
  readSyncState,
  syncKeys,
  syncStateStatement,
} from "./syncState";
export type { SyncKey } from "./syncState";
