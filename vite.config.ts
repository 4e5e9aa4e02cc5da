import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import { defineConfig, type Plugin } from "vite";

const markPath = fileURLToPath(new URL("./web/assets/quillmere-mark.png", import.meta.url));
const faviconName = "favicon-quillmere.png";

// The favicon is the mark's bytes under a fixed name at the root, so the page
// and the native asset table can refer to it without a hash.
function favicon(): Plugin {
  return {
    name: "quillmere-favicon",
    configureServer(server) {
      server.middlewares.use(`/${faviconName}`, (_req, res) => {
        res.setHeader("Content-Type", "image/png");
        res.end(readFileSync(markPath));
      });
    },
    generateBundle() {
      this.emitFile({ type: "asset", fileName: faviconName, source: readFileSync(markPath) });
    },
  };
}

// The dev server pairs with the demo store of `make run`.
const demoStoreOrigin = "http://127.0.0.1:4610";

export default defineConfig(({ command }) => ({
  // Compile-time constants, so a shipped build drops the developer pages and probes from its bundle
  // and carries only its own server settings (empty ones fall back to the production values).
  define: {
    "import.meta.env.QPOS_DEVELOPMENT_BUILD": JSON.stringify(
      command === "serve" || process.env.QPOS_DEVELOPMENT_BUILD === "1",
    ),
    "import.meta.env.QPOS_SERVER_ORIGIN": JSON.stringify(
      process.env.QPOS_SERVER_ORIGIN ?? (command === "serve" ? demoStoreOrigin : ""),
    ),
    "import.meta.env.QPOS_STORE_DOMAIN": JSON.stringify(process.env.QPOS_STORE_DOMAIN ?? ""),
  },
  root: fileURLToPath(new URL("./web", import.meta.url)),
  base: "/",
  publicDir: false,
  plugins: [react(), favicon()],
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  preview: { host: "127.0.0.1" },
  build: {
    outDir: fileURLToPath(new URL("./dist", import.meta.url)),
    emptyOutDir: true,
    target: "es2022",
    // The native asset table holds a fixed set of files: no inlined assets, one
    // script, one style sheet.
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    reportCompressedSize: false,
    rolldownOptions: {
      output: {
        codeSplitting: false,
        // The one style sheet is named after the page, like the script.
        assetFileNames: (asset) =>
          asset.names.some((n) => n.endsWith(".css"))
            ? "assets/index-[hash][extname]"
            : "assets/[name]-[hash][extname]",
      },
    },
  },
}));
