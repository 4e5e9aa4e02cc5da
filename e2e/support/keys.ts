// Typing and scanning as a device does, in a browser test.
import type { Page } from "@playwright/test";

/**
 * Key presses with explicit time stamps, through the browser's own input pipeline, so the page sees
 * the gaps it would see from a device whatever the load on this machine.
 */
export async function keys(page: Page, text: string, gapMs: number, end?: "Enter") {
  const cdp = await page.context().newCDPSession(page);
  let at = Date.now() / 1000;
  const press = async (key: string, code: string, keyCode: number, typed?: string) => {
    const common = { key, code, windowsVirtualKeyCode: keyCode, nativeVirtualKeyCode: keyCode, timestamp: at };
    await cdp.send("Input.dispatchKeyEvent", {
      type: typed ? "keyDown" : "rawKeyDown",
      ...common,
      ...(typed ? { text: typed } : {}),
    });
    await cdp.send("Input.dispatchKeyEvent", { type: "keyUp", ...common });
    at += gapMs / 1000;
  };
  for (const ch of text) {
    const code = ch === " " ? "Space" : /\d/.test(ch) ? `Digit${ch}` : `Key${ch.toUpperCase()}`;
    await press(ch, code, ch.toUpperCase().charCodeAt(0), ch);
  }
  if (end) await press("Enter", "Enter", 13, "\r");
  await cdp.detach();
}

/** A scanner: characters 5 ms apart, then Enter. */
export const scan = (page: Page, code: string) => keys(page, code, 5, "Enter");
