// One script for a test page, bundled from a harness module. Style sheets
// that components import are left out: a test page brings its own.
import { build } from "rolldown";

export async function bundleForPage(entry: string): Promise<string> {
  const out = await build({
    input: entry,
    write: false,
    platform: "browser",
    logLevel: "warn",
    transform: {
      define: { "process.env.NODE_ENV": '"production"', "import.meta.env.QPOS_DEVELOPMENT_BUILD": "false" },
    },
    plugins: [
      {
        name: "styles-apart",
        resolveId: (id) => (id.endsWith(".css") ? "\0style" : null),
        load: (id) => (id === "\0style" ? "export {};" : null),
      },
    ],
    output: { format: "iife" },
  });
  return out.output[0].code;
}
