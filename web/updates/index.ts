export { AppSettings } from "./AppSettings";
export {
  autostartGet,
  autostartSet,
  diagnosticsExport,
  updateCheck,
  UpdateCommandError,
  updateErrorCode,
  updateInstall,
} from "./client";
export type { DiagnosticsExport, UpdateInfo, UpdateProgress } from "./client";
export {
  attentionLimit,
  buildDiagnosticsSummary,
  exportDiagnostics,
  isSummaryStateKey,
  pageSummaryDeps,
  summaryText,
  syncReviewSources,
} from "./diagnostics";
export type { DiagnosticsSummary, SummaryDeps, SummarySources } from "./diagnostics";
export { DiagnosticsExportButton } from "./DiagnosticsExportButton";
export type { DiagnosticsExportButtonProps } from "./DiagnosticsExportButton";
export {
  installBlockers,
  installUpdate,
  readInstallFacts,
  saleIsOpen,
  shouldOfferUpdate,
  useInstallBlockers,
  useInstallFacts,
} from "./install";
export type { InstallBlocker, InstallFacts, OfferFacts } from "./install";
export { createUpdateStore, useUpdateStore } from "./store";
export type { InstallProgress, UpdateState, UpdateStatus, UpdateStore } from "./store";
export { UpdateAskDialog } from "./UpdateAskDialog";
export { UpdateBanner } from "./UpdateBanner";
export { checkEveryMs, firstCheckMs, UpdateChecker } from "./UpdateChecker";
export { UpdateProgressScreen } from "./UpdateProgressScreen";
export { UpdateRequiredDialog } from "./UpdateRequiredDialog";
export type { UpdateRequiredDialogProps } from "./UpdateRequiredDialog";
