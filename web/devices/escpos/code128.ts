// Code 128 set B: values, bar widths and module counts.

// Bar-space widths of values 0 to 105, six digits each, 11 modules in all.
const patterns = (
  "212222 222122 222221 121223 121322 131222 122213 122312 132212 221213 " +
  "221312 231212 112232 122132 122231 113222 123122 123221 223211 221132 " +
  "221231 213212 223112 312131 311222 321122 321221 312212 322112 322211 " +
  "212123 212321 232121 111323 131123 131321 112313 132113 132311 211313 " +
  "231113 231311 112133 112331 132131 113123 113321 133121 313121 211331 " +
  "231131 213113 213311 213131 311123 311321 331121 312113 312311 332111 " +
  "314111 221411 431111 111224 111422 121124 121421 141122 141221 112214 " +
  "112412 122114 122411 142112 142211 241211 221114 413111 241112 134111 " +
  "111242 121142 121241 114212 124112 124211 411212 421112 421211 212141 " +
  "214121 412121 111143 111341 131141 114113 114311 411113 411311 113141 " +
  "114131 311141 411131 211412 211214 211232"
).split(" ");

const stop = [2, 3, 3, 1, 1, 1, 2];
const startB = 104;

export function isCode128Text(text: string): boolean {
  return text.length > 0 && /^[\x20-\x7e]+$/.test(text);
}

export function code128Values(text: string): number[] {
  if (!isCode128Text(text)) throw new Error("Code 128 B takes printable ASCII only");
  const data = Array.from(text, (c) => c.charCodeAt(0) - 32);
  const sum = data.reduce((acc, value, i) => acc + value * (i + 1), startB);
  return [startB, ...data, sum % 103];
}

/** Element widths in modules, bar first, ending with the stop pattern. */
export function code128Widths(text: string): number[] {
  const widths = code128Values(text).flatMap((value) => Array.from(patterns[value]!, Number));
  return [...widths, ...stop];
}

export function code128Modules(text: string): number {
  return 11 * (text.length + 2) + 13;
}

/** One stretch of a Code 128 symbol in one code set. */
export interface Code128Run {
  set: "B" | "C";
  text: string;
}

const isDigit = (c: string | undefined) => c !== undefined && c >= "0" && c <= "9";

/**
 * The fewest symbols for a printable ASCII text, using set C (two digits a
 * symbol) over runs of digits where the switches pay for themselves.
 */
export function code128Runs(text: string): Code128Run[] {
  if (!isCode128Text(text)) throw new Error("Code 128 B takes printable ASCII only");
  const n = text.length;
  // best[i][s]: fewest data symbols for text[i..] when set s is in force at i.
  const best = Array.from({ length: n + 1 }, () => [0, 0]);
  const sets = [0, 1] as const; // 0 = B, 1 = C
  for (let i = n - 1; i >= 0; i--) {
    const pair = isDigit(text[i]) && isDigit(text[i + 1]);
    const stay = [1 + best[i + 1]![0]!, pair ? 1 + best[i + 2]![1]! : Infinity];
    for (const s of sets) best[i]![s] = Math.min(stay[s]!, 1 + stay[1 - s]!);
  }
  const runs: Code128Run[] = [];
  let set: 0 | 1 = best[0]![1]! < best[0]![0]! ? 1 : 0;
  for (let i = 0; i < n;) {
    const pair = isDigit(text[i]) && isDigit(text[i + 1]);
    const stay = set === 0 ? 1 + best[i + 1]![0]! : pair ? 1 + best[i + 2]![1]! : Infinity;
    if (stay > best[i]![set]!) set = set === 0 ? 1 : 0;
    const step = set === 1 ? 2 : 1;
    const last = runs.at(-1);
    const name = set === 1 ? "C" : "B";
    if (last?.set === name) last.text += text.slice(i, i + step);
    else runs.push({ set: name, text: text.slice(i, i + step) });
    i += step;
  }
  return runs;
}

/** Modules of a symbol in these runs: start, data, a switch between runs, checksum and stop. */
export function code128RunModules(runs: readonly Code128Run[]): number {
  const data = runs.reduce((sum, run) => sum + (run.set === "C" ? run.text.length / 2 : run.text.length), 0);
  return 11 * (data + runs.length - 1 + 2) + 13;
}
