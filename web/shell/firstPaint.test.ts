import { describe, expect, it, vi } from "vitest";
import { whenFirstPainted } from "./firstPaint";

const observed = () => new Promise((resolve) => setTimeout(resolve, 0));

function screen(busy: boolean): HTMLElement {
  const main = document.createElement("main");
  if (busy) main.setAttribute("aria-busy", "true");
  return main;
}

describe("whenFirstPainted", () => {
  it("fires once, when the busy screen gives way, and not for a later busy screen", async () => {
    const root = document.createElement("div");
    const callback = vi.fn();
    whenFirstPainted(root, callback);
    expect(callback).not.toHaveBeenCalled();

    const busy = screen(true);
    root.append(busy);
    await observed();
    expect(callback).not.toHaveBeenCalled();

    busy.replaceWith(screen(false));
    await observed();
    expect(callback).toHaveBeenCalledTimes(1);

    root.replaceChildren(screen(true));
    await observed();
    root.replaceChildren(screen(false));
    await observed();
    expect(callback).toHaveBeenCalledTimes(1);
  });

  it("notices a busy marker cleared in place, deep in the tree", async () => {
    const root = document.createElement("div");
    const wrapper = document.createElement("section");
    const busy = screen(true);
    wrapper.append(busy);
    root.append(wrapper);
    const callback = vi.fn();
    whenFirstPainted(root, callback);
    expect(callback).not.toHaveBeenCalled();
    busy.setAttribute("aria-busy", "false");
    await observed();
    expect(callback).toHaveBeenCalledTimes(1);
  });

  it("fires at once for content already on display, and never after disconnecting", async () => {
    const painted = document.createElement("div");
    painted.append(screen(false));
    const first = vi.fn();
    whenFirstPainted(painted, first);
    expect(first).toHaveBeenCalledTimes(1);

    const root = document.createElement("div");
    const second = vi.fn();
    whenFirstPainted(root, second)();
    root.append(screen(false));
    await observed();
    expect(second).not.toHaveBeenCalled();
  });
});
