import { existsSync } from "node:fs";
import { join } from "node:path";
import { repoRoot } from "./headless";
import { serveDist } from "./serve";

// The test script builds the page first; the tests load it from here.
export default async function globalSetup(): Promise<() => Promise<void>> {
  if (!existsSync(join(repoRoot, "dist", "index.html"))) throw new Error("dist/ is not built: run npm run build");
  const server = await serveDist();
  process.env.QPOS_PAGE_URL = server.url;
  return server.close;
}
