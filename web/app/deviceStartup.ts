// Device start-up around a sign-in. The scale controller comes with its own
// work; until then the scale simply stays off after a sign-in, which is also
// what a failed start does.
import { dbClient } from "../data";
import { isScanBurstKey, scannerController } from "../devices";
import { customerDisplayController, loadCustomerDisplayConfig, loadVfdConfig, vfdController } from "../display";
import { log } from "../shell";
import { addShortcutGuard } from "../ui";

export const deviceStartup = {
  /** Loads each device's settings and configures its controller; each runs alone and never fails. */
  onSignIn(): void {
    loadCustomerDisplayConfig(dbClient)
      .then((config) => customerDisplayController.configure(config))
      .catch((error: unknown) => log.warn("the customer display did not start", { error: String(error) }));
    loadVfdConfig(dbClient)
      .then((config) => vfdController.configure(config))
      .catch((error: unknown) => log.warn("the pole display did not start", { error: String(error) }));
  },
  /** Starts the scanner listener; returns the function that stops it. */
  startScanner(): () => void {
    // Shortcuts and the scanner both read keys in the capture phase; a scan's keys are never shortcuts.
    const unguard = addShortcutGuard(isScanBurstKey);
    scannerController
      .start()
      .catch((error: unknown) => log.warn("the scanner did not start", { error: String(error) }));
    return () => {
      unguard();
      void scannerController.stop().catch(() => undefined);
    };
  },
};
