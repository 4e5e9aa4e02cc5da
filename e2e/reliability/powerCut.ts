// A disk whose power can be cut under the till. The till's data folder is an ext4 file system on a loop
// device whose image lies on a second ext4 file system (on a loop over a private tmpfs). Freezing that
// second file system stops the first device taking writes at one instant, so a copy of its image is what
// a drive would hold when the power went: whatever the host had made durable, none of the pages the
// kernel still held back. The copy, mounted, replays its journal as a till starting after a cut would.
import { execFileSync } from "node:child_process";
import {
  appendFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmdirSync,
  statSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { killRun, type KillReport, type Outage } from "./killRun";

/** What one cut did to a file written beside the database without fsync. */
export interface CutRecord {
  /** Bytes appended to it since the last start. */
  written: number;
  /** Bytes the disk held after the cut: -1 when the file itself was gone. */
  kept: number;
}

export interface PowerCutReport {
  cuts: CutRecord[];
  /** Cuts after which the unsynced file was missing or short: the disk really lost writes. */
  cutsThatLostWrites: number;
  /** Backups under their final name found empty or cut mid-page after a cut. */
  partialBackups: string[];
  /** Temporary backup files a cut left behind, counted on the last disk. */
  leftoverTempBackups: number;
  /** e2fsck -fn of the last disk after the run. */
  fsck: string;
}

const tools = ["losetup", "mkfs.ext4", "mount", "umount", "fsfreeze", "e2fsck", "cp", "truncate"];

function run(command: string, args: string[]): string {
  try {
    return execFileSync(command, args, { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] }).trim();
  } catch (err) {
    const e = err as { stderr?: string; message: string };
    throw new Error(`${command} ${args.join(" ")}: ${(e.stderr || e.message).trim()}`, { cause: err });
  }
}

const mounted = (path: string) =>
  readFileSync("/proc/self/mounts", "utf8")
    .split("\n")
    .some((line) => line.split(" ")[1] === path);

/** Unmounts `path` if it is still mounted; lazily when something still holds it. */
function unmount(path: string): void {
  if (!mounted(path)) return;
  try {
    run("umount", [path]);
  } catch {
    run("umount", ["-l", path]);
  }
}

/** This process as `pid start-time`, which no later process with the same pid shares. */
function processStamp(pid: number): string | null {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return `${pid} ${stat.slice(stat.lastIndexOf(")") + 2).split(" ")[19]}`;
  } catch {
    return null;
  }
}

/** Takes down the disks of earlier runs whose process died without doing it (killed, say). */
function sweepAbandoned(): void {
  for (const name of readdirSync(tmpdir())) {
    if (!name.startsWith("qpos-powercut-")) continue;
    const root = join(tmpdir(), name);
    let owner: string;
    try {
      owner = readFileSync(join(root, "owner"), "utf8").trim();
    } catch {
      continue; // Not one of ours yet, or already taken down.
    }
    if (processStamp(Number(owner.split(" ")[0])) === owner) continue;
    try {
      for (const path of [join(root, "data"), join(root, "outer"), root]) unmount(path);
      rmdirSync(root);
    } catch (err) {
      process.stderr.write(`could not take down the abandoned power cut disk ${root}: ${(err as Error).message}\n`);
    }
  }
}

/** Why this machine cannot cut the power under a till (no root, no loop devices…), or null. */
export function powerCutRefusal(): string | null {
  if (process.platform !== "linux") return `loop devices need Linux, this is ${process.platform}`;
  if (process.getuid?.() !== 0) return "loop devices and mounts need root, and this run is not root";
  const missing = tools.filter((tool) => {
    try {
      execFileSync("sh", ["-c", `command -v ${tool}`], { stdio: "ignore" });
      return false;
    } catch {
      return true;
    }
  });
  if (missing.length) return `missing ${missing.join(", ")}`;
  try {
    new PowerDisk(16).dispose();
  } catch (err) {
    return `the machine refused a loop-mounted ext4 file system: ${(err as Error).message}`;
  }
  return null;
}

export class PowerDisk implements Outage {
  readonly #root: string;
  readonly #outer: string;
  readonly dataHome: string;
  /** Steps that undo what was made, newest last; each checks it still has something to undo. */
  readonly #undo: (() => void)[] = [];
  readonly #trap = () => this.dispose();
  #generation = 0;
  #scribbled = 0;
  readonly records: CutRecord[] = [];
  readonly partialBackups: string[] = [];
  #disposed = false;

  /** Builds the disks; whatever it made is taken down again if a step fails. */
  constructor(sizeMiB = 128) {
    sweepAbandoned();
    this.#root = mkdtempSync(join(tmpdir(), "qpos-powercut-"));
    this.#outer = join(this.#root, "outer");
    this.dataHome = join(this.#root, "data");
    this.#undo.push(() => rmdirSync(this.#root));
    process.once("exit", this.#trap);
    for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"] as const) process.once(signal, this.#onSignal);
    try {
      run("mount", ["-t", "tmpfs", "-o", `size=${sizeMiB * 3 + 64}m,mode=0700`, "qpos-powercut", this.#root]);
      this.#undo.push(() => unmount(this.#root));
      writeFileSync(join(this.#root, "owner"), processStamp(process.pid) ?? "");
      const outerImage = join(this.#root, "outer.img");
      run("truncate", ["-s", `${sizeMiB * 2 + 32}M`, outerImage]);
      this.#attach(outerImage, this.#outer, true);
      const image = this.#image();
      run("truncate", ["-s", `${sizeMiB}M`, image]);
      this.#attach(image, this.dataHome, true);
    } catch (err) {
      this.dispose();
      throw err;
    }
  }

  #onSignal = (signal: NodeJS.Signals) => {
    this.dispose();
    process.kill(process.pid, signal);
  };

  #image(generation = this.#generation): string {
    return join(this.#outer, `disk-${generation}.img`);
  }

  /**
   * Puts `image` on a loop device of its own and mounts it at `at`. The device is let go at once, so the
   * kernel detaches it when the file system is unmounted: nothing can keep it, nor detach another's.
   */
  #attach(image: string, at: string, fresh = false): void {
    mkdirSync(at, { recursive: true });
    const device = run("losetup", ["--find", "--show", image]);
    try {
      if (fresh) run("mkfs.ext4", ["-q", "-F", device]);
      run("mount", ["-t", "ext4", device, at]);
    } finally {
      run("losetup", ["-d", device]);
    }
    if (fresh) this.#undo.push(() => unmount(at));
  }

  /** The folder of the database, once the host has made it. */
  #dbFolder(): string | undefined {
    if (!existsSync(this.dataHome)) return undefined;
    const folder = readdirSync(this.dataHome).find((name) => existsSync(join(this.dataHome, name, "pos.db")));
    return folder ? join(this.dataHome, folder) : undefined;
  }

  #unsyncedFile(folder: string): string {
    return join(folder, `unsynced-${this.#generation}.log`);
  }

  /** Appends a line beside the database and never syncs it. */
  wrote(): void {
    const folder = this.#dbFolder();
    if (!folder) return;
    const line = `${this.#scribbled} ${"x".repeat(200)}\n`;
    appendFileSync(this.#unsyncedFile(folder), line);
    this.#scribbled += line.length;
  }

  /**
   * SIGKILLs the host, then at once freezes the file system that holds the data disk's image, so the
   * kernel sends that disk nothing more, copies the image and thaws.
   */
  strike(signal: () => void): void {
    signal();
    run("fsfreeze", ["--freeze", this.#outer]);
    try {
      run("cp", ["--sparse=always", this.#image(), join(this.#root, "cut.img")]);
    } finally {
      run("fsfreeze", ["--unfreeze", this.#outer]);
    }
  }

  /** Takes the running disk away and mounts the copy the cut left in its place. */
  recover(): void {
    const before = this.#dbFolder();
    unmount(this.dataHome);
    const old = this.#image();
    this.#generation++;
    // A fresh file: the old device may not be gone yet, and must not write into the copy.
    run("cp", ["--sparse=always", join(this.#root, "cut.img"), this.#image()]);
    run("rm", ["-f", join(this.#root, "cut.img"), old]);
    this.#attach(this.#image(), this.dataHome);
    if (before) {
      const unsynced = join(before, `unsynced-${this.#generation - 1}.log`);
      this.records.push({ written: this.#scribbled, kept: existsSync(unsynced) ? statSync(unsynced).size : -1 });
      this.#checkBackups(join(before, "backups"));
    }
    this.#scribbled = 0;
    // Something unsynced for the next cut to lose, even if it comes before any operation is acknowledged.
    this.wrote();
  }

  /** A backup is renamed into place only once whole: one under its final name must be whole pages. */
  #checkBackups(folder: string): void {
    if (!existsSync(folder)) return;
    for (const name of readdirSync(folder)) {
      if (name.startsWith(".")) continue;
      const size = statSync(join(folder, name)).size;
      if (size === 0 || size % 512 !== 0)
        this.partialBackups.push(`${name} (${size} bytes) after cut ${this.records.length}`);
    }
  }

  /** Unmounts the data disk and checks its file system; call with the host stopped. */
  report(): PowerCutReport {
    const folder = this.#dbFolder();
    const backups = folder && existsSync(join(folder, "backups")) ? readdirSync(join(folder, "backups")) : [];
    unmount(this.dataHome);
    let fsck: string;
    try {
      run("e2fsck", ["-fn", this.#image()]);
      fsck = "clean";
    } catch (err) {
      fsck = (err as Error).message;
    }
    return {
      cuts: this.records,
      cutsThatLostWrites: this.records.filter((r) => r.written > 0 && r.kept < r.written).length,
      partialBackups: this.partialBackups,
      leftoverTempBackups: backups.filter((name) => name.startsWith(".")).length,
      fsck,
    };
  }

  /** Undoes everything made, newest first; safe to call more than once, and from an exit handler. */
  dispose(): void {
    if (this.#disposed) return;
    this.#disposed = true;
    process.off("exit", this.#trap);
    for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"] as const) process.off(signal, this.#onSignal);
    if (mounted(this.#outer)) {
      try {
        run("fsfreeze", ["--unfreeze", this.#outer]);
      } catch {
        // Not frozen.
      }
    }
    const errors: string[] = [];
    for (const step of this.#undo.reverse()) {
      try {
        step();
      } catch (err) {
        errors.push((err as Error).message);
      }
    }
    if (errors.length) process.stderr.write(`power cut clean-up: ${errors.join("; ")}\n`);
  }
}

/** The kill run on a disk whose power is cut at every kill; the disk is checked and taken down after. */
export async function powerCutRun(options: {
  cuts: number;
  sales: number;
  seed?: number;
}): Promise<{ kills: KillReport; power: PowerCutReport }> {
  const disk = new PowerDisk();
  try {
    const kills = await killRun({
      kills: options.cuts,
      sales: options.sales,
      seed: options.seed,
      migrationKills: 1,
      outage: disk,
    });
    return { kills, power: disk.report() };
  } finally {
    disk.dispose();
  }
}
