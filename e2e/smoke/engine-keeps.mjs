// What the web engine itself keeps of the page's everyday actions, in the real till's web process
// on a bare page (its loops stopped), a fresh till for each: its anonymous memory past the engine's
// next look at its memory after each round of the same action, for an edit the engine types (as a
// scan's first keys are), the same value written by the page, a modal dialog opened and closed
// from the page and from a text field (as the payment dialog is from the search box, once a sale)
// and a focus moved between two fields. What the page's actions cannot release shows here beside
// what they leave behind.
//   node engine-keeps.mjs <quillmere-pos> [actions a round] [action number]
import { readFileSync } from "node:fs";
import { sleep, withTill } from "./lib.mjs";

const [exe, countText = "5000", only] = process.argv.slice(2);
if (!exe) {
  console.error("usage: node engine-keeps.mjs <quillmere-pos> [actions a round] [action number]");
  process.exit(2);
}
const count = Number(countText);
const rounds = 2;
const frame = "await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));";
const actions = {
  "two characters typed by the engine, the field then emptied by the page": `a.focus(); document.execCommand("insertText", false, "8"); document.execCommand("insertText", false, "9"); a.value = "";`,
  "the same two characters written by the page": `a.focus(); a.value = "89"; a.value = "";`,
  "a modal dialog opened, drawn and closed": `d.showModal(); ${frame} d.close();`,
  "the same from a text field, which takes the focus back": `a.focus(); d.showModal(); ${frame} d.close();`,
  "the focus moved from one field to another": `a.focus(); b.focus();`,
};

const webAnonymousMb = (till) =>
  till
    .processTree()
    .filter((pid) => readFileSync(`/proc/${pid}/comm`, "utf8").startsWith("WebKitWeb"))
    .reduce((kb, pid) => kb + Number(/^Anonymous:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"))[1]), 0) / 1024;

console.log(`# the web process's anonymous memory, ${count} actions a round, each reading 35 s after its round`);
for (const [at, [name, body]] of Object.entries(actions).entries()) {
  if (only !== undefined && Number(only) !== at + 1) continue;
  await withTill(exe, name, async (till) => {
    await till.pageLoaded();
    await till.eval(`for (let id = 0; id < 100000; id++) { clearTimeout(id); clearInterval(id); }
      document.body.innerHTML = '<input id="a"><input id="b"><dialog id="d"><button>OK</button></dialog>';
      return true;`);
    // The engine looks at its memory every 30 s under the till's settings and gives back what it can.
    const settled = async () => {
      await sleep(35_000);
      return webAnonymousMb(till);
    };
    const readings = [await settled()];
    for (let round = 0; round < rounds; round++) {
      for (let done = 0; done < count; done += 100)
        await till.eval(
          `const a = document.getElementById("a"), b = document.getElementById("b"), d = document.getElementById("d");
           for (let n = 0; n < 100; n++) { ${body} if (n % 20 === 0) await new Promise((r) => setTimeout(r, 0)); }
           return true;`,
          "main",
          120_000,
        );
      readings.push(await settled());
    }
    const kept = ((readings.at(-1) - readings[0]) * 1024 * 1024) / (rounds * count);
    console.log(
      `${name}: ${readings.map((mb) => `${mb.toFixed(1)} MB`).join(" → ")} (${kept >= 0 ? "" : "-"}${Math.abs(kept).toFixed(0)} bytes an action)`,
    );
  });
}
