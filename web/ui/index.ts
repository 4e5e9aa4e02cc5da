export { Dialog } from "./Dialog";
export type { DialogProps } from "./Dialog";
export { ErrorLine } from "./ErrorLine";
export type { ErrorGroup } from "./ErrorLine";
export { useAction } from "./useAction";
export type { Action, ActionOptions } from "./useAction";
