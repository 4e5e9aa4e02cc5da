import { describe, expect, it } from "vitest";
import { stringTables } from "../strings";
import { adviceLines, type HeldBack } from "./advice";
import {
  canHideEntry,
  entryLevel,
  levelOf,
  referenceAndAmount,
  refusalCode,
  warningLevels,
  warningsOf,
  type OutboxStats,
} from "./review";

describe("warning levels", () => {
  it("knows 38 codes, each with a text and advice in both languages", () => {
    expect(Object.keys(warningLevels)).toHaveLength(38);
    for (const table of [stringTables.en, stringTables.vi]) {
      for (const code of Object.keys(warningLevels)) {
        expect((table.sync.warning as Record<string, string>)[code], code).toBeTruthy();
        expect((table.sync.advice.items as Record<string, string>)[code], code).toBeTruthy();
      }
    }
  });

  it.each([
    ["ARITHMETIC_MISMATCH", "INFO", "ACT"],
    ["DEVICE_SEQ_GAP", "CRITICAL", "INFO"],
    ["SOMETHING_NEW", "critical", "ACT"],
    ["SOMETHING_NEW", "error", "ACT"],
    ["SOMETHING_NEW", "INFO", "INFO"],
    ["SOMETHING_NEW", "review", "CHECK"],
    ["SOMETHING_NEW", "WARN", "CHECK"],
    ["SOMETHING_NEW", "LOUD", "CHECK"],
    ["constructor", "__proto__", "CHECK"],
    ["toString", "valueOf", "CHECK"],
    ["hasOwnProperty", "INFO", "INFO"],
  ])("%s with severity %s is %s", (code, severity, level) => {
    expect(levelOf(code, severity)).toBe(level);
  });

  it("reads a stored result's warnings, dropping items without a code, INFO without a severity", () => {
    const warnings = warningsOf(
      JSON.stringify({
        warnings: [{ code: "NEW_ONE" }, { severity: "ERROR" }, { code: "NEGATIVE_STOCK", message: "m" }],
      }),
    );
    expect(warnings).toEqual([
      { code: "NEW_ONE", severity: "INFO", message: null, level: "INFO" },
      { code: "NEGATIVE_STOCK", severity: "INFO", message: "m", level: "CHECK" },
    ]);
    expect(entryLevel(warnings)).toBe("CHECK");
    expect(warningsOf("{not json")).toEqual([]);
    expect(warningsOf(JSON.stringify({ warnings: "none" }))).toEqual([]);
    expect(warningsOf(null)).toEqual([]);
  });
});

describe("review entries", () => {
  it.each([
    [{ order: { order_no: "HD-1", total: "45000.50" } }, "HD-1", 45001],
    [{ receipt_no: "NK-2", lines: [], total: 12 }, "NK-2", 12],
    [{ customer: { name: "Chị Hoa", phone: "09" } }, "Chị Hoa", null],
    [{ no: "", document: { no: "DC-3" }, total: "abc" }, "DC-3", null],
    [{ amount: "5.00" }, null, null],
  ])("finds the reference and amount of %j", (payload, reference, amount) => {
    expect(referenceAndAmount(JSON.stringify(payload))).toEqual({ reference, amount });
  });

  it("lets every note be hidden, but of the refusals only those that touch neither orders nor stock", () => {
    expect(canHideEntry("NEEDS_REVIEW", "SALE_CREATED")).toBe(true);
    for (const type of ["PRINT_JOB_ACKED", "STORE_PRODUCT_UPDATED", "STORE_PRODUCT_BARCODE_ADDED"]) {
      expect(canHideEntry("FAILED", type)).toBe(true);
    }
    expect(canHideEntry("FAILED", "SALE_CREATED")).toBe(false);
    expect(canHideEntry("PENDING", "PRINT_JOB_ACKED")).toBe(false);
  });

  it("turns a stored refusal into its text key", () => {
    expect(refusalCode("sync.event-invalid")).toBe("sync_event_invalid");
    expect(refusalCode("INVALID_PAYLOAD")).toBe("INVALID_PAYLOAD");
    expect(refusalCode(null)).toBe("other");
  });
});

describe("advice", () => {
  const stats = (counts: Partial<OutboxStats["counts"]>, extra: Partial<OutboxStats> = {}): OutboxStats => ({
    counts: { PENDING: 0, SENDING: 0, NEEDS_REVIEW: 0, FAILED: 0, ACKNOWLEDGED: 0, ...counts },
    oldestUnsentAt: null,
    lastPushAt: null,
    lastPullAt: null,
    lastContactAt: null,
    cursor: null,
    catalogAfter: null,
    nextDeviceSeq: null,
    restoreRecovery: { active: false, remaining: 0 },
    ...extra,
  });
  const now = Date.parse("2026-12-15T10:00:00.000Z");
  const keys = (s: OutboxStats, online = true, held?: HeldBack) => adviceLines(s, online, now, held).map((l) => l.key);
  const stuck = { code: "EVENT_TOO_LARGE", cursor: "5000", since: "2026-12-15T09:00:00.000Z" } as const;

  it.each([
    ["all good", stats({ ACKNOWLEDGED: 5 }), true, ["allGood"]],
    ["offline with nothing waiting", stats({}), false, ["offline"]],
    ["offline with some waiting", stats({ PENDING: 3 }), false, ["offline", "pending"]],
    ["many waiting", stats({ PENDING: 99, SENDING: 1 }), true, ["pendingMany"]],
    [
      "an old one waiting",
      stats({ PENDING: 1 }, { oldestUnsentAt: "2026-12-15T09:29:59.000Z" }),
      true,
      ["pending", "pendingOld"],
    ],
    ["only sending", stats({ SENDING: 2 }), true, ["pending", "sending"]],
    [
      "a restore, refusals and notes",
      stats({ FAILED: 1, NEEDS_REVIEW: 2 }, { restoreRecovery: { active: true, remaining: 4 } }),
      true,
      ["restoring", "failed", "review"],
    ],
    ["a record set aside", stats({ ACKNOWLEDGED: 5 }), true, ["setAside"], { setAside: 1, pullStuck: null }],
    [
      "more records set aside than the list keeps",
      stats({ ACKNOWLEDGED: 5 }),
      true,
      ["setAsideMore"],
      { setAside: 50, setAsideDropped: 7, pullStuck: null },
    ],
    [
      "every listed record mended",
      stats({ ACKNOWLEDGED: 5 }),
      true,
      ["allGood"],
      { setAside: 0, setAsideDropped: 7, pullStuck: null },
    ],
    [
      "a pull that cannot go on, and records set aside",
      stats({ FAILED: 1, PENDING: 2 }),
      true,
      ["failed", "pullStuck", "pending", "setAside"],
      { setAside: 3, pullStuck: stuck },
    ],
    [
      "only events whose answers are too large",
      stats({ SENDING: 2, ACKNOWLEDGED: 5 }),
      true,
      ["pushHeld"],
      { setAside: 0, pullStuck: null, pushHeld: 2 },
    ],
  ])("%s", (_name, s, online, expected, held?: HeldBack) => {
    expect(keys(s, online, held)).toEqual(expected);
  });

  it("counts as unsent and being sent only the events the server does not have yet", () => {
    expect(adviceLines(stats({ SENDING: 3 }), true, now, { setAside: 0, pullStuck: null, pushHeld: 2 })).toEqual([
      { key: "pushHeld", tone: "warning", count: 2 },
      { key: "pending", tone: "warning", count: 1 },
      { key: "sending", tone: "good", count: 1 },
    ]);
  });

  it("tells how many records were set aside, and where and since when the pull stopped", () => {
    expect(adviceLines(stats({}), true, now, { setAside: 2, pullStuck: stuck })).toEqual([
      { key: "pullStuck", tone: "bad", cursor: "5000", since: "2026-12-15T09:00:00.000Z" },
      { key: "setAside", tone: "warning", count: 2 },
    ]);
  });
});
