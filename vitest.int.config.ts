import { defineConfig } from "vitest/config";

const report = process.env.QPOS_REPORT;

// Integration tests: Node against the real headless host (build/pos-headless).
export default defineConfig({
  test: {
    environment: "node",
    include: ["web/**/*.int.test.ts"],
    reporters: report ? ["default", "json"] : ["default"],
    outputFile: report ? { json: report } : {},
    testTimeout: 20_000,
    hookTimeout: 20_000,
  },
});
