export { defaultServerOrigin, storeAddressDomain } from "./buildSettings";
export { makeStaffClock, staffDeps, trustedStaffClock } from "./deps";
export type { StaffClock, StaffDeps } from "./deps";
export { pairingDraftKey, readPairingDraft, savePairingDraft } from "./draft";
export type { PairingDraft } from "./draft";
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
export { PinCommandError, pinVerify } from "./pin";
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
export { unpairDevice, UnpairError, unpairPreconditions } from "./unpair";
export type { UnpairErrorCode, UnpairPreconditions } from "./unpair";
