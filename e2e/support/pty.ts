// A pseudo-terminal pair in place of a device on a COM port: the host finds the port as a link in its data folder.
import { type ChildProcess, spawn } from "node:child_process";
import { existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";

export interface FakeSerialPort {
  /** The path of the device's end, to read and write as the device. */
  deviceEnd: string;
  stop(): void;
}

export async function fakeSerialPort(dataHome: string, port: string, name: string): Promise<FakeSerialPort> {
  const serial = join(dataHome, "com.quillmere.pos", "serial");
  mkdirSync(serial, { recursive: true });
  const deviceEnd = join(dataHome, name);
  const socat: ChildProcess = spawn("socat", [`pty,raw,echo=0,link=${join(serial, port)}`, `pty,raw,echo=0,link=${deviceEnd}`], {
    stdio: "ignore",
  });
  const deadline = Date.now() + 5000;
  while (!(existsSync(join(serial, port)) && existsSync(deviceEnd))) {
    if (Date.now() > deadline) throw new Error("socat made no pseudo-terminals");
    await new Promise((r) => setTimeout(r, 20));
  }
  return { deviceEnd, stop: () => socat.kill() };
}

/** Waits for a condition, failing after 5 s. */
export async function until(check: () => boolean, what: string): Promise<void> {
  const deadline = Date.now() + 5000;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`never: ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}
