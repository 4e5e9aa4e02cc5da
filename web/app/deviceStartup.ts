// Device start-up around a sign-in. The customer display, scale and pole
// display controllers come with their own work; until then those devices simply
// stay off after a sign-in, which is also what a failed start does.
import { isScanBurstKey, scannerController } from "../devices";
import { log } from "../shell";
import { addShortcutGuard } from "../ui";

export const deviceStartup = {
  /** Loads each device's settings and configures its controller; each runs alone and never fails. */
  onSignIn(): void {},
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
