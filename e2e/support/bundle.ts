// One script for a test page, bundled from a harness module. Style sheets
// that components import are left out: a test page brings its own. Images
// come inline, so the page needs nothing served beside the script.
import { readFileSync } from "node:fs";
import { build } from "rolldown";

export async function bundleForPage(entry: string): Promise<string> {
  const out = await build({
    input: entry,
    write: false,
    platform: "browser",
    logLevel: "warn",
    transform: {
      // A shipped build's settings: none of the build-time ones set.
      define: {
        "process.env.NODE_ENV": '"production"',
        "import.meta.env.QPOS_DEVELOPMENT_BUILD": "false",
        "import.meta.env": "{}",
      },
    },
    plugins: [
      {
        name: "styles-apart",
        resolveId: (id) => (id.endsWith(".css") ? "\0style" : null),
        load: (id) => (id === "\0style" ? "export {};" : null),
      },
      {
        name: "images-inline",
        load: (id) =>
          id.endsWith(".png")
            ? `export default ${JSON.stringify(`data:image/png;base64,${readFileSync(id).toString("base64")}`)};`
            : null,
      },
    ],
    output: { format: "iife" },
  });
  return out.output[0].code;
}
