// The sign-in screen follows the network going and coming back, before anyone has
// signed in: offline it says so and holds back a member who needs the network;
// back online the same member signs in, without the till being started again.
import type { Page } from "@playwright/test";
import { demo } from "../../fixtures/store-server/demo";
import { expect, pairAndRegister, pairedTill } from "../support/fixtures";
import { setNetwork } from "../support/network";
import { boxesOf, moved, watchPointer } from "./press-watch";
import { languagesAndWindows } from "./windows";

const test = pairedTill.extend({ demoStore: true });
test.describe.configure({ timeout: 90_000 });

const texts = {
  vi: {
    offline: "Đang mất mạng",
    needsNetwork: "Hãy kết nối mạng để đăng nhập lại",
    memberNeedsNetwork: "Cần có mạng để đăng nhập",
    online: "Trực tuyến",
  },
  en: {
    offline: "No network",
    needsNetwork: "Connect to the network to sign in again",
    memberNeedsNetwork: "Needs a network to sign in",
    online: "Online",
  },
};
const cashier = demo.staff[1]!;
const slow = { timeout: 20_000 };

interface Till {
  page: Page;
  host: Parameters<typeof pairAndRegister>[0];
  server: Parameters<typeof pairAndRegister>[1];
}

/** The till paired with the demo store, on its sign-in screen in `language`: the cashier's button. */
async function signInScreen({ page, host, server }: Till, language: "vi" | "en") {
  await page.addInitScript((l) => localStorage.setItem("quillmere.pos.language", l), language);
  await page.goto("/");
  await expect(page.locator(".pairing-page")).toBeVisible(slow);
  await pairAndRegister(host, server, demo.deviceCode);
  await page.reload();
  const member = page.locator(".member-button", { hasText: cashier.name });
  await expect(member).toBeVisible(slow);
  return member;
}

for (const language of ["vi", "en"] as const) {
  const s = texts[language];
  test(`the sign-in screen sees the network go and come back, in ${language}`, async ({ page, host, server }, info) => {
    const member = await signInScreen({ page, host, server }, language);
    const note = page.locator(".login-screen .staff-note", { hasText: s.offline });
    await expect(note).toHaveCount(0);

    await setNetwork(page, false);
    await expect(note).toBeVisible();
    // Never signed in on this machine: without the network this member cannot sign in.
    await expect(member).toContainText(s.memberNeedsNetwork);
    await member.click();
    await expect(page.getByRole("alert")).toContainText(s.needsNetwork);
    await page.screenshot({ path: info.outputPath(`signin-offline-${language}.png`) });

    await setNetwork(page, true);
    await expect(note).toHaveCount(0);
    await expect(page.getByRole("alert")).toHaveCount(0);
    await page.keyboard.type(cashier.pin);
    await page.keyboard.press("Enter");
    await expect(page.locator(".main-layout")).toBeVisible(slow);
    await expect(page.getByRole("status")).toContainText(s.online);
    await page.screenshot({ path: info.outputPath(`signin-online-${language}.png`) });
  });
}

// A member picked while the till was online, then the network goes: the screen says at once
// that this member needs it, and the red line goes when the network is back.
for (const language of ["vi", "en"] as const) {
  const s = texts[language];
  test(`a member picked online is told at once when the network goes, in ${language}`, async ({
    page,
    host,
    server,
  }, info) => {
    await page.setViewportSize({ width: 1024, height: 600 });
    const member = await signInScreen({ page, host, server }, language);
    await expect(member).not.toContainText(s.memberNeedsNetwork);
    await member.click();
    await expect(page.locator(".pin-pad")).toBeVisible();
    const alert = page.getByRole("alert");
    await expect(alert).toHaveCount(0);

    await setNetwork(page, false);
    await expect(page.locator(".login-screen .staff-note", { hasText: s.offline })).toBeVisible();
    await expect(alert).toContainText(s.needsNetwork);
    // The diagnostics button stays inside the window beside the offline note.
    const diagnostics = page.locator(".staff-screen-bottom button");
    await expect(diagnostics).toBeInViewport({ ratio: 1 });
    await page.screenshot({ path: info.outputPath(`signin-picked-offline-${language}.png`) });
    await page.keyboard.type(cashier.pin);
    await page.keyboard.press("Enter");
    await expect(alert).toContainText(s.needsNetwork);

    await setNetwork(page, true);
    await expect(page.locator(".login-screen .staff-note", { hasText: s.offline })).toHaveCount(0);
    await expect(alert).toHaveCount(0);
    await page.screenshot({ path: info.outputPath(`signin-picked-online-${language}.png`) });
    await page.keyboard.type(cashier.pin);
    await page.keyboard.press("Enter");
    await expect(page.locator(".main-layout")).toBeVisible(slow);
  });
}

// The network going while a finger rests on the pad: the note and the refusal take room kept for them,
// so no key, nor "someone else", moves from under it.
for (const { lang: language, viewport } of languagesAndWindows) {
  const s = texts[language];
  test(`the offline note moves no key of the pad, in ${language} at ${viewport.width} × ${viewport.height}`, async ({
    page,
    host,
    server,
  }, info) => {
    await page.setViewportSize(viewport);
    const member = await signInScreen({ page, host, server }, language);
    await member.click();
    await expect(page.locator(".pin-pad")).toBeVisible();
    const keys = page.locator(".pin-key");
    await expect(keys).toHaveCount(12);
    const keep: Record<string, ReturnType<typeof page.locator>> = {
      someoneElse: page.locator(".login-pin .staff-link"),
      person: page.locator(".login-person"),
    };
    for (let i = 0; i < 12; i++) keep[`key ${i + 1}`] = keys.nth(i);
    // The note comes into the top row: the languages beside it stay where they are.
    await expect(page.locator(".staff-screen-top .language-button")).toHaveCount(2);
    for (let i = 0; i < 2; i++) keep[`language ${i + 1}`] = page.locator(".staff-screen-top .language-button").nth(i);
    const before = await boxesOf(keep);
    const five = page.locator(".pin-key", { hasText: /^5$/ });
    const watch = await watchPointer(page, five, 1000);
    await setNetwork(page, false);
    const note = page.locator(".login-screen .staff-note", { hasText: s.offline });
    await expect(note).toBeVisible();
    await expect(page.getByRole("alert")).toContainText(s.needsNetwork);
    expect(await watch.strangers()).toEqual([]);
    expect(moved(before, await boxesOf(keep))).toEqual([]);
    // The note and the refusal whole and in view.
    for (const line of [note, page.getByRole("alert")]) {
      await expect(line).toBeInViewport({ ratio: 1 });
      expect(
        await line.evaluate((el) => el.scrollHeight <= el.clientHeight + 1 && el.scrollWidth <= el.clientWidth + 1),
      ).toBe(true);
    }
    await page.screenshot({ path: info.outputPath(`signin-note-${language}-${viewport.width}.png`) });
    await setNetwork(page, true);
    await expect(note).toHaveCount(0);
    expect(moved(before, await boxesOf(keep))).toEqual([]);
  });
}
