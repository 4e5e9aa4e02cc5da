import { describe, expect, it } from "vitest";
import { newId } from "./ids";

const bytes =
  (...b: number[]) =>
  () =>
    Uint8Array.from([...b, ...Array(10).fill(0)].slice(0, 10));
const zeros = bytes();
// Each case starts well after the previous one, since the generator keeps its last time.
let base = 1_900_000_000_000;
const nextBase = () => (base += 10_000_000);

const timeOf = (id: string) => parseInt(id.slice(0, 8) + id.slice(9, 13), 16);
const counterOf = (id: string) => parseInt(id.slice(15, 18), 16);

describe("newId", () => {
  it("lays out time, version, counter, variant and random digits", () => {
    const t = nextBase();
    const id = newId(t, bytes(0xff, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x11));
    expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(timeOf(id)).toBe(t);
    expect(id.slice(14, 18)).toBe("7000");
    // Variant 8 + (0xff & 3); then the first 15 digits of bytes 1 to 9.
    expect(id.slice(19)).toBe("b123-456789abcdef");
  });

  it("counts within one millisecond and carries into the next after 4096 ids", () => {
    const t = nextBase();
    const ids = Array.from({ length: 4097 }, () => newId(t, zeros));
    expect(counterOf(ids[0]!)).toBe(0);
    expect(counterOf(ids[1]!)).toBe(1);
    expect(timeOf(ids[4095]!)).toBe(t);
    expect(counterOf(ids[4095]!)).toBe(4095);
    expect(timeOf(ids[4096]!)).toBe(t + 1);
    expect(counterOf(ids[4096]!)).toBe(0);
    expect([...ids].sort()).toEqual(ids);
  });

  it("keeps order when the clock steps back a minute, and restarts the counter on a later time", () => {
    const t = nextBase();
    const first = newId(t, zeros);
    const back = newId(t - 60_000, zeros);
    expect(timeOf(back)).toBe(t);
    expect(counterOf(back)).toBe(1);
    expect(back > first).toBe(true);
    const later = newId(t + 5, zeros);
    expect([timeOf(later), counterOf(later)]).toEqual([t + 5, 0]);
  });

  it("draws from the cryptographic source by default", () => {
    const a = newId();
    const b = newId();
    expect(a).not.toBe(b);
    expect(b > a).toBe(true);
  });
});
