import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { HeadlessHost, installNodeBridge } from "../../e2e/support/headless";
import { appInfo } from "./appInfo";
import { Channel, invoke, isNativeRuntime, listen, windowLabel } from "./bridge";
import { hostCommandFailure } from "./codedError";
import { log } from "./log";

// One real host per window label, behind the page's bridge object on globalThis.
function hostFor(label: string): { readonly host: HeadlessHost } {
  const current = {} as { host: HeadlessHost };
  let uninstall: () => void;
  beforeAll(() => {
    current.host = HeadlessHost.start();
    uninstall = installNodeBridge(current.host, label);
  });
  afterAll(async () => {
    uninstall();
    expect(await current.host.stop()).toBe(0);
  });
  return current;
}

describe("the bridge over the headless host", () => {
  const main = hostFor("main");

  it("knows it runs natively and in which window", () => {
    expect(isNativeRuntime()).toBe(true);
    expect(windowLabel()).toBe("main");
  });

  it("answers app_info", async () => {
    expect(await invoke("app_info")).toStrictEqual({
      name: "Quillmere POS",
      version: "1.0.5",
      os: "linux",
      arch: "x86_64",
    });
    expect(await appInfo()).toStrictEqual({ name: "Quillmere POS", version: "1.0.5", os: "linux", arch: "x86_64" });
  });

  it("passes a command failure through as the host's object", async () => {
    const failure = await invoke("log_write", { level: "INFO", message: "shouting" }).catch((e: unknown) => e);
    expect(failure).toStrictEqual({ code: "LOG_LEVEL" });
  });

  it("passes a bridge failure through as a plain string", async () => {
    const failure = await invoke("log_write", { level: "info" }).catch((e: unknown) => e);
    expect(typeof failure).toBe("string");
    expect(failure).toContain("message");
    expect(failure).toContain("log_write");
  });

  it("refuses an unknown command with a plain string", async () => {
    expect(typeof (await invoke("no_such_command").catch((e: unknown) => e))).toBe("string");
  });

  it("sends a channel as a reference and drops it after the call", async () => {
    // A channel argument reaches the host as {"__channel": id}; a command that
    // does not declare it ignores it, and the call still answers.
    const channel = new Channel<unknown>();
    expect(await invoke("app_info", { onEvent: channel })).toMatchObject({ name: "Quillmere POS" });
  });

  it("writes page log lines to the host's log file", async () => {
    log.warn("till check", { pin: "1234", user: { name: "Lan" } });
    await invoke("app_info");
    const file = readFileSync(join(main.host.dataHome, "com.quillmere.pos", "logs", "pos.log"), "utf8");
    expect(file).toMatch(/ warn {2}till check \{"pin":"\[redacted\]","user":\{"name":"Lan"\}\}\n/);
  });
});

describe("the customer display window", () => {
  hostFor("customer-display");

  it("is refused every command with a plain string", async () => {
    expect(windowLabel()).toBe("customer-display");
    for (const cmd of ["app_info", "startup_status", "print_raw"]) {
      expect(typeof (await invoke(cmd).catch((e: unknown) => e))).toBe("string");
    }
  });

  it("may listen for events and stop listening", async () => {
    const unlisten = await listen("display:update", () => undefined);
    await unlisten();
  });
});

describe("a host that has stopped", () => {
  it("refuses with its reason as text, which the page's clients keep", async () => {
    const host = HeadlessHost.start();
    const uninstall = installNodeBridge(host);
    try {
      await host.stop();
      const refusal = await invoke("app_info").catch((e: unknown) => e);
      expect(refusal).toBe("pos-headless was stopped");
      expect(hostCommandFailure(refusal).message).toBe("pos-headless was stopped");
    } finally {
      uninstall();
    }
  });
});
