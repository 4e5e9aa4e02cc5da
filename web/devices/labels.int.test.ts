// Label jobs end to end through the real host: to a capturing network printer and through a raw
// queue of a private CUPS scheduler, in TSPL and in ZPL, the bytes checked as the printer gets them.
import { spawn, type ChildProcess } from "node:child_process";
import {
  chmodSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  symlinkSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { HeadlessHost, installNodeBridge } from "../../e2e/support/headless";
import { TestPrinter } from "../../e2e/browser/receipt-printer";
import { dbClient, migrations, runMigrations } from "../data";
import { defaultLabelPrinterConfig, loadLabelPrinterConfig, saveLabelPrinterConfig } from "./labelConfig";
import type { LabelPrinterConfig } from "./labelConfig";
import { encodeLabel } from "./labelEncode";
import { printLabels } from "./labelPrint";
import { renderLabel } from "./labelRender";
import type { Target } from "./printClient";

// Node has no canvas: a blank one stands in, so each label is the same known bitmap.
const blankCanvas = (width: number, height: number) =>
  ({
    fillRect() {},
    fillText() {},
    measureText: (text: string) => ({ width: text.length * 9 }),
    getImageData: () => ({ data: new Uint8ClampedArray(width * height * 4).fill(255) }),
  }) as unknown as OffscreenCanvasRenderingContext2D;

/** A private scheduler with one raw queue whose backend writes each job to a numbered file. */
class PrivateCups {
  readonly root = mkdtempSync(join(tmpdir(), "qpos-labels-cups-"));
  #daemon: ChildProcess | null = null;

  get socket() {
    return join(this.root, "cups.sock");
  }

  async start(queue: string): Promise<void> {
    const r = this.root;
    chmodSync(r, 0o755);
    for (const sub of ["conf", "bin/backend", "spool", "cache", "state", "log", "out"])
      mkdirSync(join(r, sub), { recursive: true });
    symlinkSync("/usr/lib/cups/daemon", join(r, "bin/daemon"));
    symlinkSync("/usr/lib/cups/filter", join(r, "bin/filter"));
    writeFileSync(
      join(r, "bin/backend/qposcap"),
      '#!/bin/sh\nif [ $# -eq 0 ]; then echo \'direct qposcap "Unknown" "capture"\'; exit 0; fi\n' +
        'out=${DEVICE_URI#qposcap:}/job-$1\nif [ -n "$6" ]; then cat "$6" > "$out"; else cat > "$out"; fi\n',
      { mode: 0o700 },
    );
    writeFileSync(
      join(r, "conf/cups-files.conf"),
      [
        `ServerRoot ${r}/conf`,
        `ServerBin ${r}/bin`,
        "DataDir /usr/share/cups",
        `RequestRoot ${r}/spool`,
        `CacheDir ${r}/cache`,
        `StateDir ${r}/state`,
        `TempDir ${r}/spool`,
        `AccessLog ${r}/log/access_log`,
        `ErrorLog ${r}/log/error_log`,
        `PageLog ${r}/log/page_log`,
        "FileDevice No",
        "SystemGroup root",
        "",
      ].join("\n"),
    );
    writeFileSync(
      join(r, "conf/cupsd.conf"),
      `Listen ${this.socket}\nLogLevel warn\nBrowsing No\nWebInterface No\nDefaultAuthType None\n` +
        "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n",
    );
    writeFileSync(
      join(r, "conf/printers.conf"),
      `<Printer ${queue}>\nDeviceURI qposcap:${r}/out\nState Idle\nAccepting Yes\n</Printer>\n`,
    );
    this.#daemon = spawn(
      "/usr/sbin/cupsd",
      ["-f", "-c", join(r, "conf/cupsd.conf"), "-s", join(r, "conf/cups-files.conf")],
      {
        stdio: "ignore",
      },
    );
    for (let i = 0; i < 200 && !existsSync(this.socket); i++) await new Promise((done) => setTimeout(done, 25));
  }

  /** The jobs written by the backend so far, by job number. */
  async waitForJobs(count: number): Promise<Uint8Array[]> {
    const out = join(this.root, "out");
    for (let i = 0; i < 400; i++) {
      const files = Array.from({ length: count }, (_, n) => join(out, `job-${n + 1}`));
      if (files.every(existsSync)) {
        // The backend may still be writing the last one: wait for the scheduler to finish it.
        await new Promise((done) => setTimeout(done, 100));
        return files.map((f) => new Uint8Array(readFileSync(f)));
      }
      await new Promise((done) => setTimeout(done, 25));
    }
    throw new Error(`fewer than ${count} jobs reached the CUPS queue`);
  }

  async stop(): Promise<void> {
    const daemon = this.#daemon;
    if (daemon && daemon.exitCode === null) {
      const ended = new Promise((done) => daemon.once("exit", done));
      daemon.kill();
      await ended;
    }
    rmSync(this.root, { recursive: true, force: true });
  }
}

const cups = new PrivateCups();
let host: HeadlessHost;
let remove: () => void;
let printer: TestPrinter;
/** Jobs the private queue has taken so far. */
let cupsJobs = 0;

beforeAll(async () => {
  await cups.start("labels");
  host = HeadlessHost.start({ env: { CUPS_SERVER: cups.socket } });
  remove = installNodeBridge(host);
  await runMigrations(dbClient, migrations);
  printer = await TestPrinter.start();
});

afterAll(async () => {
  remove();
  await host.stop();
  await printer.close();
  await cups.stop();
});

const items = [
  { item: { name: "Sữa tươi", unitName: "Hộp", price: 32_000, code: "8934563138165" }, copies: 3 },
  { item: { name: "Túi vải", price: 15_000 }, copies: 0.5 },
  { item: { name: "Thịt ba chỉ", unitName: "kg", price: 150_000, plu: "123" }, copies: 1500 },
];

const expected = (config: LabelPrinterConfig, copies: number[]) =>
  [items[0]!, items[2]!].map((entry, i) =>
    encodeLabel(renderLabel(entry.item, config, blankCanvas).bitmap, config, copies[i]),
  );

describe("label jobs through the host", () => {
  it.each<[string, "TSPL" | "ZPL", Target | (() => Target)]>([
    ["a network printer", "TSPL", () => printer.target],
    ["a network printer", "ZPL", () => printer.target],
    ["a CUPS raw queue", "TSPL", { kind: "spooler", printer: "labels" }],
    ["a CUPS raw queue", "ZPL", { kind: "spooler", printer: "labels" }],
  ])("reach %s in %s byte for byte, one job per item", async (_, language, target) => {
    const config: LabelPrinterConfig = {
      ...defaultLabelPrinterConfig,
      target: typeof target === "function" ? target() : target,
      language,
    };
    const spooled = config.target!.kind === "spooler";
    const before = spooled ? 0 : printer.jobs.length;
    const sent = await printLabels(config, items, { makeContext: blankCanvas });
    expect(sent).toBe(3 + 999);
    const want = expected(config, [3, 999]);
    const got = spooled
      ? (await cups.waitForJobs(cupsJobs + 2)).slice(cupsJobs)
      : (await printer.waitForJobs(before + 2)).slice(before);
    if (spooled) cupsJobs += 2;
    expect(got.map((job) => job.length)).toEqual(want.map((job) => job.length));
    expect(got).toEqual(want);
  });

  it("stops with FAILED at a printer that is gone, and keeps the saved settings as written", async () => {
    const gone = await TestPrinter.start();
    const target = gone.target;
    await gone.close();
    await expect(
      printLabels({ ...defaultLabelPrinterConfig, target }, items, { makeContext: blankCanvas }),
    ).rejects.toMatchObject({
      code: "FAILED",
    });
    const config: LabelPrinterConfig = {
      ...defaultLabelPrinterConfig,
      target,
      language: "ZPL",
      size: { widthMm: 20.5, heightMm: 15 },
    };
    await saveLabelPrinterConfig(dbClient, config);
    expect(await loadLabelPrinterConfig(dbClient)).toEqual(config);
  });
});
