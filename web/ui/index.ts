export { Dialog } from "./Dialog";
export type { DialogProps } from "./Dialog";
export { ErrorLine } from "./ErrorLine";
export type { ErrorGroup } from "./ErrorLine";
export { useAction } from "./useAction";
export type { Action, ActionOptions } from "./useAction";
export { Icon, iconNames } from "./Icon";
export type { IconName, IconProps } from "./Icon";
export {
  addShortcutGuard,
  attachShortcuts,
  eventCombo,
  globalScope,
  normalizeShortcut,
  reservedCombos,
  shortcutRegistry,
  ShortcutRegistry,
} from "./shortcuts";
export type { DispatchResult, KeyFacts, ShortcutEntry, ShortcutInput } from "./shortcuts";
export { useVisibleShortcuts } from "./useVisibleShortcuts";
export { KeyCap } from "./KeyCap";
export { ShortcutBar } from "./ShortcutBar";
export { forgetLogoOrigin, resolveLogoUrl, serverImageDataUrl, useLogoUrl } from "./logoUrl";
export { StoreLogo } from "./StoreLogo";
export type { StoreLogoProps } from "./StoreLogo";
export { Avatar } from "./Avatar";
export type { AvatarProps } from "./Avatar";
export { LanguageFlag, LanguageSwitch, vietnamStar } from "./LanguageFlag";
export { readStoreInfo, useStoreInfo } from "./useStoreInfo";
export type { StoreInfo } from "./useStoreInfo";
export { type FieldSelection, selectionOf, setFieldValue, writeFieldValue } from "./fieldValue";
export { afterNextPaint, usePaintedAfter } from "./afterPaint";
