import { act, renderHook } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { UpdateCommandError, type UpdateInfo, type UpdateProgress } from "./client";
import { emptyCart, useCartStore, type CartLine } from "../selling";
import { useSessionStore } from "../staff";
import {
  installBlockers,
  installUpdate,
  saleIsOpen,
  shouldOfferUpdate,
  useInstallFacts,
  type InstallFacts,
} from "./install";
import { createUpdateStore, type UpdateCommands } from "./store";

const offer = (version: string): UpdateInfo => ({
  current: "1.0.5",
  available: true,
  version,
  notes: null,
  date: null,
});

function commands(overrides: Partial<UpdateCommands> = {}): UpdateCommands {
  return {
    check: async () => offer("1.0.6"),
    install: () => new Promise<void>(() => undefined),
    now: () => 1_000,
    ...overrides,
  };
}

describe("the update store", () => {
  it("keeps the earlier answer when a later check fails, with the failure's code and time", async () => {
    let fail = false;
    let now = 1_000;
    const store = createUpdateStore(
      commands({
        check: async () => {
          if (fail) throw new UpdateCommandError("UPDATE_CHECK_FAILED", "no route to host");
          return offer("1.0.6");
        },
        now: () => now,
      }),
    );
    expect(await store.getState().check()).toEqual(offer("1.0.6"));
    fail = true;
    now = 2_000;
    expect(await store.getState().check()).toBeNull();
    expect(store.getState()).toMatchObject({
      info: offer("1.0.6"),
      error: "UPDATE_CHECK_FAILED",
      checkedAt: 2_000,
      status: "idle",
    });
  });

  it.each([
    [
      "a coded failure keeps its code",
      new UpdateCommandError("UPDATE_NOT_CONFIGURED", "no endpoint"),
      "UPDATE_NOT_CONFIGURED",
    ],
    ["anything else is a failed check", new Error("bridge gone"), "UPDATE_CHECK_FAILED"],
  ])("check: %s", async (_, failure, code) => {
    const store = createUpdateStore(commands({ check: () => Promise.reject(failure) }));
    await store.getState().check();
    expect(store.getState().error).toBe(code);
  });

  it("answers the current info instead of checking while busy", async () => {
    let release!: (info: UpdateInfo) => void;
    const check = vi.fn(() => new Promise<UpdateInfo>((resolve) => (release = resolve)));
    const store = createUpdateStore(commands({ check }));
    const first = store.getState().check();
    expect(store.getState().status).toBe("checking");
    expect(await store.getState().check()).toBeNull();
    release(offer("1.0.7"));
    await first;
    expect(check).toHaveBeenCalledTimes(1);
  });

  it("installs after the preparation, stores each progress message and refuses a second install", async () => {
    const seen: string[] = [];
    let report!: (p: UpdateProgress) => void;
    const store = createUpdateStore(
      commands({
        install: (onProgress) => {
          seen.push("install");
          report = onProgress;
          return new Promise<void>(() => undefined);
        },
      }),
    );
    void store.getState().install(async () => {
      expect(store.getState().progress).toEqual({ phase: "preparing" });
      seen.push("prepare");
    });
    await vi.waitFor(() => expect(seen).toEqual(["prepare", "install"]));
    report({ phase: "download", downloaded: 10, total: 100 });
    expect(store.getState().progress).toEqual({ phase: "download", downloaded: 10, total: 100 });
    expect(await store.getState().install()).toBe(false);
  });

  it.each([
    ["UPDATE_CHECK_FAILED", "UPDATE_INSTALL_FAILED"],
    ["UPDATE_NONE", "UPDATE_NONE"],
    ["UPDATE_INSTALL_FAILED", "UPDATE_INSTALL_FAILED"],
  ])("a failed install with %s is stored as %s and returns to idle", async (code, stored) => {
    const store = createUpdateStore(commands({ install: () => Promise.reject(new UpdateCommandError(code, "x")) }));
    expect(await store.getState().install()).toBe(false);
    expect(store.getState()).toMatchObject({ status: "idle", progress: null, error: stored });
  });

  it("declines the offered version only", async () => {
    const store = createUpdateStore(commands());
    store.getState().decline();
    expect(store.getState().declined).toBeNull();
    await store.getState().check();
    store.getState().decline();
    expect(store.getState().declined).toBe("1.0.6");
  });
});

describe("install rules", () => {
  it.each<[InstallFacts, string[]]>([
    [{ saleOpen: false, unsent: 0 }, []],
    [{ saleOpen: true, unsent: 0 }, ["SALE_OPEN"]],
    [{ saleOpen: false, unsent: 3 }, ["UNSENT"]],
    [{ saleOpen: true, unsent: 1 }, ["SALE_OPEN", "UNSENT"]],
  ])("blockers of %o: %o", (facts, blockers) => {
    expect(installBlockers(facts)).toEqual(blockers);
  });

  const quiet = { available: true, declined: false, required: false, saleOpen: false, unsent: 0 };
  it.each([
    ["offered", quiet, true],
    ["nothing available", { ...quiet, available: false }, false],
    ["declined", { ...quiet, declined: true }, false],
    ["required (the required dialog asks instead)", { ...quiet, required: true }, false],
    ["a sale open", { ...quiet, saleOpen: true }, false],
    ["unsent events", { ...quiet, unsent: 2 }, false],
  ])("shouldOfferUpdate: %s", (_, facts, offered) => {
    expect(shouldOfferUpdate(facts)).toBe(offered);
  });

  it("a required install goes ahead with unsent events but never during a sale", async () => {
    const store = createUpdateStore(commands());
    const deps = (facts: InstallFacts) => ({ store, readFacts: async () => facts, backup: async () => ({}) });
    expect(await installUpdate({}, deps({ saleOpen: false, unsent: 3 }))).toBe(false);
    expect(await installUpdate({ ignoreUnsent: true }, deps({ saleOpen: true, unsent: 3 }))).toBe(false);
    expect(store.getState().status).toBe("idle");
    void installUpdate({ ignoreUnsent: true }, deps({ saleOpen: false, unsent: 3 }));
    await vi.waitFor(() => expect(store.getState().status).toBe("installing"));
  });

  it("backs up as pre_update first and goes on when the backup fails", async () => {
    const order: string[] = [];
    const store = createUpdateStore(
      commands({
        install: () => {
          order.push("install");
          return Promise.reject(new UpdateCommandError("UPDATE_INSTALL_FAILED", "bad signature"));
        },
      }),
    );
    const backup = vi.fn(async (label: string) => {
      order.push(`backup ${label}`);
      throw new Error("disk full");
    });
    expect(await installUpdate({}, { store, readFacts: async () => ({ saleOpen: false, unsent: 0 }), backup })).toBe(
      false,
    );
    expect(order).toEqual(["backup pre_update", "install"]);
    expect(store.getState().error).toBe("UPDATE_INSTALL_FAILED");
  });
});

describe("reading what stands in the way", () => {
  it("a failed read is the update's error for the buttons to show, not a rejection", async () => {
    const store = createUpdateStore(commands());
    const readFacts = () => Promise.reject(new Error("database is locked"));
    expect(await installUpdate({}, { store, readFacts, backup: async () => ({}) })).toBe(false);
    expect(store.getState()).toMatchObject({ status: "idle", error: "UPDATE_INSTALL_FAILED" });
  });

  it("switched on again, knows nothing until its first read has finished", async () => {
    let answer: (facts: InstallFacts) => void = () => undefined;
    const readFacts = () => new Promise<InstallFacts>((resolve) => (answer = resolve));
    const { result, rerender } = renderHook(({ on }) => useInstallFacts(on, readFacts), { initialProps: { on: true } });
    expect(result.current).toBeNull();
    await act(async () => answer({ saleOpen: true, unsent: 0 }));
    expect(result.current).toEqual({ saleOpen: true, unsent: 0 });
    rerender({ on: false });
    expect(result.current).toBeNull();
    rerender({ on: true });
    expect(result.current).toBeNull();
    await act(async () => answer({ saleOpen: false, unsent: 0 }));
    expect(result.current).toEqual({ saleOpen: false, unsent: 0 });
  });
});

describe("an open sale", () => {
  const line = { key: "p1:u", storeProductId: "p1", productUnitId: "u", quantityMilli: 1000 } as CartLine;
  it.each([
    [false, [], false],
    [true, [], true],
    [false, [line], true],
  ])("sale in progress %s with %j in the cart: %s", (inProgress, lines, open) => {
    useSessionStore.setState({ saleInProgress: inProgress });
    useCartStore.getState().load({ ...emptyCart, lines });
    expect(saleIsOpen()).toBe(open);
    useCartStore.getState().clear();
    useSessionStore.setState({ saleInProgress: false });
  });
});
