export { Channel, invoke, isNativeRuntime, listen, windowLabel } from "./bridge";
export type { HostBridge, HostMessage, Unlisten } from "./bridge";
export { appInfo } from "./appInfo";
export type { AppInfo } from "./appInfo";
export {
  CodedError,
  HostCommandError,
  hostCommandFailure,
  hostFailureText,
  isHostFailure,
  unreadableCallCode,
} from "./codedError";
export { installErrorHooks } from "./errorHooks";
export { whenFirstPainted } from "./firstPaint";
export { errorText, formatLogLine, log, logSecretKeyPattern, makeLogSafe, sendLogLine } from "./log";
export type { LogLevel } from "./log";
