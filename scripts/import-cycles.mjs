#!/usr/bin/env node
// Import circles among the front end's modules: node scripts/import-cycles.mjs [ROOT]
// Follows the relative imports and re-exports (type-only ones too) of web/**/*.ts(x), tests and
// declaration files left out; prints each circle, then "N circles", and exits 1 if there are any.
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";

const root = resolve(process.argv[2] ?? ".");
const web = join(root, "web");
if (!existsSync(web)) {
  console.error(`no web/ under ${root}`);
  process.exit(2);
}

const isModule = (name) => /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) && !name.endsWith(".d.ts");

function modulesUnder(folder) {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return entry.name === "node_modules" ? [] : modulesUnder(path);
    return isModule(entry.name) ? [path] : [];
  });
}

const modules = new Set(modulesUnder(web));
const isFile = (path) => existsSync(path) && statSync(path).isFile();

function target(from, specifier) {
  const base = resolve(dirname(from), specifier);
  const candidates = [base, `${base}.ts`, `${base}.tsx`, join(base, "index.ts"), join(base, "index.tsx")];
  const found = candidates.find(isFile);
  return found && modules.has(found) ? found : null;
}

// `import … from "./x"`, `import "./x"`, `export … from "./x"`, with or without `type`.
const importPattern = /\b(?:import|export)\s+(?:type\s+)?(?:[^'"]*?\sfrom\s+)?["'](\.\.?\/[^"']+)["']/g;

const edges = new Map();
for (const file of modules) {
  const text = readFileSync(file, "utf8");
  const next = new Set();
  for (const [, specifier] of text.matchAll(importPattern)) {
    const to = target(file, specifier);
    if (to) next.add(to);
  }
  edges.set(file, [...next]);
}

// Strongly connected components (Tarjan), walked with an explicit stack so deep chains cannot
// overflow the call stack. Each component of two or more modules is a circle.
function circles() {
  let counter = 0;
  const order = new Map();
  const low = new Map();
  const open = [];
  const onOpen = new Set();
  const found = [];
  for (const start of modules) {
    if (order.has(start)) continue;
    const walk = [{ node: start, next: 0 }];
    order.set(start, counter);
    low.set(start, counter++);
    open.push(start);
    onOpen.add(start);
    while (walk.length > 0) {
      const frame = walk[walk.length - 1];
      const out = edges.get(frame.node);
      if (frame.next < out.length) {
        const to = out[frame.next++];
        if (!order.has(to)) {
          order.set(to, counter);
          low.set(to, counter++);
          open.push(to);
          onOpen.add(to);
          walk.push({ node: to, next: 0 });
        } else if (onOpen.has(to)) {
          low.set(frame.node, Math.min(low.get(frame.node), order.get(to)));
        }
        continue;
      }
      walk.pop();
      if (walk.length > 0) {
        const parent = walk[walk.length - 1].node;
        low.set(parent, Math.min(low.get(parent), low.get(frame.node)));
      }
      if (low.get(frame.node) === order.get(frame.node)) {
        const component = [];
        let member;
        do {
          member = open.pop();
          onOpen.delete(member);
          component.push(member);
        } while (member !== frame.node);
        if (component.length > 1) found.push(component);
      }
    }
  }
  return found;
}

const found = circles();
for (const component of found) {
  console.log(
    `circle: ${component
      .map((file) => relative(root, file))
      .sort()
      .join(", ")}`,
  );
}
console.log(`${found.length} circles`);
process.exit(found.length > 0 ? 1 : 0);
