import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { i18n } from "../strings";
import { WarningsBanner } from "./WarningsBanner";

const quiet = { updateRequired: false, leaseExpiresAt: null, leaseExpiring: false };

describe("the warnings banner", () => {
  it("shows nothing without a condition", () => {
    const { container } = render(<WarningsBanner heartbeat={quiet} clockSkewMs={-300_000} />);
    expect(container.innerHTML).toBe("");
  });

  it("shows the rows in order: update, clock, lease", () => {
    i18n.changeLanguage("en");
    render(
      <WarningsBanner
        heartbeat={{ updateRequired: true, leaseExpiresAt: "2026-03-04T05:06:00.000Z", leaseExpiring: true }}
        clockSkewMs={-301_000}
      />,
    );
    const rows = screen.getAllByRole("alert");
    expect(rows.map((r) => r.className)).toEqual(["warning-row red", "warning-row amber", "warning-row amber"]);
    expect(rows[0]!.textContent).toContain("POS software update needed");
    expect(rows[1]!.textContent).toContain("differs by about 5 minutes");
    expect(rows[2]!.textContent).toMatch(/before \d\d\/03\/2026, \d\d:\d\d to keep/);
  });

  it("needs a known expiry for the lease row", () => {
    const { container } = render(
      <WarningsBanner heartbeat={{ ...quiet, leaseExpiring: true }} clockSkewMs={null} />,
    );
    expect(container.innerHTML).toBe("");
  });
});
