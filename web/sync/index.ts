export { newId } from "./ids";
export {
  applyPushResults,
  buildOutboxEvent,
  markSending,
  mergeStockDeltas,
  notifyOutboxWritten,
  onOutboxWritten,
  readPushBatch,
} from "./outbox";
export type { OutboxEvent, OutboxEventInput, PushReply, PushResult, StockDelta } from "./outbox";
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
export { ApiClient, api, clockSkewSampler, reachability, secrets } from "./api";
export type { DeviceState, PairingRecord, RequestOptions, SecretStatus, Secrets } from "./api";
export { ApiError, ClientError, NetworkError, VaultError, fallbackErrorKey, retryAfterSeconds } from "./apiErrors";
export type { NetworkReason } from "./apiErrors";
export { ClockSkewSampler, Reachability } from "./apiState";
export { httpTransport, TransportError } from "./transport";
export type { HttpRequestRecord, StreamReply } from "./transport";
export { pushFailureStep, pushLoop, retryDelay } from "./push";
export type { PushFailureStep, PushLoop, PushReport } from "./push";
export type { ChangeRecord } from "./pushChanges";
