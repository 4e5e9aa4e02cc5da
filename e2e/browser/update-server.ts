// A loopback update server for the browser tests: a manifest at /pos/latest.json
// and minisign-signed .tar.gz packages under /pkg/, each holding a stand-in
// executable that answers app_info as its own version.
import { execFileSync } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

/** A minisign key pair of the test's own, without a password. */
export class SigningKey {
  readonly #dir = mkdtempSync(join(tmpdir(), "qpos-update-key-"));
  #count = 0;

  constructor() {
    execFileSync("minisign", ["-G", "-W", "-p", this.#file("key.pub"), "-s", this.#file("key.sec")], {
      stdio: "ignore",
    });
  }

  /** The updater setting: base64 of the public-key file. */
  get publicKey(): string {
    return readFileSync(this.#file("key.pub")).toString("base64");
  }

  /** The manifest's signature: base64 of the .minisig file. */
  sign(bytes: Buffer, trustedComment: string): string {
    const file = this.#file(`package-${++this.#count}`);
    writeFileSync(file, bytes);
    execFileSync(
      "minisign",
      ["-S", "-s", this.#file("key.sec"), "-m", file, "-t", trustedComment, "-x", `${file}.minisig`],
      {
        stdio: "ignore",
      },
    );
    return readFileSync(`${file}.minisig`).toString("base64");
  }

  remove(): void {
    rmSync(this.#dir, { recursive: true, force: true });
  }

  #file(name: string): string {
    return join(this.#dir, name);
  }
}

// Answers app_info on the headless protocol as `version`; anything else is refused.
function answeringScript(version: string): string {
  return [
    "#!/bin/bash",
    "while IFS= read -r line; do",
    '  [[ $line =~ \\"id\\":[[:space:]]*([0-9]+) ]] || continue',
    "  id=${BASH_REMATCH[1]}",
    `  if [[ $line == *'"app_info"'* ]]; then`,
    `    printf '{"id":%s,"ok":{"name":"Quillmere POS","version":"${version}","os":"linux","arch":"x86_64"}}\\n' "$id"`,
    "  else",
    `    printf '{"id":%s,"err":{"code":"UNKNOWN","message":"not in this stand-in"}}\\n' "$id"`,
    "  fi",
    "done",
    "",
  ].join("\n");
}

/** A package of a newer version, padded with incompressible bytes to `size` or so. */
export function newerPackage(version: string, padding: number): Buffer {
  const dir = mkdtempSync(join(tmpdir(), "qpos-update-pkg-"));
  try {
    const folder = join(dir, "app");
    mkdirSync(join(folder, "share"), { recursive: true });
    writeFileSync(join(folder, "pos-headless"), answeringScript(version));
    chmodSync(join(folder, "pos-headless"), 0o755);
    const noise = Buffer.alloc(padding);
    let x = 0x9e3779b9;
    for (let i = 0; i < padding; i++) {
      x ^= x << 13;
      x ^= x >>> 17;
      x ^= x << 5;
      noise[i] = x & 0xff;
    }
    writeFileSync(join(folder, "share", "payload.bin"), noise);
    execFileSync("tar", ["-czf", join(dir, "package.tar.gz"), "-C", folder, "."]);
    return readFileSync(join(dir, "package.tar.gz"));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

export interface Published {
  version: string;
  notes?: string;
  /** Sent without a Content-Length when false. */
  announceSize?: boolean;
  /** Bytes sent before the download waits for `release()`; all at once when absent. */
  holdAfter?: number;
}

export class UpdateServer {
  #manifest: string = "{}";
  #packages = new Map<string, { bytes: Buffer; options: Published }>();
  #held: (() => void)[] = [];
  #manifestFails = false;
  /** Package downloads asked for since the last `publish`. */
  readonly packageRequests: string[] = [];

  private constructor(readonly server: Server) {}

  static async start(): Promise<UpdateServer> {
    const server = createServer();
    const updates = new UpdateServer(server);
    server.on("request", (req, res) => updates.#answer(req.url ?? "", res));
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    return updates;
  }

  get origin(): string {
    return `http://127.0.0.1:${(this.server.address() as AddressInfo).port}`;
  }

  get endpoint(): string {
    return `${this.origin}/pos/latest.json`;
  }

  /** Offers `bytes` as `version`, signed by `key` for that version and file name. */
  publish(key: SigningKey, bytes: Buffer, options: Published): void {
    const name = `pos-${options.version}.tar.gz`;
    this.#packages.set(name, { bytes, options });
    // A test asks what was fetched since it published: an earlier test in this worker shares the server.
    this.packageRequests.length = 0;
    this.#manifestFails = false;
    this.#manifest = JSON.stringify({
      version: options.version,
      notes: options.notes ?? null,
      pub_date: "2026-12-14T09:05:00Z",
      url: `${this.origin}/pkg/${name}`,
      signature: key.sign(bytes, `version:${options.version} file:${name}`),
    });
  }

  /** Offers nothing newer than the running version. */
  publishCurrent(): void {
    this.#manifestFails = false;
    this.#manifest = JSON.stringify({ version: "1.0.5", url: `${this.origin}/pkg/none.tar.gz` });
  }

  /** The manifest answers 503 until the next publish. */
  failManifest(): void {
    this.#manifestFails = true;
  }

  /** Lets held downloads go on. */
  release(): void {
    for (const go of this.#held.splice(0)) go();
  }

  async close(): Promise<void> {
    this.release();
    this.server.closeAllConnections();
    await new Promise<void>((resolve) => this.server.close(() => resolve()));
  }

  #answer(url: string, res: ServerResponse): void {
    if (url === "/pos/latest.json") {
      if (this.#manifestFails) return void res.writeHead(503).end("busy");
      return void res.writeHead(200, { "Content-Type": "application/json" }).end(this.#manifest);
    }
    const found = url.startsWith("/pkg/") ? this.#packages.get(url.slice(5)) : undefined;
    if (!found) return void res.writeHead(404).end("not found");
    this.packageRequests.push(url);
    const { bytes, options } = found;
    res.writeHead(200, {
      "Content-Type": "application/gzip",
      ...(options.announceSize === false ? {} : { "Content-Length": String(bytes.length) }),
    });
    const hold = options.holdAfter;
    if (hold === undefined || hold >= bytes.length) return void res.end(bytes);
    res.write(bytes.subarray(0, hold));
    this.#held.push(() => res.end(bytes.subarray(hold)));
  }
}
