import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

// Areas of web/. The shared ones serve every feature area; feature areas use each other only
// through their index.ts; only app/ composes areas; shell/ is the page's side of the host
// contract and imports nothing of the app.
const sharedAreas = ["shell", "data", "strings", "sync", "documents", "devices", "ui", "assets"];
const featureAreas = ["staff", "selling", "cash", "customers", "orders", "inventory", "display", "updates", "spike"];
const maxDepth = 4;

// The rule sees import paths as written, so each folder depth gets its own patterns.
function areaImportRule(area, depth, isTest) {
  const up = "\\.\\./".repeat(depth);
  const rule = (regex, message) => ({ regex, message, caseSensitive: true });
  const patterns = [rule(`^${up}[^./][^/]*/`, "Import another area through its index.ts.")];
  if (area === "shell") {
    patterns.push(rule(`^${up}[^./]`, "shell/ is the page's side of the host contract: it imports no other area."));
  } else if (sharedAreas.includes(area)) {
    // Tests of a shared area may drive it through a feature area.
    if (!isTest) {
      patterns.push(
        rule(`^${up}(app|${featureAreas.join("|")})$`, "A shared area imports no feature area and not app/."),
      );
    }
  } else if (area !== "app") {
    patterns.push(rule(`^${up}app$`, "Only app/ composes areas."));
  }
  return { "no-restricted-imports": ["error", { patterns }] };
}

const areaImportConfigs = ["*", ...sharedAreas, ...featureAreas, "app"].flatMap((area) =>
  Array.from({ length: maxDepth }, (_, i) => {
    const files = `web/${area}/${"*/".repeat(i)}*.{ts,tsx}`;
    return [
      { files: [files], rules: areaImportRule(area, i + 1, false) },
      { files: [[files, "**/*.test.{ts,tsx}"]], rules: areaImportRule(area, i + 1, true) },
    ];
  }).flat(),
);

export default tseslint.config(
  { ignores: ["dist/", "build/", "build-*/", "native/", "node_modules/", "test-results/", "playwright-report/"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["web/**/*.{ts,tsx}"],
    languageOptions: { globals: globals.browser },
    plugins: { "react-hooks": reactHooks },
    rules: reactHooks.configs.recommended.rules,
  },
  ...areaImportConfigs,
  {
    files: ["e2e/**/*.{ts,js,mjs}", "scripts/**/*.{js,mjs}", "*.config.{ts,js}", "web/**/*.int.test.ts"],
    languageOptions: { globals: globals.node },
  },
  {
    // Playwright reads a fixture's dependencies from its first parameter's pattern.
    files: ["e2e/**/*.ts"],
    rules: { "no-empty-pattern": "off" },
  },
);
