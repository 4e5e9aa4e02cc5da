export { ApprovalDialog } from "./ApprovalDialog";
export type { ApprovalDialogProps } from "./ApprovalDialog";
export { defaultServerOrigin, storeAddressDomain } from "./buildSettings";
export { makeStaffClock, staffDeps, trustedStaffClock } from "./deps";
export type { StaffClock, StaffDeps } from "./deps";
export { DeviceCard } from "./DeviceCard";
export { pairingDraftKey, readPairingDraft, savePairingDraft } from "./draft";
export type { PairingDraft } from "./draft";
export { useIdleLock } from "./idleLock";
export { LoginScreen } from "./LoginScreen";
export type { LoginScreenProps } from "./LoginScreen";
export {
  checkOrigin,
  localWipeStatements,
  normaliseCode,
  normaliseSlug,
  pairDevice,
  PairingError,
  pairingErrorKey,
  readDeviceInfo,
} from "./pairing";
export type { DeviceInfo, PairingErrorCode, PairingInput, PairingResult } from "./pairing";
export { PairingGate } from "./PairingGate";
export { PairingPage } from "./PairingPage";
export type { PairingPageProps } from "./PairingPage";
export { PinCommandError, pinVerify } from "./pin";
export { SessionGuard } from "./SessionGuard";
export type { SessionGuardProps } from "./SessionGuard";
export { hasPermission, useSessionStore } from "./session";
export type { Session, SessionEndReason, SessionState } from "./session";
export {
  ApprovalError,
  approveAction,
  listApprovers,
  listMembers,
  LoginError,
  signInMember,
} from "./signIn";
export type { Approver, LoginErrorCode, MemberChoice, PinFailureRecord } from "./signIn";
export { connectStatusStore, statusStore } from "./status";
export type { StaffStatus, StaffStatusActions, StaffStatusFields, StatusStore } from "./status";
export { UnpairDialog } from "./UnpairDialog";
export { unpairDevice, UnpairError, unpairPreconditions } from "./unpair";
export type { UnpairErrorCode, UnpairPreconditions } from "./unpair";
export { WarningsBanner } from "./WarningsBanner";
export type { WarningsBannerProps } from "./WarningsBanner";
