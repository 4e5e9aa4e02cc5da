import { describe, expect, it } from "vitest";
import { downloadLine, progressPercent } from "./text";

describe("progress figures", () => {
  it.each([
    [{ phase: "preparing" as const }, 0],
    [{ phase: "install" as const }, 100],
    [{ phase: "download" as const, downloaded: 333, total: 1000 }, 33],
    [{ phase: "download" as const, downloaded: 1200, total: 1000 }, 100],
    [{ phase: "download" as const, downloaded: 5, total: null }, null],
  ])("bar of %o: %s", (progress, percent) => {
    expect(progressPercent(progress)).toBe(percent);
  });

  it.each([
    [12_900_000, null, "en", "12.3 MB"],
    [12_900_000, null, "vi", "12,3 MB"],
    [5_242_880, 10_485_760, "en", "50% · 5.0 / 10.0 MB"],
    [0, 10_485_760, "en", "0% · 0.0 / 10.0 MB"],
  ])("download line of %d of %s in %s", (downloaded, total, language, line) => {
    expect(downloadLine(downloaded, total, language)).toBe(line);
  });
});
