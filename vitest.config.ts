import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

const report = process.env.QPOS_REPORT;

// Unit tests: beside the code, in a simulated DOM.
export default defineConfig({
  plugins: [react()],
  test: {
    environment: "happy-dom",
    include: ["web/**/*.test.{ts,tsx}"],
    exclude: ["web/**/*.int.test.ts", "**/node_modules/**"],
    reporters: report ? ["default", "json"] : ["default"],
    outputFile: report ? { json: report } : {},
    setupFiles: ["web/shell/testSetup.ts"],
    restoreMocks: true,
    // The property tests and the first imports of whole areas take seconds on a loaded 2-core machine.
    testTimeout: 15_000,
  },
});
