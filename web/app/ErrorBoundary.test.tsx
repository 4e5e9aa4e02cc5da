import { fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setLanguage } from "../strings";
import { ErrorBoundary } from "./ErrorBoundary";

let explode = true;
function Fragile() {
  if (explode) throw new Error("price list is empty");
  return <p>sale screen</p>;
}

function loggedLines(spy: { mock: { calls: unknown[][] } }): string[] {
  return spy.mock.calls.map((call) => call[0]).filter((first): first is string => typeof first === "string");
}

describe("ErrorBoundary", () => {
  afterEach(() => setLanguage("vi"));

  it("shows the notice with the message, logs it, and renders the children again on retry", () => {
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => undefined);
    explode = true;
    render(
      <ErrorBoundary>
        <Fragile />
      </ErrorBoundary>,
    );
    const notice = screen.getByRole("alert");
    expect(notice.tagName).toBe("MAIN");
    expect(screen.getByRole("heading").textContent).toBe("Đã xảy ra lỗi");
    expect(notice.querySelector("pre")?.textContent).toBe("price list is empty");
    expect(screen.getByText("Chi tiết kỹ thuật").tagName).toBe("SUMMARY");
    const logged = loggedLines(consoleError).find((line) => line.startsWith("render error "));
    expect(JSON.parse(logged!.slice("render error ".length))).toMatchObject({
      message: "price list is empty",
      stack: expect.stringContaining("price list is empty"),
      component: expect.stringContaining("Fragile"),
    });

    // Still failing: the notice comes back.
    fireEvent.click(screen.getByRole("button", { name: "Thử lại" }));
    expect(screen.getByRole("alert")).toBeTruthy();

    explode = false;
    fireEvent.click(screen.getByRole("button", { name: "Thử lại" }));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByText("sale screen")).toBeTruthy();
  });

  it("speaks the language in use at the moment of the failure", () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    setLanguage("en");
    explode = true;
    render(
      <ErrorBoundary>
        <Fragile />
      </ErrorBoundary>,
    );
    expect(screen.getByRole("heading").textContent).toBe("Something went wrong");
    expect(screen.getByText(/Transactions already saved are still on this machine/)).toBeTruthy();
    expect(screen.getByRole("button").textContent).toBe("Try again");
  });
});
