import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { log } from "../../shell";
import type { CustomerDisplayState } from "../state";
import { createVfdController } from "./controller";
import {
  centerText,
  foldToAscii,
  parseVfdConfig,
  rowText,
  vfdConfigProblem,
  vfdFrameBytes,
  vfdInitBytes,
  vfdLabels,
  vfdLayout,
  vfdMoney,
  vfdRuler,
  type VfdConfig,
} from "./vfd";

const ascii = (text: string) => Array.from(text, (c) => c.charCodeAt(0));
const hex = (bytes: readonly number[]) => bytes.map((b) => b.toString(16).padStart(2, "0").toUpperCase()).join(" ");
const store = "Tạp hóa Minh An";

const cart = (lines: [string, string, number][], total: number): CustomerDisplayState => ({
  mode: "cart",
  storeName: store,
  lines: lines.map(([name, quantity, lineTotal]) => ({ name, quantity, total: lineTotal })),
  total,
});

test("text folds to ASCII and fits the width", () => {
  expect(foldToAscii("Nước ngọt")).toBe("Nuoc ngot");
  expect(foldToAscii("Đường")).toBe("Duong");
  expect(foldToAscii("5 €")).toBe("5 ?");
  expect(foldToAscii("🍺 bia")).toBe("? bia");
  expect(centerText("XIN CHAO", 20)).toBe("      XIN CHAO");
  expect(rowText("x".repeat(30), "54.000", 20)).toBe(`${"x".repeat(13)} 54.000`);
  expect(rowText("CON LAI", "49.000", 20)).toBe("CON LAI       49.000");
  expect(vfdMoney(54_000)).toBe("54.000");
  expect(vfdMoney(1_234_567.5)).toBe("1.234.568");
  expect(vfdRuler(16)).toEqual(["QUILLMERE POS   ", "1234567890123456"]);
});

test("settings read with defaults; the port is trimmed and checked as the host checks it", () => {
  expect(parseVfdConfig(null)).toEqual({ enabled: false, port: "", protocol: "CD5220", width: 20, greeting: "" });
  expect(parseVfdConfig("not json")).toEqual(parseVfdConfig(""));
  expect(
    parseVfdConfig(JSON.stringify({ enabled: 1, port: " COM3 ", protocol: "X", width: 24, greeting: "a".repeat(50) })),
  ).toEqual({ enabled: false, port: "COM3", protocol: "CD5220", width: 20, greeting: "a".repeat(40) });
  const on = (port: string): VfdConfig => ({ enabled: true, port, protocol: "CD5220", width: 20, greeting: "" });
  for (const [port, problem] of [
    ["COM1", null],
    [" com256 ", null],
    ["COM257", "PORT_REQUIRED"],
    ["COM0", "PORT_REQUIRED"],
    ["COM007", "PORT_REQUIRED"],
    ["/dev/ttyS0", "PORT_REQUIRED"],
    ["", "PORT_REQUIRED"],
  ] as const) {
    expect([port, vfdConfigProblem(on(port))]).toEqual([port, problem]);
  }
  expect(vfdConfigProblem({ ...on(""), enabled: false })).toBeNull();
});

test("layouts of each state, in both languages", () => {
  const vi20 = vfdLabels("vi");
  const en20 = vfdLabels("en");
  expect(vfdLayout({ mode: "idle", storeName: store, lines: [], total: 0 }, vi20, 20, "  ")).toEqual({
    main: ["      XIN CHAO", "  Tap hoa Minh An"],
  });
  expect(vfdLayout({ mode: "idle", storeName: store, lines: [], total: 0 }, en20, 20, " Hello ").main[0]).toBe(
    "       Hello",
  );
  expect(vfdLayout(cart([["Nước ngọt", "6 lon", 54_000]], 54_000), vi20, 20, "")).toEqual({
    item: ["Nuoc ngot", "6 lon         54.000"],
    main: ["TONG CONG", "              54.000"],
  });
  const pay = (paid: number, remaining: number): CustomerDisplayState => ({
    mode: "payment",
    storeName: store,
    lines: [],
    total: 99_000,
    payment: { paid, remaining },
  });
  expect(vfdLayout(pay(0, 99_000), vi20, 20, "").main).toEqual(["TONG CONG     99.000", "     THANH TOAN"]);
  expect(vfdLayout(pay(50_000, 49_000), vi20, 20, "").main).toEqual(["TONG CONG     99.000", "CON LAI       49.000"]);
  expect(vfdLayout(pay(100_000, 0), vi20, 20, "").main).toEqual(["TONG CONG     99.000", "     DA DU TIEN"]);
  const thanks = (change?: number): CustomerDisplayState => ({
    mode: "thanks",
    storeName: store,
    lines: [],
    total: 99_000,
    change,
  });
  expect(vfdLayout(thanks(1_000), en20, 20, "").main).toEqual(["CHANGE         1.000", "     THANK YOU"]);
  expect(vfdLayout(thanks(), en20, 20, "").main).toEqual(["     THANK YOU", "    SEE YOU SOON"]);
});

describe("the pole display controller", () => {
  let writes: number[][];
  let fail = false;
  const sender = {
    send: vi.fn(async (port: string, bytes: ArrayLike<number>) => {
      expect(port).toBe("COM3");
      if (fail) throw new Error("PRINT_WRITE_FAILED: the port failed");
      writes.push(Array.from(bytes));
      return bytes.length;
    }),
  };
  const config = (protocol: VfdConfig["protocol"] = "CD5220"): VfdConfig => ({
    enabled: true,
    port: " COM3 ",
    protocol,
    width: 20,
    greeting: "",
  });

  beforeEach(() => {
    vi.useFakeTimers();
    writes = [];
    fail = false;
  });
  afterEach(() => vi.useRealTimers());

  const line = (text: string) => ascii(text.padEnd(20, " "));
  const cd5220 = (top: string, bottom: string) => [27, 81, 65, ...line(top), 13, 27, 81, 66, ...line(bottom), 13];

  test("the exact bytes of a sale: greeting, item then total 2.5 s later, payment, thanks", async () => {
    const pole = createVfdController(sender);
    pole.configure(config());
    pole.show({ mode: "idle", storeName: store, lines: [], total: 0 });
    await pole.idle();
    pole.show(cart([["Nước ngọt", "6 lon", 54_000]], 54_000));
    await pole.idle();
    expect(writes.length).toBe(2);
    await vi.advanceTimersByTimeAsync(2_499);
    expect(writes.length).toBe(2);
    await vi.advanceTimersByTimeAsync(1);
    await pole.idle();
    pole.show({ mode: "payment", storeName: store, lines: [], total: 54_000, payment: { paid: 0, remaining: 54_000 } });
    await pole.idle();
    pole.show({ mode: "thanks", storeName: store, lines: [], total: 54_000, change: 46_000 });
    await pole.idle();
    expect(writes.map(hex)).toEqual(
      [
        [27, 64, ...cd5220("      XIN CHAO", "  Tap hoa Minh An")],
        cd5220("Nuoc ngot", "6 lon         54.000"),
        cd5220("TONG CONG", "              54.000"),
        cd5220("TONG CONG     54.000", "     THANH TOAN"),
        cd5220("TIEN THUA     46.000", "  CAM ON QUY KHACH"),
      ].map(hex),
    );
    // The documented first write, byte for byte.
    expect(hex(writes[0]!)).toBe(
      "1B 40 1B 51 41 20 20 20 20 20 20 58 49 4E 20 43 48 41 4F 20 20 20 20 20 20 0D " +
        "1B 51 42 20 20 54 61 70 20 68 6F 61 20 4D 69 6E 68 20 41 6E 20 20 20 0D",
    );
  });

  test("EPSON and PLAIN frames, and PLAIN's initialisation", () => {
    const frame = ["AB", "CD"] as const;
    expect(hex(vfdFrameBytes(frame, "EPSON", 4))).toBe("1B 40 1F 24 01 01 41 42 20 20 1F 24 01 02 43 44 20 20");
    expect(hex([...vfdInitBytes("PLAIN"), ...vfdFrameBytes(frame, "PLAIN", 4)])).toBe(
      "0C 0C 41 42 20 20 0D 0A 43 44 20 20",
    );
    expect(hex(vfdInitBytes("EPSON"))).toBe("1B 40");
  });

  test("a second item within 2.5 s cancels the first item's total; a name change alone writes no item", async () => {
    const pole = createVfdController(sender);
    pole.configure(config("PLAIN"));
    const one = cart([["Bia", "1 lon", 15_000]], 15_000);
    pole.show(one);
    await pole.idle();
    await vi.advanceTimersByTimeAsync(1_000);
    const two = cart(
      [
        ["Bia", "1 lon", 15_000],
        ["Mì", "2 gói", 9_000],
      ],
      24_000,
    );
    pole.show(two);
    await pole.idle();
    await vi.advanceTimersByTimeAsync(2_500);
    await pole.idle();
    pole.show({ ...two, customer: "Chị Lan" });
    await pole.idle();
    const tops = writes.map((w) => String.fromCharCode(...w.slice(w[1] === 12 ? 2 : 1, 22)).trim());
    expect(tops).toEqual(["Bia", "Mi", "TONG CONG"]);
    expect(writes[0]!.slice(0, 2)).toEqual([12, 12]);
    // The same quantity again changes nothing; another quantity is a new item.
    pole.show(
      cart(
        [
          ["Bia", "1 lon", 15_000],
          ["Mì", "3 gói", 13_500],
        ],
        28_500,
      ),
    );
    await pole.idle();
    expect(writes.length).toBe(4);
  });

  test("the same state writes nothing; after configure it is written again with initialisation", async () => {
    const pole = createVfdController(sender);
    const idle: CustomerDisplayState = { mode: "idle", storeName: store, lines: [], total: 0 };
    pole.configure(config());
    pole.show(idle);
    pole.show(idle);
    await pole.idle();
    expect(writes.length).toBe(1);
    pole.configure(config());
    pole.show(idle);
    await pole.idle();
    expect(writes.length).toBe(2);
    expect(writes[1]!.slice(0, 2)).toEqual([27, 64]);
  });

  test("one write at a time, only the newest waits; failures re-initialise and log at most every 10 s", async () => {
    const releases: (() => void)[] = [];
    const slow = {
      send: vi.fn(
        (_port: string, bytes: ArrayLike<number>) =>
          new Promise<number>((resolve, reject) => {
            releases.push(() => (fail ? reject(new Error("PRINT_UNREACHABLE: gone")) : resolve(bytes.length)));
          }),
      ),
    };
    const release = async () => {
      releases.shift()!();
      await vi.advanceTimersByTimeAsync(0);
    };
    const warn = vi.spyOn(log, "warn").mockImplementation(() => undefined);
    const pole = createVfdController(slow);
    pole.configure(config());
    const thanks = (n: number): CustomerDisplayState => ({
      mode: "thanks",
      storeName: store,
      lines: [],
      total: n,
      change: n,
    });
    const topOf = (call: number) => String.fromCharCode(...Array.from(slow.send.mock.calls[call]![1]).slice(-45, -25));
    pole.show(thanks(1_000));
    pole.show(thanks(2_000));
    pole.show(thanks(3_000));
    expect(slow.send).toHaveBeenCalledTimes(1);
    await release();
    expect(slow.send).toHaveBeenCalledTimes(2);
    expect(topOf(1)).toBe("TIEN THUA      3.000");
    fail = true;
    await release();
    pole.show(thanks(4_000));
    await release();
    pole.show(thanks(5_000));
    expect(Array.from(slow.send.mock.calls[3]![1]).slice(0, 2)).toEqual([27, 64]);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalledWith("pole display: could not write", { failure: "PRINT_UNREACHABLE: gone" });
    await vi.advanceTimersByTimeAsync(10_000);
    await release();
    expect(warn).toHaveBeenCalledTimes(2);
    expect(slow.send).toHaveBeenCalledTimes(4);
  });
});
