export { newId } from "./ids";
export {
  answerTooLarge,
  applyPushResults,
  buildOutboxEvent,
  countHeldEvents,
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
export type { ChangeRecord } from "./changes";
export { changeStatements, ChangeRecordError } from "./changes";
export type { ChangeStatements } from "./changes";
export { applyPullPage } from "./pullPage";
export type { AppliedPage, PullEffects, PullPage, PulledEvent } from "./pullPage";
export { pullLoop } from "./pull";
export type { PullLoop, PullLoopDeps, PullOutcome, PullReport, RestoreWatch } from "./pull";
export { applyServerEffects } from "./serverEffects";
export type { SessionOps, SyncSession } from "./serverEffects";
export { readSetAsideDropped, readSetAsideRecords } from "./setAside";
export type { SetAsideRecord } from "./setAside";
export { listSetAside } from "./setAsideList";
export type { SetAsideLine } from "./setAsideList";
export { readPullStuck } from "./pullStuck";
export type { PullStuck, PullStuckCode } from "./pullStuck";
export { downloadSnapshot, reloadCatalog, syncCatalog, DownloadDataError } from "./catalogSync";
export type { CatalogApi, CatalogSync } from "./catalogSync";
export {
  FirstDownloadError,
  isFirstDownloadDone,
  readDownloadState,
  rebootstrap,
  runFirstDownload,
  storeTables,
} from "./firstDownload";
export type { BootstrapProgress, DownloadProgress, DownloadState, FirstDownloadReason } from "./firstDownload";
export { FirstDownloadGate, FirstDownloadScreen } from "./FirstDownloadGate";
export type { FirstDownloadGateProps } from "./FirstDownloadGate";
export { TrustedClock, trustedClock } from "./clock";
export { heartbeatLoop, probeWaitMs, sendHeartbeat } from "./heartbeat";
export type {
  HeartbeatDeps,
  HeartbeatHardware,
  HeartbeatInfo,
  HeartbeatLoop,
  HeartbeatLoopOptions,
  HeartbeatPrinterCheck,
  HeartbeatPrinterConfig,
  HeartbeatResult,
} from "./heartbeat";
export { scheduler } from "./scheduler";
export type { Scheduler, SchedulerOptions, TimerFunctions } from "./scheduler";
export { socketDriver, socketLoop } from "./socket";
export type { SocketDriver, SocketEnd, SocketLoop, SocketLoopDeps, SocketMessage } from "./socket";
export { syncNow, syncNowRef } from "./syncNow";
export type { SyncNowHolder } from "./syncNow";
export { startSync } from "./provider";
export type { SyncEngineOptions, SyncProviderDeps, SyncStatusPatch } from "./provider";
export { SyncProvider } from "./SyncProvider";
export type { SyncProviderProps } from "./SyncProvider";
export {
  detectRestore,
  isRecovering,
  recoveryLimitMs,
  restoreInfoOf,
  restoreRecoveryState,
  restoreWatch,
} from "./restore";
export type { RestoreDetection, RestoreInfo, RestoreRecoveryState } from "./restore";
export {
  canHideEntry,
  eventsNeedingAttention,
  hideEntries,
  hideGroup,
  listEntries,
  outboxStats,
  outboxStatuses,
  refusalCode,
  referenceAndAmount,
  warningLevels,
  warningsOf,
} from "./review";
export type { AttentionEvent, OutboxStats, OutboxStatus, ReviewEntry, ServerWarning, WarningLevel } from "./review";
export { adviceLines } from "./advice";
export type { AdviceLine, AdviceTone, HeldBack } from "./advice";
export {
  parsePrintJobOrder,
  PrintJobError,
  printJobPoller,
  printJobReceipt,
  recentPrintJobs,
  runPrintJobs,
} from "./printJobs";
export type { PrintJobDeps, PrintJobPrinter, PrintJobReceipts, PrintJobRun, RecentPrintJob } from "./printJobs";
