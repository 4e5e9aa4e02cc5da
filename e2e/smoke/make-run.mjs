// `make run` as a newcomer meets it, in the real till window under a private X
// server with no session bus and no keyring: the pairing page, pairing with the
// README's store address and code, signing in with a README PIN, the home page;
// then a second `make run` that opens the same data.
//   node e2e/smoke/make-run.mjs <repository> <screenshot folder>
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { check, screenshotX, sleep, startX, Till, xdotool, xWindowState } from "./lib.mjs";

const [repo, shots] = process.argv.slice(2);
if (!repo || !shots) {
  console.error("usage: node make-run.mjs <repository> <screenshot folder>");
  process.exit(2);
}
mkdirSync(shots, { recursive: true });

const readme = readFileSync(join(repo, "README.md"), "utf8");
const slug = /store address\s+`([^`]+)`/.exec(readme)?.[1];
const code = /pairing code `(\d+)`/.exec(readme)?.[1];
const cashier = /\| ([^|]+?) \| cashier \| `(\d{6})` \|/.exec(readme);
check(slug && code && cashier, "the README gives the store address, the pairing code and a cashier's PIN");

// A newcomer's desktop without a keyring: no session bus at all.
const env = { ...process.env };
delete env.DBUS_SESSION_BUS_ADDRESS;

/** The page's visible text, through the test probe of the development build. */
const pageText = (till) => till.eval("return document.body.innerText").catch(() => "");

async function waitForText(till, text, timeoutMs = 60_000) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const seen = await pageText(till);
    if (seen.includes(text)) return;
    if (Date.now() > until) throw new Error(`the till never showed "${text}"; it shows:\n${seen}`);
    await sleep(200);
  }
}

/** A real click on the first element whose text is `text`. */
async function click(till, display, text) {
  const at = await till.eval(
    `const el = [...document.querySelectorAll("button, input, a")].find((e) => e.innerText.trim().split("\\n")[0] === ${JSON.stringify(text)});
     if (!el) return null;
     const r = el.getBoundingClientRect();
     return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];`,
  );
  check(at, `a button "${text}" on screen`);
  const geometry = execFileSync("xdotool", ["search", "--name", "^Quillmere POS$", "getwindowgeometry", "--shell"], {
    env: { ...process.env, DISPLAY: display },
    encoding: "utf8",
  });
  const x = Number(/X=(\d+)/.exec(geometry)?.[1] ?? 0);
  const y = Number(/Y=(\d+)/.exec(geometry)?.[1] ?? 0);
  xdotool(display, "mousemove", x + at[0], y + at[1], "click", "1");
}

/** Focuses a field the way a Tab would land there, then types into it with real key presses. */
async function typeInto(till, display, selector, text) {
  const field = `document.querySelector(${JSON.stringify(selector)})`;
  await till.eval(`${field}.focus(); return true;`);
  xdotool(display, "type", "--delay", "40", text);
  // A busy web view takes the keys late: move on only once they all arrived.
  const until = Date.now() + 30_000;
  while ((await till.eval(`return ${field}.value`)) !== text) {
    check(Date.now() < until, `the field ${selector} never held "${text}"`);
    await sleep(100);
  }
}

async function makeRun(display, name, body) {
  const home = mkdtempSync(join(tmpdir(), "qpos-make-run-"));
  const till = new Till("make", display, { ...env, HOME: home, QPOS_TEST_PROBE: "1" }, ["-C", repo, "run"]);
  try {
    // The first run builds the till: ask the page nothing before its window is up.
    const until = Date.now() + 40 * 60_000;
    while (xWindowState(display, "Quillmere POS") !== "IsViewable") {
      check(till.child.exitCode === null, `make run ended early:\n${till.stderr.slice(-3000)}`);
      check(Date.now() < until, "the till window never appeared");
      await sleep(500);
    }
    await till.pageLoaded();
    await body(till);
    console.log(`ok - ${name}`);
  } finally {
    // Closing the till ends `make run`, which stops the demo store with it.
    const exe = till.processTree().find((pid) => {
      try {
        return readFileSync(`/proc/${pid}/comm`, "utf8").trim() === "quillmere-pos";
      } catch {
        return false;
      }
    });
    if (exe) process.kill(exe, "SIGTERM");
    await Promise.race([till.exited, sleep(15_000)]);
  }
}

const fbdir = mkdtempSync(join(tmpdir(), "qpos-fb-"));
const x = await startX({ width: 1280, height: 800, fbdir });
try {
  await makeRun(x.display, "a fresh make run shows the pairing page and pairs with the demo store", async (till) => {
    await waitForText(till, "Ghép máy");
    await sleep(500);
    screenshotX(fbdir, join(shots, "1-pairing.png"));
    await typeInto(till, x.display, 'input[name="store"]', slug);
    await typeInto(till, x.display, 'input[name="code"]', code);
    xdotool(x.display, "key", "Return");
    await waitForText(till, cashier[1].trim(), 120_000);
    screenshotX(fbdir, join(shots, "2-login.png"));
    await click(till, x.display, cashier[1].trim());
    xdotool(x.display, "type", "--delay", "60", cashier[2]);
    xdotool(x.display, "key", "Return");
    await waitForText(till, "Trang chủ");
    await sleep(500);
    screenshotX(fbdir, join(shots, "3-home.png"));
  });
  await makeRun(x.display, "a second make run opens the same data: paired, straight to signing in", async (till) => {
    await waitForText(till, cashier[1].trim());
    await sleep(500);
    screenshotX(fbdir, join(shots, "4-again-login.png"));
    await click(till, x.display, cashier[1].trim());
    xdotool(x.display, "type", "--delay", "60", cashier[2]);
    xdotool(x.display, "key", "Return");
    await waitForText(till, "Trang chủ");
    screenshotX(fbdir, join(shots, "5-again-home.png"));
  });
} catch (error) {
  console.log(`not ok - ${error.stack ?? error}`);
  process.exitCode = 1;
} finally {
  x.stop();
}
