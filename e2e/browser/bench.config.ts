// The browser benches: the browser tests' setup, for files named *.bench.ts.
import { defineConfig } from "@playwright/test";
import base from "../../playwright.config";

export default defineConfig({
  ...base,
  testDir: ".",
  testMatch: "**/*.bench.ts",
  globalSetup: "../support/global-setup.ts",
  outputDir: "../../test-results/bench",
  reporter: [["list"]],
  workers: 1,
});
