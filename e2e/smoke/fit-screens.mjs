// What the cashier needs on the screens around the sale, in the real till window at its smallest
// size (1024 × 600) and its usual one (1280 × 800), in both languages, by real key presses and
// clicks: the PIN pad on the sign-in and the lock screens, the cash page's "Go to sales" and "Close
// shift", the shortcut help's close button, the stock adjustment page's search box with its hits
// and a scan's notice (worded in the language on screen, also after F8), and the customers page's
// search box taking the focus. Each must lie inside the window and be the element drawn at its
// centre and inner corners, not only free of overflow. One till start; the window is resized
// between passes. Every pass is walked and what failed is told together at the end.
//   node fit-screens.mjs <quillmere-pos> <output folder>
import { join } from "node:path";
import {
  clickOn,
  demoOwner,
  endWatches,
  inViewAnswers,
  otherLanguage,
  pressesIn,
  pressKeys,
  pressProblems,
  resizeWindow,
  screenshotX,
  startRun,
  switchLanguage,
  waitFor,
  xdotool,
} from "./lib.mjs";

const [exe, outDir] = process.argv.slice(2);
if (!exe || !outDir) {
  console.error("usage: node fit-screens.mjs <quillmere-pos> <output folder>");
  process.exit(2);
}

const small = [1024, 600];
const usual = [1280, 800];
const owner = demoOwner;
const words = {
  vi: { goSell: "Đi tới bán hàng", close: "Đóng ca", notFound: "Không tìm thấy mã" },
  en: { goSell: "Go to sales", close: "Close shift", notFound: "was not found" },
};
const unknownCode = "8930000000017";

// Signed in below, where the sign-in screen is looked at; the network to the store can be taken away.
const run = await startRun(exe, outDir, { size: small, member: null, network: true });
const { till, x, fbdir } = run;
const key = (...keys) => xdotool(x.display, "key", ...keys);
const type = (text) => xdotool(x.display, "type", "--delay", "120", text);
// A keyboard-wedge scanner: the code's keys and Enter in one burst of one process.
const scan = (code) => xdotool(x.display, "key", "--delay", "5", ...code, "Return");
const window = () => ["search", "--onlyvisible", "--name", "^Quillmere POS$"];

let size = small;
let language = "vi";
let shots = 0;
const problems = [];
const pass = () => `${language} ${size.join("×")}`;

async function resize(to) {
  await resizeWindow(till, x.display, ...to);
  size = to;
  pressesIn(pass());
}

/** F8 on a page of the layout, the flag's button on the sign-in screen. */
async function nextLanguage({ byFlag = false } = {}) {
  const next = otherLanguage(language);
  if (!byFlag) language = await switchLanguage(till, x.display, next);
  else {
    await click(
      `document.querySelector('.language-button[aria-label][aria-pressed="false"]')`,
      "the other language's flag",
    );
    await waitFor(till, `document.documentElement.lang === "${next}"`, `the screen in ${next}`);
    language = next;
  }
  pressesIn(pass());
}

/**
 * `check` in this language at this size, in the other language, then at the other size in both
 * (`halfway` before the size changes). The language is switched by F8, or by its flag's button.
 */
async function everyPass(check, { byFlag = false, halfway = async () => {} } = {}) {
  await check();
  await nextLanguage({ byFlag });
  await check();
  await halfway();
  await resize(size === small ? usual : small);
  await check();
  await nextLanguage({ byFlag });
  await check();
}

const click = (element, what) => clickOn(till, x.display, element, what);

/** The pointer moved to a point of the window, then its buttons (4 and 5 turn the wheel). */
const pointer = ([px, py], ...buttons) =>
  xdotool(x.display, ...window(), "mousemove", "--window", "%1", px, py, ...buttons);

/**
 * Each named element inside the window and the one drawn at its centre and a little in from two
 * opposite corners (or something inside it); a problem noted for each that is not.
 */
async function inView(screen, elements) {
  const answers = await inViewAnswers(till, elements);
  for (const [name, answer] of Object.entries(answers))
    if (answer !== "ok") problems.push(`${screen} (${pass()}): ${name}: ${answer}`);
  shots += 1;
  const name = `${String(shots).padStart(2, "0")}-${screen.replaceAll(" ", "-")}-${language}-${size.join("x")}.png`;
  screenshotX(fbdir, join(outDir, name));
}

const button = (scope, text) =>
  `[...document.querySelectorAll(${JSON.stringify(scope)})].find((b) => b.innerText.trim() === ${JSON.stringify(text)})`;
const padKeys = {
  "the PIN pad": "document.querySelector('.pin-pad')",
  "the key 0": button(".pin-keys button", "0"),
  "the erase key ⌫": "document.querySelector('.pin-erase')",
  "the sign-in key ✓": "document.querySelector('.pin-submit')",
  "another member": "document.querySelector('.login-pin .staff-link')",
};
const pad = (screen) => inView(screen, padKeys);

// What the cashier may press on the sign-in screen, held where they stand as the offline note comes and goes.
const signInControls = {
  "the key 2": button(".pin-keys button", "2"),
  "the key 5": button(".pin-keys button", "5"),
  "the erase key ⌫": "document.querySelector('.pin-erase')",
  "the sign-in key ✓": "document.querySelector('.pin-submit')",
  "another member": "document.querySelector('.login-pin .staff-link')",
  "the other language's flag": `document.querySelector('.language-button[aria-pressed="false"]')`,
};
const offlineNote = "document.querySelector('.login-screen .login-offline')";

/**
 * The network goes while the PIN is typed: ✓ pressed by pointer finds the store out of reach and the
 * offline note comes; then the network comes back with the pointer resting on 5, and the note goes by
 * itself. Neither moves any of the sign-in screen's controls.
 */
async function networkGoesAndComes() {
  await run.network.cut();
  type(owner.pin);
  await waitFor(till, "document.querySelectorAll('.pin-dot.filled').length === 6", "the PIN typed");
  await clickOn(till, x.display, padKeys["the sign-in key ✓"], "✓ with the network gone", { guard: signInControls });
  const noted = await waitFor(till, offlineNote, "the offline note", { timeoutMs: 15_000 }).catch((error) =>
    problems.push(`sign-in (${pass()}): ${error.message.split("\n")[0]}`),
  );
  if (noted === true) await inView("sign-in offline", padKeys);
  await run.network.restore();
  await clickOn(till, x.display, signInControls["the key 5"], "the key 5 as the network comes back", {
    click: false,
    guard: signInControls,
  });
  await waitFor(till, `!${offlineNote}`, "the offline note gone with the network back", { timeoutMs: 60_000 });
  await endWatches(till);
}
const cashActions = () =>
  inView("cash page", {
    "Go to sales": button(".cash-page button", words[language].goSell),
    "Close shift": button(".cash-page button", words[language].close),
  });
const helpParts = {
  "the title": "document.querySelector('dialog.shortcut-help h2')",
  "the close button": "[...document.querySelectorAll('dialog.shortcut-help button')].at(-1)",
};
/** The wheel turned over the help until what scrolls there is at its top (up) or its end. */
async function wheel(direction) {
  const at = await till.eval(
    "const r = document.querySelector('dialog.shortcut-help').getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];",
  );
  await endWatches(till);
  pointer(at, "click", "--repeat", 12, direction === "up" ? 4 : 5);
  const done = direction === "up" ? "e.scrollTop === 0" : "e.scrollTop + e.clientHeight >= e.scrollHeight - 1";
  await waitFor(
    till,
    `[document.querySelector('dialog.shortcut-help'), ...document.querySelectorAll('dialog.shortcut-help *')]
       .filter((e) => e.scrollHeight > e.clientHeight + 1).every((e) => ${done})`,
    `the help's list scrolled ${direction}`,
    { timeoutMs: 5000 },
  ).catch((error) => problems.push(`shortcut help (${pass()}): ${error.message.split("\n")[0]}`));
}
async function help() {
  key("F1");
  await waitFor(till, "document.querySelector('dialog.shortcut-help[open]')", "the shortcut help");
  await inView("shortcut help", helpParts);
  // Its list to the top and to the end by the wheel: the title and the close button stay in view.
  await wheel("up");
  await inView("shortcut help at the top", {
    ...helpParts,
    "the first shortcut": "document.querySelector('dialog.shortcut-help li')",
  });
  await wheel("down");
  await inView("shortcut help at the end", {
    ...helpParts,
    "the last shortcut": "[...document.querySelectorAll('dialog.shortcut-help li')].at(-1)",
  });
  key("Escape");
  await waitFor(till, "!document.querySelector('dialog.shortcut-help')", "the shortcut help closed");
}
/**
 * Words typed into the focused field at a person's pace, typed again when keys went missing (a
 * machine this loaded can deliver two of them close enough together to pass for a scanner's).
 */
async function typeQuery(text) {
  for (let attempt = 1; ; attempt++) {
    type(text);
    const typed = await waitFor(till, `document.activeElement?.value === ${JSON.stringify(text)}`, `"${text}" typed`, {
      timeoutMs: 5000,
    }).catch((error) => (attempt < 3 ? null : Promise.reject(error)));
    if (typed) return;
    key("ctrl+a", "BackSpace");
  }
}

async function adjustment() {
  await waitFor(
    till,
    `document.querySelector('.stock-notice')?.innerText.includes(${JSON.stringify(words[language].notFound)})`,
    `the scan's notice worded in ${language}`,
    { timeoutMs: 5000 },
  ).catch((error) => problems.push(`adjustment page (${pass()}): ${error.message.split("\n")[0]}`));
  await inView("adjustment page", {
    "the search box": "document.querySelector('.stock-search')",
    "the scan's notice": "document.querySelector('.stock-notice')",
    ...Object.fromEntries(
      Array.from({ length: 3 }, (_, i) => [`hit ${i + 1}`, `document.querySelectorAll('.stock-hits button')[${i}]`]),
    ),
  });
}

try {
  pressesIn(pass());
  // The sign-in screen, once the first download is done: the owner picked, the pad at both sizes.
  await click(button(".member-button .member-name", owner.name), "the owner's name");
  await waitFor(till, "document.querySelector('.pin-pad')", "the PIN pad");
  await everyPass(
    async () => {
      await pad("sign-in");
      await networkGoesAndComes();
    },
    { byFlag: true },
  );
  type(owner.pin);
  await pressKeys(till, x.display, "the PIN", "Return");
  await waitFor(till, "document.querySelector('.main-layout nav')", "the layout after signing in");

  // A shift opened on the cash page; its actions at both sizes.
  key("F6");
  await waitFor(till, "document.activeElement?.closest('.cash-open-form')", "the opening cash focused");
  type("500000");
  key("Return");
  await waitFor(till, "document.querySelector('.cash-open .cash-figure')", "the shift open with its figure");
  await everyPass(cashActions);

  // The shortcut help over the sale screen, whose list is the longest; "Go to sales" by pointer
  // where it can be reached, else the navigation's button.
  if (problems.some((p) => p.startsWith("cash")))
    await click("document.querySelectorAll('.main-nav .nav-item')[1]", "the sale page's button");
  else await click(button(".cash-page button", words[language].goSell), "Go to sales");
  await waitFor(till, "document.activeElement?.id === 'sale-search'", "the sale screen's search box focused");
  await everyPass(help);

  // The stock adjustment page: a search that finds several products, then a code no product has.
  await click("document.querySelectorAll('.main-nav .nav-item')[4]", "the stock page's button");
  await click("document.querySelector('.stock-tab[href$=\"/inventory/adjust\"]')", "the adjustment tab");
  await waitFor(till, "document.activeElement?.classList.contains('stock-search')", "the adjustment search focused");
  await typeQuery("hao hao");
  await waitFor(till, "document.querySelectorAll('.stock-hits button').length >= 3", "products found");
  scan(unknownCode);
  await waitFor(
    till,
    `document.querySelector('.stock-notice')?.innerText.includes("${unknownCode}")`,
    "the scan's notice",
  );
  await everyPass(adjustment);

  // The customers page takes the typing in its search box at once.
  await click("document.querySelectorAll('.main-nav .nav-item')[3]", "the customers page's button");
  await waitFor(till, "document.querySelector('.customers-search')", "the customers page");
  await waitFor(till, "document.activeElement?.classList.contains('customers-search')", "the search box focused", {
    timeoutMs: 5000,
  }).catch(() => problems.push(`customers page (${pass()}): the search box is not focused when the page opens`));

  // The lock screen (F9) with the owner still picked: the pad at both sizes, its keys by pointer.
  key("F9");
  await waitFor(till, "document.querySelector('.pin-pad')", "the lock screen's PIN pad");
  await everyPass(() => pad("lock"), {
    byFlag: true,
    halfway: async () => {
      if (problems.some((p) => p.startsWith("lock"))) return;
      const dots = "document.querySelectorAll('.pin-dot.filled').length";
      await click(button(".pin-keys button", "0"), "the key 0");
      await waitFor(till, `${dots} === 1`, "a digit from the key 0");
      await click("document.querySelector('.pin-erase')", "the erase key");
      await waitFor(till, `${dots} === 0`, "the digit erased");
    },
  });

  problems.push(...(await pressProblems(till)));
  if (problems.length > 0) throw new Error(`what the cashier cannot see or reach:\n  ${problems.join("\n  ")}`);
  console.log(
    "ok - the PIN pad, the cash actions, the help's close, the stock search and the customers' search in view at both sizes in both languages",
  );
} catch (error) {
  // What the watches found before the walk stopped is told too.
  const found = [...problems, ...(await pressProblems(till, { settle: false }).catch(() => []))];
  console.log(
    `not ok - the screens around the sale\n${error.stack ?? error}${found.length > 0 ? `\nbefore that:\n  ${found.join("\n  ")}` : ""}\n--- till stderr ---\n${till.stderr.slice(-3000)}`,
  );
  process.exitCode = 1;
} finally {
  await run.end();
}
