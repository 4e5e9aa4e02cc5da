// What a process's memory is made of, from /proc/<pid>/smaps: its mappings grouped by what they
// hold (the heap, other anonymous memory, shared memory by name, fonts, the engine's libraries,
// other files), each with its PSS split into anonymous, shared-memory and file-backed parts.
//   node smaps.mjs <pid>…   prints each process's groups, the largest first
import { closeSync, openSync, readFileSync, readSync } from "node:fs";

const sharedMemory = (name) =>
  name.startsWith("/memfd:") || name.startsWith("/dev/shm/") || name.startsWith("/SYSV") || name.startsWith("/dev/dri");

/** The group a mapping's name falls in: shared memory keeps its name, without the numbers that differ between buffers. */
export function mappingGroup(name) {
  if (name === "") return "anonymous";
  if (name === "[heap]") return "the heap";
  if (name.startsWith("[stack")) return "stacks";
  if (name.startsWith("[anon:")) return name;
  if (name.startsWith("[")) return name;
  if (sharedMemory(name))
    return `shared ${name.replace(/ \(deleted\)$/, "").replace(/[0-9a-f]{6,}|\d+/gi, "#")}`;
  if (/\.(ttf|otf|ttc|pfb|woff2?)$/i.test(name) || name.includes("/fonts/")) return "fonts";
  if (/fontconfig/.test(name)) return "font caches";
  if (/\.so(\.|$)/.test(name)) return /webkit|javascriptcore|icu|gtk|gdk|glib|gio|cairo|pango|harfbuzz|sqlcipher|crypto|ssl/i.test(name) ? name.replace(/.*\//, "") : "other libraries";
  return name.replace(/ \(deleted\)$/, "");
}

/** The groups of one process: Map(group → {pss, anon, rss, count}) in kB, anon the resident anonymous pages (a file's copied ones included). */
export function smapsGroups(pid) {
  const groups = new Map();
  let current = null;
  for (const line of readFileSync(`/proc/${pid}/smaps`, "utf8").split("\n")) {
    const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \d+\s*(.*)$/.exec(line);
    if (head) {
      const group = mappingGroup(head[1].trim());
      current = groups.get(group) ?? { pss: 0, anon: 0, rss: 0, count: 0 };
      current.count += 1;
      groups.set(group, current);
      continue;
    }
    const field = /^(Pss|Anonymous|Rss):\s+(\d+) kB/.exec(line);
    if (!field || !current) continue;
    const key = { Pss: "pss", Anonymous: "anon", Rss: "rss" }[field[1]];
    current[key] += Number(field[2]);
  }
  return groups;
}

/** A process's PSS split (kB) from smaps_rollup: {pss, anon, shmem, file}. */
export function pssSplit(pid) {
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
  const kb = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(rollup)?.[1] ?? 0);
  return { pss: kb("Pss"), anon: kb("Pss_Anon"), shmem: kb("Pss_Shmem"), file: kb("Pss_File") };
}

/** The page frames of a process's file-backed pages in memory (its shared memory left out). */
function filePageFrames(pid) {
  const frames = [];
  const fd = openSync(`/proc/${pid}/pagemap`, "r");
  try {
    for (const line of readFileSync(`/proc/${pid}/maps`, "utf8").split("\n")) {
      const m = /^([0-9a-f]+)-([0-9a-f]+) \S+ \S+ \S+ (\d+)\s*(.*)$/.exec(line);
      if (!m || m[3] === "0" || sharedMemory(m[4])) continue;
      const first = parseInt(m[1], 16) / 4096;
      const count = parseInt(m[2], 16) / 4096 - first;
      const entries = Buffer.alloc(count * 8);
      readSync(fd, entries, 0, entries.length, first * 8);
      for (let i = 0; i < count; i++) {
        const high = entries.readUInt32LE(i * 8 + 4);
        // Present (bit 63) and a page of a file (bit 61): a file's pages copied on write are anonymous.
        if ((high & 0xa0000000) >>> 0 !== 0xa0000000) continue;
        frames.push((high & 0x7fffff) * 2 ** 32 + entries.readUInt32LE(i * 8));
      }
    }
  } finally {
    closeSync(fd);
  }
  return frames;
}

/**
 * The file-backed PSS of each process in kB had these processes the machine to themselves: a page
 * of a file that k of them map counts 1/k to each, however many other programs map it too (their
 * coming and going moves the PSS itself). Map(pid → kB), or null where page frames are hidden
 * (they need root).
 */
export function filePssAmong(pids) {
  const framesOf = new Map();
  for (const pid of pids) {
    try {
      framesOf.set(pid, filePageFrames(pid));
    } catch {
      // gone meanwhile
    }
  }
  const all = [...framesOf.values()].flat();
  if (all.length > 0 && all.every((frame) => frame === 0)) return null;
  const mappers = new Map();
  for (const frame of all) mappers.set(frame, (mappers.get(frame) ?? 0) + 1);
  return new Map([...framesOf].map(([pid, frames]) => [pid, frames.reduce((kb, frame) => kb + 4 / mappers.get(frame), 0)]));
}

if (import.meta.url === `file://${process.argv[1]}`) {
  for (const pid of process.argv.slice(2)) {
    const comm = readFileSync(`/proc/${pid}/comm`, "utf8").trim();
    const groups = [...smapsGroups(pid)].sort((a, b) => b[1].pss - a[1].pss);
    const total = groups.reduce((sum, [, g]) => sum + g.pss, 0);
    console.log(`${pid} ${comm}: PSS ${(total / 1024).toFixed(1)} MB`);
    for (const [name, g] of groups.slice(0, 25))
      console.log(
        `  ${(g.pss / 1024).toFixed(1).padStart(7)} MB (resident ${(g.rss / 1024).toFixed(1)}, anonymous ${(g.anon / 1024).toFixed(1)}) ${g.count}× ${name}`,
      );
  }
}
