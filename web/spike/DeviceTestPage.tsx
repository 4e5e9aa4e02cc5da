import { useEffect, useRef, useState, type CSSProperties, type ReactNode } from "react";
import {
  attachKeyboardScanner,
  buildReceiptBlocks,
  drawerPulse,
  encodeBitmapReceipt,
  encodeTextReceipt,
  escInit,
  listPrinters,
  printRaw,
  receiptCanvas,
  renderReceipt,
  sampleReceipt,
} from "../devices";
import type { Paper } from "../devices";
import { Channel, invoke } from "../shell";
import { pinVerify } from "../staff";

// Fixed test data of this page: a PIN, a wrong one and a bcrypt hash of the first at cost 12.
const samplePin = "246802";
const wrongPin = "000000";
const sampleHash = "$2b$12$e1gLnjDfxsfG9h6Yf63Lb.sdH3gcEcq9Prb8rklTCE.pgfLcd4yLy";
const sampleCodes = ["8934563138165", "8936036020373", "4902430735063"];
const keepEntries = 20;

// Styled inline: a style sheet of its own would stay in the shipped bundle after the page is dropped.
const block: CSSProperties = {
  border: "1px solid #cbd5e1",
  borderRadius: 8,
  padding: "1rem",
  display: "flex",
  flexDirection: "column",
  gap: "0.5rem",
};
const row: CSSProperties = { display: "flex", gap: "0.5rem", flexWrap: "wrap", alignItems: "center" };

type Entry = { at: string; text: string; failed: boolean };

function useEntries() {
  const [entries, setEntries] = useState<Entry[]>([]);
  const add = (text: string, failed = false) =>
    setEntries((list) => [{ at: new Date().toLocaleTimeString("vi-VN"), text, failed }, ...list].slice(0, keepEntries));
  const run = async (what: string, work: () => Promise<string>) => {
    try {
      add(`${what}: ${await work()}`);
    } catch (failure) {
      add(`${what}: LỖI ${failure instanceof Error ? failure.message : JSON.stringify(failure)}`, true);
    }
  };
  return { entries, add, run };
}

function EntryList({ entries }: { entries: Entry[] }) {
  return (
    <ol style={{ margin: 0, paddingLeft: "1.25rem", fontFamily: "monospace", fontSize: 13 }}>
      {entries.map((e, i) => (
        <li key={i} style={{ color: e.failed ? "#b91c1c" : undefined }}>
          {e.at} {e.text}
        </li>
      ))}
    </ol>
  );
}

function Block({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section style={block}>
      <h2 style={{ margin: 0, fontSize: 18 }}>{title}</h2>
      {children}
    </section>
  );
}

const bitmapBytes = (paper: Paper, openDrawer = false) =>
  encodeBitmapReceipt(renderReceipt(sampleReceipt, paper, receiptCanvas), { openDrawer });

function PrinterBlock() {
  const [host, setHost] = useState("127.0.0.1");
  const [port, setPort] = useState("9100");
  const { entries, run } = useEntries();
  const send = (what: string, bytes: () => ArrayLike<number>) =>
    run(what, async () => {
      const started = performance.now();
      const sent = await printRaw({ kind: "tcp", host, port: Number(port) }, bytes());
      return `${sent} byte, ${Math.round(performance.now() - started)} ms`;
    });
  return (
    <Block title="Máy in mạng">
      <div style={row}>
        <label>
          Địa chỉ <input value={host} onChange={(e) => setHost(e.target.value)} />
        </label>
        <label>
          Cổng <input value={port} size={6} onChange={(e) => setPort(e.target.value)} />
        </label>
      </div>
      <div style={row}>
        <button onClick={() => void send("Ảnh 80 mm", () => bitmapBytes("80mm"))}>In ảnh 80 mm</button>
        <button onClick={() => void send("Ảnh 58 mm", () => bitmapBytes("58mm"))}>In ảnh 58 mm</button>
        <button
          onClick={() => void send("Chữ 58 mm", () => encodeTextReceipt(buildReceiptBlocks(sampleReceipt), "58mm"))}
        >
          In chữ 58 mm
        </button>
        <button onClick={() => void send("Ảnh 80 mm + ngăn kéo", () => bitmapBytes("80mm", true))}>
          In ảnh 80 mm + mở ngăn kéo
        </button>
        <button onClick={() => void send("Ngăn kéo", () => [...escInit(), ...drawerPulse(0)])}>Chỉ mở ngăn kéo</button>
        <button
          onClick={() => void run("Máy in đã cài", async () => (await listPrinters()).join(", ") || "(không có)")}
        >
          Liệt kê máy in đã cài
        </button>
      </div>
      <EntryList entries={entries} />
    </Block>
  );
}

function UpdateBlock() {
  const { entries, add, run } = useEntries();
  const install = () =>
    run("Cài cập nhật", async () => {
      const onProgress = new Channel<{ phase: string; downloaded?: number; total?: number | null }>((p) =>
        add(p.phase === "download" ? `tải ${p.downloaded ?? 0}/${p.total ?? "?"}` : "đang cài"),
      );
      await invoke("update_install", { onProgress });
      return "xong";
    });
  return (
    <Block title="Cập nhật">
      <div style={row}>
        <button onClick={() => void run("Kiểm tra cập nhật", async () => JSON.stringify(await invoke("update_check")))}>
          Kiểm tra cập nhật
        </button>
        <button onClick={() => void install()}>Cài cập nhật</button>
      </div>
      <EntryList entries={entries} />
    </Block>
  );
}

function PinBlock() {
  const { entries, run } = useEntries();
  const tryPin = (pin: string, what: string) =>
    run(what, async () => {
      const times: number[] = [];
      const results: string[] = [];
      for (let i = 0; i < 5; i++) {
        const started = performance.now();
        const reply = await pinVerify(pin, sampleHash);
        times.push(Math.round(performance.now() - started));
        results.push(JSON.stringify(reply));
      }
      return `${results.join(" ")} — ${times.join(", ")} ms`;
    });
  return (
    <Block title="Kiểm tra PIN (bcrypt cost 12)">
      <div style={row}>
        <button onClick={() => void tryPin(samplePin, "PIN đúng ×5")}>PIN đúng ×5</button>
        <button onClick={() => void tryPin(wrongPin, "PIN sai ×5")}>PIN sai ×5</button>
      </div>
      <EntryList entries={entries} />
    </Block>
  );
}

const sampleCart = {
  mode: "cart",
  storeName: "Tạp hóa Minh An",
  lines: [
    { name: "Nước ngọt Coca-Cola lon 330ml", quantity: "6", unitPrice: 9000, total: 54000 },
    { name: "Mì Hảo Hảo tôm chua cay", quantity: "10", unitPrice: 4500, total: 45000 },
  ],
  totals: { subtotal: 99000, discount: 0, total: 99000 },
};

function DisplayBlock() {
  const { entries, run } = useEntries();
  const push = (what: string, state: unknown) =>
    run(what, async () => JSON.stringify(await invoke("display_push", { payload: JSON.stringify(state) })));
  return (
    <Block title="Màn hình khách">
      <div style={row}>
        <button onClick={() => void run("Mở", async () => JSON.stringify(await invoke("display_open", {})))}>
          Mở màn hình
        </button>
        <button onClick={() => void push("Giỏ hàng mẫu", sampleCart)}>Gửi giỏ hàng mẫu</button>
        <button
          onClick={() => void push("Cảm ơn", { mode: "thanks", storeName: "Tạp hóa Minh An", note: "Hẹn gặp lại!" })}
        >
          Gửi lời cảm ơn
        </button>
        <button onClick={() => void run("Đóng", async () => JSON.stringify(await invoke("display_close")))}>
          Đóng
        </button>
      </div>
      <EntryList entries={entries} />
    </Block>
  );
}

type ScanWindow = Window & { __qposScans?: string[] };

function ScannerBlock() {
  const [scans, setScans] = useState<string[]>([]);
  const [search, setSearch] = useState("");
  const field = useRef<HTMLInputElement>(null);

  useEffect(
    () =>
      attachKeyboardScanner(window, (code) => {
        setScans((list) => [code, ...list].slice(0, keepEntries));
        (window as ScanWindow).__qposScans?.push(code);
      }),
    [],
  );

  // Keys as a device would send them into the search field, with real pauses between them.
  const typeKeys = async (text: string, gapMs: number, enter: boolean) => {
    const target = field.current;
    if (!target) return;
    target.focus();
    for (const key of [...text, ...(enter ? ["Enter"] : [])]) {
      const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
      if (target.dispatchEvent(event) && key.length === 1) setSearch((value) => value + key);
      await new Promise((resolve) => setTimeout(resolve, gapMs));
    }
  };

  return (
    <Block title="Máy quét mã vạch">
      <input
        ref={field}
        value={search}
        placeholder="Ô tìm kiếm (vẫn phải gõ được bình thường)"
        onChange={(e) => setSearch(e.target.value)}
      />
      <div style={row}>
        <button
          onClick={() =>
            void (async () => {
              for (const code of sampleCodes) await typeKeys(code, 8, true);
            })()
          }
        >
          Giả lập quét nhanh 3 mã
        </button>
        <button onClick={() => void typeKeys("sua tuoi", 120, false)}>Giả lập gõ chậm</button>
      </div>
      <ol style={{ margin: 0, paddingLeft: "1.25rem", fontFamily: "monospace" }}>
        {scans.map((code, i) => (
          <li key={i}>{code}</li>
        ))}
      </ol>
    </Block>
  );
}

/** Drives the devices by hand, with no sign-in and no settings read or written. */
export function DeviceTestPage() {
  return (
    <main
      data-spike="POS-SPIKE-DEVICES"
      style={{ padding: "1.5rem", fontFamily: "system-ui, sans-serif", display: "grid", gap: "1rem", maxWidth: 960 }}
    >
      <h1 style={{ margin: 0 }}>Thử thiết bị</h1>
      <PrinterBlock />
      <UpdateBlock />
      <PinBlock />
      <DisplayBlock />
      <ScannerBlock />
    </main>
  );
}
