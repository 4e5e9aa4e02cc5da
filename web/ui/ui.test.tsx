import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { CodedError } from "../shell";
import { i18n, t } from "../strings";
import { Dialog, ErrorLine, useAction } from ".";

afterEach(() => i18n.changeLanguage("vi"));

describe("Dialog", () => {
  it("opens modal, focuses the marked field and asks to close on Escape and on the browser's cancel", () => {
    const showModal = vi.spyOn(HTMLDialogElement.prototype, "showModal");
    const onClose = vi.fn();
    const { container } = render(
      <Dialog label="Put money in" onClose={onClose}>
        <input aria-label="first" />
        <input aria-label="amount" data-autofocus />
      </Dialog>,
    );
    const dialog = screen.getByRole<HTMLDialogElement>("dialog", { name: "Put money in" });
    // Not the engine's own modal, which the web view never lets go of; the page behind is inert.
    expect(showModal).not.toHaveBeenCalled();
    expect(dialog.open).toBe(true);
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    expect(container.hasAttribute("inert")).toBe(true);
    expect(dialog.closest("[inert]")).toBeNull();
    expect(document.activeElement).toBe(screen.getByLabelText("amount"));

    const escape = fireEvent.keyDown(screen.getByLabelText("amount"), { key: "Escape" });
    expect(escape).toBe(false);
    fireEvent.keyDown(dialog, { key: "Enter" });
    const cancel = new Event("cancel", { cancelable: true });
    dialog.dispatchEvent(cancel);
    expect(cancel.defaultPrevented).toBe(true);
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it("is closed before its owner takes it away, without asking the owner again", async () => {
    const onClose = vi.fn();
    const { unmount } = render(
      <Dialog label="Payment" onClose={onClose}>
        <input aria-label="amount" data-autofocus />
      </Dialog>,
    );
    const dialog = screen.getByRole<HTMLDialogElement>("dialog", { name: "Payment" });
    const close = vi.spyOn(dialog, "close");
    unmount();
    expect(close).toHaveBeenCalledTimes(1);
    expect(dialog.open).toBe(false);
    expect(dialog.isConnected).toBe(false);
    expect(document.querySelector("[inert]")).toBeNull();
    await new Promise((done) => setTimeout(done, 0));
    expect(onClose).not.toHaveBeenCalled();
  });

  it("leaves only the newest of two open dialogs usable, and the page usable again after both", () => {
    const page = document.body.appendChild(document.createElement("main"));
    const { rerender, unmount } = render(
      <>
        <Dialog label="Payment" onClose={() => undefined}>
          <button type="button">pay</button>
        </Dialog>
      </>,
    );
    const pay = screen.getByRole("dialog", { name: "Payment" });
    expect(page.hasAttribute("inert")).toBe(true);
    rerender(
      <>
        <Dialog label="Payment" onClose={() => undefined}>
          <button type="button">pay</button>
        </Dialog>
        <Dialog label="Customer" onClose={() => undefined}>
          <input aria-label="name" data-autofocus />
        </Dialog>
      </>,
    );
    const customer = screen.getByRole("dialog", { name: "Customer" });
    expect(pay.closest("[inert]")).not.toBeNull();
    expect(customer.closest("[inert]")).toBeNull();
    expect(document.activeElement).toBe(screen.getByLabelText("name"));
    rerender(
      <>
        <Dialog label="Payment" onClose={() => undefined}>
          <button type="button">pay</button>
        </Dialog>
      </>,
    );
    expect(pay.closest("[inert]")).toBeNull();
    expect(page.hasAttribute("inert")).toBe(true);
    unmount();
    expect(document.querySelector("[inert]")).toBeNull();
    page.remove();
  });
});

class CountError extends CodedError<"TOO_MANY" | "NOT_A_NUMBER"> {}

describe("useAction", () => {
  it("runs one call at a time and keeps the failure's code", async () => {
    let finish: (value: number) => void = () => undefined;
    const operation = vi.fn(() => new Promise<number>((done) => (finish = done)));
    const { result } = renderHook(() => useAction(operation));

    let first: Promise<{ value: number } | null> = Promise.resolve(null);
    act(() => {
      first = result.current.run();
    });
    expect(result.current.busy).toBe(true);
    let second: { value: number } | null = { value: 0 };
    await act(async () => {
      second = await result.current.run();
    });
    expect(second).toBeNull();
    expect(operation).toHaveBeenCalledTimes(1);
    await act(async () => finish(7));
    expect(await first).toEqual({ value: 7 });
    expect(result.current.busy).toBe(false);
    expect(result.current.error).toBeNull();
  });

  it.each([
    ["a coded failure", new CountError("TOO_MANY", "12 > 10"), "TOO_MANY"],
    ["any other failure", new Error("socket closed"), "OTHER"],
    ["a thrown text", "boom", "OTHER"],
  ])("turns %s into its code", async (_name, failure, code) => {
    const onFailure = vi.fn();
    const { result } = renderHook(() => useAction(() => Promise.reject(failure), { onFailure }));
    await act(async () => {
      expect(await result.current.run()).toBeNull();
    });
    expect(result.current.error).toBe(code);
    expect(result.current.busy).toBe(false);
    expect(onFailure).toHaveBeenCalledWith(failure);
    act(() => result.current.clearError());
    expect(result.current.error).toBeNull();
    act(() => result.current.fail("NOT_A_NUMBER"));
    expect(result.current.error).toBe("NOT_A_NUMBER");
  });
});

describe("ErrorLine", () => {
  it.each([
    ["NO_SHIFT", "cash.moves.errors.NO_SHIFT"],
    ["SOMETHING_NEW", "cash.moves.errors.OTHER"],
    ["OTHER", "cash.moves.errors.OTHER"],
  ] as const)("shows %s as %s in both languages", (code, key) => {
    for (const language of ["vi", "en"] as const) {
      i18n.changeLanguage(language);
      const { unmount } = render(<ErrorLine group="cash.moves" code={code} />);
      expect(screen.getByRole("alert").textContent).toBe(t(key));
      unmount();
    }
  });
});
