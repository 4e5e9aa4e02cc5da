import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { vfdFrameBytes, vfdLabels, vfdLayout, vfdProtocols, vfdWidths } from "./pole/vfd";
import { displayPayload, displayPayloadLimit, sanitizeDisplayState } from "./state";

const money = fc.oneof(fc.integer({ min: -1e9, max: 1e12 }), fc.double(), fc.constant(1e21));
const text = fc.oneof(fc.string({ unit: "binary", maxLength: 60 }), fc.constantFrom("Sữa tươi Vinamilk 1L", "\x1b@\x0c", "Đậu phụ\r\nx"));
const line = fc.record(
  { name: text, quantity: text, total: money, unitPrice: money, discount: money, groupName: text, listPrice: money },
  { requiredKeys: ["name", "quantity", "total"] },
);
const state = fc.record(
  {
    mode: fc.constantFrom("idle", "cart", "payment", "thanks", "other"),
    storeName: text,
    language: fc.constantFrom("vi", "en", "fr"),
    logoUrl: fc.constantFrom("https://x.example/logo.png", "javascript:alert(1)", "data:image/png;base64,AAAA", "http://x/a.png"),
    lines: fc.array(fc.oneof(line, fc.anything({ maxDepth: 1 })), { maxLength: 8 }),
    subtotal: money,
    discount: money,
    customer: text,
    points: fc.record({ used: money, value: money }),
    payment: fc.oneof(fc.record({ paid: money, remaining: money }), fc.constant(null)),
    qr: text,
    change: money,
    debt: money,
    note: text,
    total: money,
  },
  { requiredKeys: ["mode", "storeName", "lines", "total"] },
);

describe("the customer display state from any payload", () => {
  it("is read without throwing, and what is kept goes back and forth unchanged", () => {
    fc.assert(
      fc.property(fc.oneof(state.map((s) => JSON.stringify(s)), fc.string({ unit: "binary", maxLength: 80 }), fc.json()), (payload) => {
        const read = sanitizeDisplayState(payload);
        if (read === null) return;
        const again = displayPayload(read);
        expect(new TextEncoder().encode(again).length).toBeLessThanOrEqual(displayPayloadLimit);
        expect(sanitizeDisplayState(again)).toEqual(read);
        if (read.logoUrl !== undefined) expect(read.logoUrl).toMatch(/^(https:\/\/|data:image\/)/i);
      }),
      { numRuns: 800 },
    );
  });

  it("reaches the pole display as plain characters only, never as its control codes", () => {
    fc.assert(
      fc.property(state, fc.constantFrom(...vfdWidths), fc.constantFrom(...vfdProtocols), text, (s, width, protocol, greeting) => {
        const read = sanitizeDisplayState(JSON.stringify(s));
        if (read === null) return;
        const layout = vfdLayout(read, vfdLabels(read.language), width, greeting);
        for (const frame of [layout.main, layout.item].filter((f) => f !== undefined)) {
          for (const row of frame) {
            expect(row.length).toBeLessThanOrEqual(width);
            expect(row).toMatch(/^[\x20-\x7e]*$/);
          }
          const bytes = vfdFrameBytes(frame, protocol, width);
          const control = protocol === "PLAIN" ? 3 : protocol === "CD5220" ? 8 : 10;
          expect(bytes.length).toBe(2 * width + control);
          expect(bytes.filter((b) => b < 0x20 || b > 0x7e).length).toBeLessThanOrEqual(control);
        }
      }),
      { numRuns: 800 },
    );
  });
});
