import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { SearchBenchmarkPage } from "./SearchBenchmarkPage";

describe("SearchBenchmarkPage", () => {
  it("offers the product count, exposes the console tools while shown and reports a failed run", async () => {
    const page = render(<SearchBenchmarkPage />);
    expect(screen.getByRole("heading").textContent).toBe("POS-SPIKE · đo 100.000 sản phẩm (công cụ nội bộ)");
    const count = screen.getByRole("spinbutton") as HTMLInputElement;
    expect([count.value, count.min, count.step]).toEqual(["100000", "1000", "1000"]);
    expect(Object.keys(window.__spike ?? {}).sort()).toEqual(["enqueueProbe", "info", "migrateProbe", "net", "run"]);
    expect(Object.keys(window.__spike!.net).sort()).toEqual(["api", "clockSkewSampler", "reachability", "secrets"]);

    // The form itself keeps a count under the minimum from running.
    fireEvent.change(count, { target: { value: "500" } });
    fireEvent.click(screen.getByRole("button"));
    expect(screen.queryByRole("status")).toBeNull();
    // Without a native host the run fails, and says why.
    fireEvent.change(count, { target: { value: "2000" } });
    fireEvent.click(screen.getByRole("button"));
    expect((await screen.findByRole("alert")).textContent).toContain("not available in browser mode");

    page.unmount();
    expect(window.__spike).toBeUndefined();
  });
});
