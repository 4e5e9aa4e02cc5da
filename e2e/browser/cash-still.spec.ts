// The cash page and its close-shift dialog in the whole till at both window sizes in both languages:
// the dialog opens clear of the button that opened it, its buttons keep their places however the count
// changes, and after closing the button that opens the next shift is in view.
import type { Locator } from "@playwright/test";
import { expect, pairedTill as test } from "../support/fixtures";
import { expectSeen, pressWatched, tillAt } from "./pressed-support";
import { languagesAndWindows } from "./windows";

test.use({ demoStore: true });
test.describe.configure({ timeout: 120_000 });

const words = {
  vi: { open: "Mở ca", opening: "Tiền đầu ca trong ngăn kéo (₫)", close: "Đóng ca", total: "Nhập tổng số" },
  en: {
    open: "Open shift",
    opening: "Money in the drawer at the start (₫)",
    close: "Close shift",
    total: "Type the total",
  },
};

const boxes = (buttons: Locator) =>
  buttons.evaluateAll((all) =>
    all.map((b) => {
      const r = b.getBoundingClientRect();
      return `${b.textContent}: ${Math.round(r.x)},${Math.round(r.y)} ${Math.round(r.width)}×${Math.round(r.height)}`;
    }),
  );

for (const { lang, viewport } of languagesAndWindows) {
  test(`the close-shift dialog's buttons stay whatever the count, and the next shift opens in view (${lang} ${viewport.width}×${viewport.height})`, async ({
    page,
    host,
    server,
  }) => {
    const w = words[lang];
    const shot = await tillAt(page, { host, server, info: test.info() }, lang, viewport);
    await page.keyboard.press("F6");
    await page.getByLabel(w.opening).fill("500000");
    await page.getByRole("button", { name: w.open, exact: true }).click();
    // The shift's opening sent, so the dialog's note on unsent events is settled before it opens.
    await expect
      .poll(() =>
        host.call("db_query", {
          sql: "SELECT count(*) AS n FROM sync_outbox WHERE status IN ('PENDING', 'SENDING')",
          params: [],
        }),
      )
      .toEqual([{ n: 0 }]);
    // The dialog opens beside the button pressed: a second press there reaches none of its fields.
    const opened = await pressWatched(page, page.getByRole("button", { name: w.close, exact: true }), 2000, true);
    expect(opened.others, "the dialog's controls under the pointer that opened it").toEqual([]);

    const dialog = page.locator("dialog.close-shift-dialog");
    const actions = dialog.locator(".dialog-actions button");
    await expect(actions).toHaveCount(2);
    const where = () => boxes(actions);
    // Every field empty counts 0: a difference, and the label that says so.
    const first = await where();
    await shot("close-empty");
    const notes = dialog.locator(".close-note input");
    await notes.nth(0).fill("1");
    await expect(dialog.locator(".close-difference dd")).toHaveText(/^\+?0|^0/);
    expect(await where(), "with no difference").toEqual(first);
    await notes.nth(0).fill("1x");
    await expect(dialog.locator(".close-difference dd")).toHaveText("—");
    expect(await where(), "with a count that does not read").toEqual(first);
    await notes.nth(0).fill("2");
    expect(await where(), "over what was expected").toEqual(first);
    await dialog.getByText(w.total, { exact: true }).click();
    await expect(dialog.locator(".close-notes")).toBeHidden();
    expect(await where(), "typing the total instead").toEqual(first);
    await shot("close-total");
    await dialog.locator(".close-total input").fill("500000");
    expect(await where(), "the total that matches").toEqual(first);
    await actions.nth(1).click();
    await expect(dialog).toHaveCount(0);

    // The shift sheet of the shift just closed comes first, and the next shift's button is in view.
    const open = page.getByRole("button", { name: w.open, exact: true });
    await expect(open).toBeVisible();
    await shot("closed");
    await expectSeen(open, "the button that opens the next shift");
    await expectSeen(page.getByLabel(w.opening), "the next shift's opening cash");
    await shot("closed");
  });
}
