// The screen harness itself: screens of one test file share a window, so each must start as if the
// window were new, whatever the screen before it left behind.
import { describe, expect, it } from "vitest";

import { browserSuite, FIXED_NOW, openScreen, type Screen } from "./harness";

const suite = browserSuite();

// What a screen can see of the window it was given.
async function looks(s: Screen) {
  return s.page.evaluate(async () => ({
    local: Object.keys(localStorage),
    session: Object.keys(sessionStorage),
    cookie: document.cookie,
    clipboard: (await navigator.permissions.query({ name: "clipboard-read" as PermissionName })).state,
    width: innerWidth,
    height: innerHeight,
    fake: typeof (window as any).__fake,
  }));
}

describe("a screen after another in the same file", () => {
  it("starts on empty storage, no grants, its own viewport, a running clock at the fixed moment and its own bridge", async () => {
    const first = await openScreen(suite.browser, suite.base + "/welcome", {
      answers: { cmd_get_current_user: { value: null } },
      viewport: { width: 300, height: 400 },
    });
    const fresh = await looks(first);
    try {
      expect(fresh).toMatchObject({ local: [], session: [], cookie: "", width: 300, height: 400, fake: "object" });
      await first.page.evaluate(() => {
        localStorage.setItem("left", "1");
        sessionStorage.setItem("left", "1");
        document.cookie = "left=1";
      });
      await first.context.grantPermissions(["clipboard-read"], { origin: suite.base });
      await first.pause();
      await first.advance(5 * 60_000);
      // Storage survives a reload within one screen.
      await first.page.reload();
      expect((await looks(first)).local).toEqual(["left"]);
    } finally {
      await first.close();
    }

    const second = await openScreen(suite.browser, suite.base + "/welcome", {
      answers: { cmd_get_current_user: { value: null } },
    });
    try {
      expect(await looks(second)).toEqual({ ...fresh, width: 410, height: 580 });
      const sinceStart = (await second.page.evaluate(() => Date.now())) - FIXED_NOW.getTime();
      expect(sinceStart).toBeGreaterThanOrEqual(0);
      expect(sinceStart).toBeLessThan(60_000);
      // The clock runs on by itself: the last screen's pause is gone.
      const t0 = await second.page.evaluate(() => Date.now());
      await second.page.waitForFunction((t) => Date.now() > t + 50, t0, { timeout: 5000 });
      expect(second.consoleLines.filter((l) => l.includes("left"))).toEqual([]);
    } finally {
      await second.close();
    }
  });

  it("a second screen open at once gets a window of its own, and closing it leaves the first alone", async () => {
    const a = await openScreen(suite.browser, suite.base + "/welcome");
    try {
      await a.page.evaluate(() => localStorage.setItem("a", "1"));
      const b = await openScreen(suite.browser, suite.base + "/welcome");
      try {
        expect(b.page).not.toBe(a.page);
        expect(await b.page.evaluate(() => Object.keys(localStorage))).toEqual([]);
      } finally {
        await b.close();
      }
      expect(await a.page.evaluate(() => [location.pathname, Object.keys(localStorage)])).toEqual(["/welcome", ["a"]]);
    } finally {
      await a.close();
    }
  });
});
