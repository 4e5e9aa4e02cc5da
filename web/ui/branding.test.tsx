import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { markUrl } from "../assets";
import { Avatar } from "./Avatar";
import { vietnamStar } from "./LanguageFlag";
import { forgetLogoOrigin, resolveLogoUrl } from "./logoUrl";
import { StoreLogo } from "./StoreLogo";

beforeEach(() => forgetLogoOrigin());

describe("resolveLogoUrl", () => {
  it.each([
    ["", null],
    [null, null],
    ["https://cdn.example/logo.png", "https://cdn.example/logo.png"],
    ["HTTP://cdn.example/logo.png", "HTTP://cdn.example/logo.png"],
    ["data:image/png;base64,AAAA", "data:image/png;base64,AAAA"],
    ["blob:abc", "blob:abc"],
    ["/media/logo.png", "https://shop.example/media/logo.png"],
    ["media/logo.png", "https://shop.example/media/logo.png"],
  ])("%s resolves to %s on a server whose origin ends in slashes", async (address, expected) => {
    expect(await resolveLogoUrl(address, async () => "https://shop.example//")).toBe(expected);
  });

  it("asks for the origin once while it has one, and again after an empty answer", async () => {
    const origin = vi.fn(async (): Promise<string | null> => null);
    expect(await resolveLogoUrl("/a.png", origin)).toBeNull();
    origin.mockResolvedValue("http://127.0.0.1:9");
    expect(await resolveLogoUrl("/a.png", origin)).toBe("http://127.0.0.1:9/a.png");
    expect(await resolveLogoUrl("/b.png", origin)).toBe("http://127.0.0.1:9/b.png");
    expect(origin).toHaveBeenCalledTimes(2);
  });
});

describe("StoreLogo", () => {
  const shown = () => (screen.getByRole("img") as HTMLImageElement).getAttribute("src");

  it("falls back from the store logo to the platform logo to the built-in mark", async () => {
    render(
      <StoreLogo storeUrl="https://a.example/store.png" platformUrl="https://a.example/platform.png" alt="Shop" />,
    );
    await vi.waitFor(() => expect(shown()).toBe("https://a.example/store.png"));
    fireEvent.error(screen.getByRole("img"));
    expect(shown()).toBe("https://a.example/platform.png");
    fireEvent.error(screen.getByRole("img"));
    expect(shown()).toBe(markUrl);
    fireEvent.error(screen.getByRole("img"));
    expect(shown()).toBe(markUrl);
  });

  it("shows the mark for a relative logo while the till is not paired", async () => {
    render(<StoreLogo storeUrl="/media/logo.png" alt="Shop" />);
    await act(() => new Promise((r) => setTimeout(r, 10)));
    expect(shown()).toBe(markUrl);
  });
});

describe("Avatar", () => {
  it("shows the person icon when the picture fails, until the address changes", () => {
    const { container, rerender } = render(<Avatar url="https://a.example/1.png" label="Lan" />);
    expect(screen.getByRole("img", { name: "Lan" })).not.toBeNull();
    fireEvent.error(container.querySelector("img")!);
    expect(container.querySelector("img")).toBeNull();
    expect(container.querySelector("svg")).not.toBeNull();
    rerender(<Avatar url="https://a.example/2.png" label="Lan" />);
    expect(container.querySelector("img")?.getAttribute("src")).toBe("https://a.example/2.png");
  });

  it("is hidden from assistive technology without a label", () => {
    const { container } = render(<Avatar url={null} />);
    expect(container.firstElementChild?.getAttribute("aria-hidden")).toBe("true");
  });
});

describe("the Vietnamese flag", () => {
  it("has a five-pointed star from straight up, in two decimals", () => {
    const points = vietnamStar.split(" ");
    expect(points).toHaveLength(10);
    expect(points[0]).toBe("15.00,4.40");
    expect(points[1]).toBe("16.35,8.54");
    expect(points[5]).toBe("15.00,12.70");
  });
});
