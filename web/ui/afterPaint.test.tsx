import { act, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { afterNextPaint, usePaintedAfter } from "./afterPaint";

const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

describe("after the next paint", () => {
  it("runs after the coming frame, not before it, and can be called off", async () => {
    const ran: string[] = [];
    afterNextPaint(() => ran.push("kept"));
    const off = afterNextPaint(() => ran.push("called off"));
    requestAnimationFrame(() => ran.push("the frame"));
    off();
    await frame();
    await frame();
    expect(ran).toEqual(["the frame", "kept"]);
  });

  it("shows a changed value only once the frame of the change is painted", async () => {
    function Shown({ value }: { value: string }) {
      return <output>{`${value}/${usePaintedAfter(value)}`}</output>;
    }
    const { rerender } = render(<Shown value="a" />);
    expect(screen.getByRole("status").textContent).toBe("a/a");
    rerender(<Shown value="b" />);
    expect(screen.getByRole("status").textContent).toBe("b/a");
    await act(async () => {
      await frame();
      await frame();
    });
    expect(screen.getByRole("status").textContent).toBe("b/b");
  });
});
