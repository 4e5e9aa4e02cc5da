// Stand-in page for the shell's tests: asks the host who it is, shows it, and
// tells the host the first screen is up.
const root = document.getElementById("root");
const ipc = window.__QUILLMERE_IPC__;

function show(title, lines) {
  const main = document.createElement("main");
  const h1 = document.createElement("h1");
  h1.textContent = title;
  main.append(h1);
  for (const text of lines) {
    const p = document.createElement("p");
    p.textContent = text;
    main.append(p);
  }
  const logo = document.createElement("img");
  logo.src = "/favicon-fixture.png";
  logo.alt = "";
  main.append(logo);
  root.replaceChildren(main);
}

async function start() {
  if (!ipc) return show("No bridge", ["window.__QUILLMERE_IPC__ is missing"]);
  const info = await ipc.post("app_info", {});
  document.documentElement.dataset.appInfo = JSON.stringify(info);
  show(info.name, [`${info.version} · ${info.os} · ${info.arch}`, `window: ${ipc.label}`, `secure: ${window.isSecureContext}`]);
  if (ipc.label === "main") await ipc.post("window_ready", {});
}

start().catch((e) => show("Start failed", [JSON.stringify(e)]));
