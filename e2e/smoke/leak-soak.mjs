// What the real till's host keeps of the messages it hands its pages: its
// resident memory before, right after and after a rest from streamed lines
// (three streams through http_stream_lines) and display pushes to an open
// customer window. Then what its web process gives back of a page's freed
// memory: its own memory before, right after a burst of garbage and past the
// engine's next look at its memory, under the till's memory settings and
// beside them under the engine's own.
//   node leak-soak.mjs <quillmere-pos> [MiB per stream] [display pushes]
import { readFileSync } from "node:fs";
import { check, same, serveLines, sleep, withTill } from "./lib.mjs";

const [exe, mibText = "100", pushText = "10000"] = process.argv.slice(2);
if (!exe) {
  console.error("usage: node leak-soak.mjs <quillmere-pos> [MiB per stream] [display pushes]");
  process.exit(2);
}
const streams = 3;
const linesPerStream = Number(mibText) * 1024;
const pushes = Number(pushText);
const restMs = 10_000;

const rssMib = (pid) => Number(/^VmRSS:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]) / 1024;
const mib = (v) => `${v.toFixed(1)} MiB`;

await withTill(exe, "soak of page messages", async (till) => {
  await till.pageLoaded();
  const lineBytes = 1024;
  const { server, url } = await serveLines(linesPerStream, lineBytes);
  try {
    // As the shell's channel scenario does: quiet the page's own loops until the soak's receiver stays.
    let quiet = false;
    for (let i = 0; i < 30 && !quiet; i++) {
      await till.eval(`
        for (let id = 0; id < 100000; id++) { clearTimeout(id); clearInterval(id); }
        window.__soak = { lines: 0 };
        window.__QUILLMERE_IPC__.receive = window.__soak.receiver = (m) => {
          if (m.channel === 77) window.__soak.lines += m.message.length;
        };
        return null;`);
      await sleep(1000);
      quiet = await till.eval("return window.__QUILLMERE_IPC__.receive === window.__soak.receiver");
    }
    check(quiet, "the page went quiet");
    await till.request({ create_window: { label: "customer-display", title: "display", width: 520, height: 720 } });
    await till.pageLoaded("customer-display");
    await sleep(2000);
    const pid = till.child.pid;
    const before = rssMib(pid);

    for (let s = 0; s < streams; s++) {
      const reply = await till.eval(
        `const r = await window.__QUILLMERE_IPC__.post("http_stream_lines", { request: { method: "GET", url: ${JSON.stringify(url)}, timeout_ms: 600000 }, onLines: { __channel: 77 } });
         return r.lines;`,
        "main",
        900_000,
      );
      same(reply, linesPerStream, `stream ${s + 1} arrived whole`);
    }
    same(await till.eval("return window.__soak.lines"), streams * linesPerStream, "every line reached the page");

    const payload = JSON.stringify({
      mode: "cart",
      lines: Array.from({ length: 20 }, (_, i) => ({ name: `Hàng ${i}`, qty: i, total: i * 1000 })),
    });
    const pushed = await till.eval(
      `let ok = 0;
       for (let i = 0; i < ${pushes}; i++)
         if ((await window.__QUILLMERE_IPC__.post("display_push", { payload: ${JSON.stringify(payload)} }).then(() => 1, () => 0))) ok++;
       return ok;`,
      "main",
      900_000,
    );
    same(pushed, pushes, "every display push was taken");
    const after = rssMib(pid);
    await sleep(restMs);
    const rested = rssMib(pid);
    const streamed = (streams * linesPerStream * lineBytes) / 1024 / 1024;
    console.log(
      `host memory (RSS) over ${mib(streamed)} of streamed lines and ${pushes} display pushes: ` +
        `before ${mib(before)}, after ${mib(after)}, after a ${restMs / 1000} s rest ${mib(rested)} ` +
        `(${rested - before >= 0 ? "+" : ""}${mib(rested - before)}; goal: within 10 MiB)`,
    );
  } finally {
    server.close();
  }
});

// The web process's own memory (anonymous, in MiB): what the engine weighs against its limit.
const webMib = (till) =>
  till
    .processTree()
    .filter((pid) => {
      try {
        return readFileSync(`/proc/${pid}/comm`, "utf8").startsWith("WebKitWeb");
      } catch {
        return false;
      }
    })
    .reduce((sum, pid) => sum + Number(/^Anonymous:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"))?.[1] ?? 0), 0) /
  1024;

const given = [];
for (const [name, env] of [
  ["the till's memory settings", {}],
  ["the engine's own", { QPOS_TEST_WEB_MEMORY: "engine" }],
]) {
  await withTill(
    exe,
    `the web process's memory after page garbage, ${name}`,
    async (till) => {
      await till.pageLoaded();
      await sleep(3000);
      const before = webMib(till);
      // A burst of objects and elements made and let go, as a long day's screens and replies leave behind.
      await till.eval(
        `for (let r = 0; r < 6; r++) {
           let made = [];
           for (let i = 0; i < 400000; i++) made.push({ i, text: "dòng " + i, el: document.createElement("div") });
           made = null;
           await new Promise((resolve) => setTimeout(resolve, 50));
         }
         return true;`,
        "main",
        300_000,
      );
      const after = webMib(till);
      // The engine looks every 30 s under the till's settings: the lowest reading over two looks.
      let lowest = after;
      for (let s = 0; s < 13; s++) {
        await sleep(5000);
        lowest = Math.min(lowest, webMib(till));
      }
      given.push(`${name}: ${mib(before)} before, ${mib(after)} after the garbage, at least ${mib(lowest)} within 65 s`);
    },
    { env },
  );
}
console.log(`the web process's own memory (anonymous) over a burst of page garbage: ${given.join("; ")}`);
