import { useEffect, useRef, useState, type CSSProperties } from "react";
import { log } from "../shell";
import {
  DEFAULT_PRODUCT_COUNT,
  MIN_PRODUCT_COUNT,
  PRODUCT_COUNT_STEP,
  type BenchmarkReport,
  type Timing,
} from "./benchmark";
import { createSpike, type Spike } from "./spike";

type RunState =
  | { kind: "idle" }
  | { kind: "running"; written: number; total: number }
  | { kind: "done"; report: BenchmarkReport }
  | { kind: "failed"; message: string };

type TimingKey = "barcodeHit" | "barcodeMiss" | "like" | "prefix" | "rankedPrefix";

const TIMINGS: readonly (readonly [TimingKey, string])[] = [
  ["barcodeHit", "mã vạch có (barcode hit)"],
  ["barcodeMiss", "mã vạch không có (barcode miss)"],
  ["like", "like"],
  ["prefix", "prefix"],
  ["rankedPrefix", "prefix + rank"],
];

const ms = (value: number) => value.toFixed(2);

// Styled inline: a style sheet of its own would stay in the shipped bundle after the page is dropped.
const pageStyle: CSSProperties = {
  maxWidth: "56rem",
  margin: "0 auto",
  padding: "2rem",
  display: "flex",
  flexDirection: "column",
  gap: "1rem",
};
const cell: CSSProperties = { padding: "0.25rem 0.75rem", textAlign: "right" };

function Report({ report }: { report: BenchmarkReport }) {
  return (
    <section aria-label="kết quả">
      <p>
        {report.products} sản phẩm ghi trong {ms(report.writeMs)} ms ({report.productsPerSecond} sản phẩm/giây)
      </p>
      <table>
        <thead>
          <tr>
            <th>phép đo</th>
            <th>lần</th>
            <th>p50 ms</th>
            <th>p95 ms</th>
            <th>max ms</th>
          </tr>
        </thead>
        <tbody>
          {TIMINGS.map(([key, label]) => {
            const t: Timing = report[key];
            return (
              <tr key={key}>
                <td>{label}</td>
                <td style={cell}>{t.runs}</td>
                <td style={cell}>{ms(t.p50)}</td>
                <td style={cell}>{ms(t.p95)}</td>
                <td style={cell}>{ms(t.max)}</td>
              </tr>
            );
          })}
        </tbody>
      </table>
      <pre>{JSON.stringify({ checkpoint: report.checkpoint, db_info: report.info }, null, 2)}</pre>
    </section>
  );
}

/** Developer page: times catalogue search against a generated catalogue. */
export function SearchBenchmarkPage() {
  const [count, setCount] = useState(String(DEFAULT_PRODUCT_COUNT));
  const [state, setState] = useState<RunState>({ kind: "idle" });
  const spike = useRef<Spike | null>(null);
  const running = useRef(false);

  useEffect(() => {
    const own = createSpike();
    spike.current = own;
    window.__spike = own;
    return () => {
      if (window.__spike === own) delete window.__spike;
    };
  }, []);

  const run = async () => {
    if (running.current || !spike.current) return;
    running.current = true;
    setState({ kind: "running", written: 0, total: Number(count) });
    try {
      const report = await spike.current.run(Number(count), {
        onProgress: (written, total) => setState({ kind: "running", written, total }),
      });
      setState({ kind: "done", report });
    } catch (failure) {
      const message = failure instanceof Error ? failure.message : String(failure);
      log.error("search benchmark failed", { failure: message });
      setState({ kind: "failed", message });
    } finally {
      running.current = false;
    }
  };

  return (
    <main style={pageStyle}>
      <h1 style={{ margin: 0, fontSize: "1.5rem" }}>POS-SPIKE · đo 100.000 sản phẩm (công cụ nội bộ)</h1>
      <form
        style={{ display: "flex", gap: "0.75rem", alignItems: "center" }}
        onSubmit={(event) => {
          event.preventDefault();
          void run();
        }}
      >
        <label>
          số sản phẩm{" "}
          <input
            type="number"
            min={MIN_PRODUCT_COUNT}
            step={PRODUCT_COUNT_STEP}
            value={count}
            onChange={(event) => setCount(event.target.value)}
          />
        </label>
        <button type="submit" disabled={state.kind === "running"}>
          chạy
        </button>
      </form>
      {state.kind === "running" && (
        <p role="status">
          đang ghi {state.written} / {state.total}
        </p>
      )}
      {state.kind === "failed" && (
        <p role="alert" style={{ color: "var(--danger)" }}>
          {state.message}
        </p>
      )}
      {state.kind === "done" && <Report report={state.report} />}
    </main>
  );
}
