// Device start-up around a sign-in; a device that fails to start simply stays off.
import { dbClient } from "../data";
import { errorText, isNativeRuntime, log } from "../shell";
import { isScanBurstKey, loadScaleConfig, scaleController, scannerController } from "../devices";
import { customerDisplayController, loadCustomerDisplayConfig, loadVfdConfig, vfdController } from "../display";
import { addShortcutGuard } from "../ui";

export const deviceStartup = {
  /** Loads each device's settings and configures its controller; each runs alone and never fails. */
  onSignIn(): void {
    loadCustomerDisplayConfig(dbClient)
      .then((config) => customerDisplayController.configure(config))
      .catch((error: unknown) => log.warn("the customer display did not start", { error: errorText(error) }));
    loadVfdConfig(dbClient)
      .then((config) => vfdController.configure(config))
      .catch((error: unknown) => log.warn("the pole display did not start", { error: errorText(error) }));
    if (isNativeRuntime()) {
      loadScaleConfig(dbClient)
        .then((config) => scaleController.start(config))
        .catch((error: unknown) => log.warn("the scale did not start", { error: errorText(error) }));
    }
  },
  /** Starts the scanner listener; returns the function that stops it. */
  startScanner(): () => void {
    // Shortcuts and the scanner both read keys in the capture phase; a scan's keys are never shortcuts.
    const unguard = addShortcutGuard(isScanBurstKey);
    scannerController
      .start()
      .catch((error: unknown) => log.warn("the scanner did not start", { error: errorText(error) }));
    return () => {
      unguard();
      void scannerController.stop().catch(() => undefined);
    };
  },
};
