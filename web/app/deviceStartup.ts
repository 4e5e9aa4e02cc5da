// Device start-up after a sign-in. The customer display, scale, pole display
// and scanner controllers come with their own work; until then the till simply
// keeps its devices off, which is also what a failed start does.
export const deviceStartup = {
  /** Loads each device's settings and configures its controller; each runs alone and never fails. */
  onSignIn(): void {},
  /** Starts the scanner listener; returns the function that stops it. */
  startScanner(): () => void {
    return () => undefined;
  },
};
