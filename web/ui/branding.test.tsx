import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { markUrl } from "../assets";
import { Avatar } from "./Avatar";
import { vietnamStar } from "./LanguageFlag";
import { forgetLogoOrigin, resolveLogoUrl, serverImageDataUrl } from "./logoUrl";
import { StoreLogo } from "./StoreLogo";

const host = vi.hoisted(() => ({ invoke: vi.fn() }));
vi.mock("../shell", async (original) => ({ ...(await original<object>()), invoke: host.invoke }));

// Each proxied image answers with its own address as the body; "bad" ones are not images.
const made: string[] = [];
const revoked: string[] = [];
beforeEach(() => {
  forgetLogoOrigin();
  made.length = 0;
  revoked.length = 0;
  host.invoke.mockReset();
  host.invoke.mockImplementation(async (cmd: string, args: { request: { url: string }; bodyEncoding?: string }) => {
    if (cmd !== "http_request" || args.bodyEncoding !== "base64") throw new Error(`unexpected ${cmd}`);
    const url = args.request.url;
    if (url.includes("down")) throw { code: "HTTP_CONNECT", message: "could not reach the server" };
    const type = url.includes("bad") ? "text/html" : "image/png; charset=binary";
    return { status: url.includes("missing") ? 404 : 200, headers: { "content-type": type }, body: btoa(url) };
  });
  URL.createObjectURL = (blob: Blob) => {
    const address = `blob:${made.length}:${blob.type}`;
    made.push(address);
    return address;
  };
  URL.revokeObjectURL = (address: string) => void revoked.push(address);
});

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
    render(<StoreLogo storeUrl="data:image/png;base64,AA" platformUrl="data:image/png;base64,BB" alt="Shop" />);
    await vi.waitFor(() => expect(shown()).toBe("data:image/png;base64,AA"));
    fireEvent.error(screen.getByRole("img"));
    expect(shown()).toBe("data:image/png;base64,BB");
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

describe("server images", () => {
  it("come through the proxy as blob: addresses, freed when the address changes or the picture goes", async () => {
    const { container, rerender, unmount } = render(<Avatar url="https://a.example/1.png" label="Lan" />);
    await vi.waitFor(() => expect(container.querySelector("img")?.getAttribute("src")).toBe("blob:0:image/png"));
    expect(host.invoke).toHaveBeenCalledWith("http_request", {
      request: { method: "GET", url: "https://a.example/1.png", headers: {}, body: null, auth: null, timeout_ms: null },
      bodyEncoding: "base64",
    });
    rerender(<Avatar url="https://a.example/2.png" label="Lan" />);
    await vi.waitFor(() => expect(container.querySelector("img")?.getAttribute("src")).toBe("blob:1:image/png"));
    expect(revoked).toEqual(["blob:0:image/png"]);
    unmount();
    expect(revoked).toEqual(["blob:0:image/png", "blob:1:image/png"]);
  });

  it.each([
    ["an answer that is not an image", "https://a.example/bad.png"],
    ["a status outside 2xx", "https://a.example/missing.png"],
    ["a proxy failure", "https://down.example/1.png"],
  ])("fall back to the placeholder on %s", async (_, url) => {
    const { container } = render(<Avatar url={url} label="Lan" />);
    render(<StoreLogo storeUrl={url} alt="Shop" />);
    await act(() => new Promise((r) => setTimeout(r, 10)));
    expect(container.querySelector("img")).toBeNull();
    expect(container.querySelector("svg")).not.toBeNull();
    expect(screen.getByRole("img", { name: "Shop" }).getAttribute("src")).toBe(markUrl);
    expect(made).toEqual([]);
  });

  it.each([
    ["https://a.example/1.png", `data:image/png;base64,${btoa("https://a.example/1.png")}`],
    ["https://a.example/bad.png", null],
    ["https://down.example/1.png", null],
    ["data:image/png;base64,AA", "data:image/png;base64,AA"],
    [null, null],
  ])("go to the customer display as data: addresses: %s", async (url, expected) => {
    expect(await serverImageDataUrl(url)).toBe(expected);
  });

  it("keep a blob's bytes as they came", async () => {
    const { fetchServerImage } = await import("./logoUrl");
    host.invoke.mockResolvedValueOnce({
      status: 200,
      headers: { "content-type": "image/png" },
      body: "iVBORw0KGgoAgP8=",
    });
    const blob = await fetchServerImage("https://a.example/x.png");
    expect(blob?.type).toBe("image/png");
    expect([...new Uint8Array(await blob!.arrayBuffer())]).toEqual([
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x80, 0xff,
    ]);
  });
});

describe("Avatar", () => {
  it("shows the person icon when the picture fails, until the address changes", () => {
    const { container, rerender } = render(<Avatar url="data:image/png;base64,AA" label="Lan" />);
    expect(screen.getByRole("img", { name: "Lan" })).not.toBeNull();
    fireEvent.error(container.querySelector("img")!);
    expect(container.querySelector("img")).toBeNull();
    expect(container.querySelector("svg")).not.toBeNull();
    rerender(<Avatar url="data:image/png;base64,BB" label="Lan" />);
    expect(container.querySelector("img")?.getAttribute("src")).toBe("data:image/png;base64,BB");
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
