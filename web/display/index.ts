export { CustomerDisplayPage } from "./CustomerDisplayPage";
export { CustomerDisplaySettings } from "./CustomerDisplaySettings";
export type { CustomerDisplaySettingsProps } from "./CustomerDisplaySettings";
export {
  cartDisplayState,
  displayPayload,
  displayPayloadLimit,
  idleDisplayState,
  paymentDisplayState,
  sanitizeDisplayState,
  thanksDisplayState,
} from "./state";
export type { CustomerDisplayState, DisplayCart, DisplayLine, DisplayMode, DisplayStore } from "./state";
export {
  DisplayCommandError,
  displayClose,
  displayOpen,
  displayPush,
  listDisplayMonitors,
  onDisplayUpdate,
} from "./client";
export type { DisplayMonitor, DisplayOpenReply } from "./client";
export { defaultCustomerDisplayConfig, loadCustomerDisplayConfig, saveCustomerDisplayConfig } from "./config";
export type { CustomerDisplayConfig } from "./config";
export { createCustomerDisplayController, customerDisplayController } from "./controller";
export type { CustomerDisplayController } from "./controller";
export { chooseDisplayState, thanksForMs, useCustomerDisplayFeed } from "./useCustomerDisplayFeed";
export type { DisplayFeedInput } from "./useCustomerDisplayFeed";
export * from "./pole/vfd";
export { createVfdController, vfdController } from "./pole/controller";
export type { PoleSender, VfdController } from "./pole/controller";
export { PoleDisplaySection } from "./pole/PoleDisplaySection";
export type { PoleDisplaySectionProps } from "./pole/PoleDisplaySection";
