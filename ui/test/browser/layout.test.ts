// The main window's screens at the window's real sizes: every control inside the window and the
// element found at its own centre (so a click there reaches it), whatever else is shown.
import { describe, expect, it } from "vitest";

import { tick, trackerAnswers } from "./fixtures";
import { browserSuite, openScreen, type Answer, type Screen } from "./harness";

const suite = browserSuite();

const TITLE_BAR = 40;
const MAIN = { width: 410, height: 580 };
const COMPACT = { width: 320, height: 132 };

interface Box {
  what: string;
  left: number;
  top: number;
  right: number;
  bottom: number;
  /** The element at the centre of the box is this one or inside it. */
  hit: boolean;
  /** Lines its text takes. */
  lines: number;
}

/** Each element the locator's selector finds, measured in the page. */
async function boxes(s: Screen, selector: string): Promise<Box[]> {
  return s.page.evaluate((sel) => {
    // Pieces of text (and icons) on one line overlap in height; a piece below them all starts a line.
    const lineCount = (e: Element) => {
      const range = document.createRange();
      range.selectNodeContents(e);
      const rects = [...range.getClientRects()].filter((r) => r.width > 0).sort((a, b) => a.top - b.top);
      let lines = 0;
      let bottom = -Infinity;
      for (const r of rects) {
        if (r.top >= bottom - 1) lines++;
        bottom = Math.max(r.top >= bottom - 1 ? r.bottom : bottom, r.bottom);
      }
      return lines;
    };
    return [...document.querySelectorAll(sel)].map((e) => {
      const r = e.getBoundingClientRect();
      const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      const what = e.getAttribute("aria-label") || e.getAttribute("data-testid") || (e.textContent ?? "").trim() || e.className;
      return { what, left: r.left, top: r.top, right: r.right, bottom: r.bottom, hit: at !== null && e.contains(at), lines: lineCount(e) };
    });
  }, selector);
}

/** Boxes outside the area below the title bar, or covered at their centre. */
function misplaced(found: Box[], size: { width: number; height: number }): string[] {
  return found
    .filter((b) => b.left < 0 || b.top < TITLE_BAR || b.right > size.width || b.bottom > size.height || !b.hit)
    .map((b) => `${b.what}: ${Math.round(b.left)},${Math.round(b.top)} to ${Math.round(b.right)},${Math.round(b.bottom)}${b.hit ? "" : " covered"}`);
}

async function frame(answers: Record<string, Answer>, viewport: { width: number; height: number }): Promise<Screen> {
  const s = await openScreen(suite.browser, suite.base + "/", { answers: trackerAnswers(answers), viewport });
  await s.page.locator("[data-layout]").waitFor();
  return s;
}

describe("compact layout in its 320 x 92 strip", () => {
  const states: [string, Parameters<typeof tick>[0] | null, string[]][] = [
    ["stopped", null, ["Start"]],
    ["running", { is_running: true }, ["Take a break", "Stop"]],
    ["on a break", { is_running: true, on_break: true, break_secs: 900 }, ["Stop"]],
  ];
  // What the frame may be asked to draw over the window meanwhile: the update card, a warning banner.
  const covers: [string, [string, unknown?][]][] = [
    ["alone", []],
    ["with an update waiting", [["update-available", "1.0.37"]]],
    ["with the red banner", [["listener-died"]]],
    ["with the amber banner", [["screen-recording-needs-restart"]]],
    ["with the update and a banner", [["update-available", "1.0.37"], ["listener-died"]]],
  ];
  const cases = states.flatMap(([name, state, controls]) => covers.map(([cover, events]) => [name, cover, state, controls, events] as const));

  it.each(cases)("%s, %s: every control and the clock inside the window, found at its centre, on one line", async (name, cover, state, controls, events) => {
    const s = await frame({ cmd_get_client_prefs: { value: { compact_mode: true } } }, COMPACT);
    try {
      await s.page.locator("[data-layout=compact]").waitFor();
      for (const [event, payload] of events) await s.emit(event, payload);
      if (state) {
        await s.emit("timer-tick", tick(state));
        await s.emit("activity-tick", { percent: 100 });
      }
      for (const label of controls) await s.page.getByRole("button", { name: label, exact: true }).waitFor();
      await s.settleUi();
      const buttons = await boxes(s, "[data-layout=compact] button");
      const texts = await boxes(s, "[data-layout=compact] .compact-row > span, [data-layout=compact] .compact-clock");
      expect(misplaced([...buttons, ...texts], COMPACT), `${name}, ${cover}`).toEqual([]);
      expect(buttons.filter((b) => b.lines > 1).map((b) => b.what), name).toEqual([]);
      await s.shot(`layout-compact-${name}${events.length ? " " + cover : ""}`.replace(/ /g, "-"));
    } finally {
      await s.close();
    }
  });

  it("the card and the banner wait for the full layout, and come back with it", async () => {
    const s = await frame({ cmd_get_client_prefs: { value: { compact_mode: true } } }, COMPACT);
    try {
      await s.page.locator("[data-layout=compact]").waitFor();
      await s.emit("update-available", "1.0.37");
      await s.emit("listener-died");
      await s.settleUi();
      expect(await s.page.locator(".update-banner, .warning-banner").count()).toBe(0);
      await s.page.setViewportSize(MAIN);
      await s.page.getByRole("button", { name: "Exit compact mode" }).click();
      await s.page.locator("[data-layout=full]").waitFor();
      await s.page.getByText("New version v1.0.37 available").waitFor();
      await s.page.locator(".warning-banner--red").waitFor();
    } finally {
      await s.close();
    }
  });
});

describe("update banner at the bottom of the main window", () => {
  const footer = "[data-testid=sync-status], [aria-label='Compact mode']";
  const states: [string, Record<string, Answer>, (s: Screen) => Promise<void>][] = [
    ["offering the update", {}, async () => {}],
    [
      "installing it",
      { cmd_download_and_install: { hold: true } },
      async (s) => {
        await s.page.getByRole("button", { name: "Update now" }).click();
        await s.emit("update-progress", { downloaded: 512, total: 1024 });
        await s.page.getByText("50%").waitFor();
      },
    ],
    [
      "after a failure",
      { cmd_download_and_install: { error: "Download request failed with status: 404 Not Found, and a good deal more text" } },
      async (s) => {
        await s.page.getByRole("button", { name: "Update now" }).click();
        await s.page.getByText("Update failed").waitFor();
      },
    ],
  ];

  it.each(states)("%s, the sync status and the compact button stay visible and reachable", async (name, answers, reach) => {
    const s = await frame({ cmd_get_pending_update: { value: "1.10.12" }, cmd_get_online_status: { value: true }, ...answers }, MAIN);
    try {
      await s.page.locator(".update-banner").waitFor();
      await reach(s);
      await s.settleUi();
      expect(misplaced(await boxes(s, footer), MAIN), name).toEqual([]);
      expect(misplaced(await boxes(s, ".update-banner button"), MAIN), name).toEqual([]);
      await s.shot(`layout-update-banner-${name.replace(/ /g, "-")}`);
    } finally {
      await s.close();
    }
  });
});

describe("warning banners across the top of the main window", () => {
  const banners: [string, string][] = [
    ["red", "listener-died"],
    ["amber", "screen-recording-needs-restart"],
  ];

  it.each(banners)("the %s one leaves the header's controls, the menu and the footer reachable", async (tone, event) => {
    const s = await frame({ cmd_get_pending_update: { value: "1.10.12" } }, MAIN);
    try {
      await s.page.locator(".update-banner").waitFor();
      await s.emit(event);
      await s.page.locator(`.warning-banner--${tone}`).waitFor();
      const header = "[aria-label='Account menu'], .warning-banner button, [data-testid=sync-status], [aria-label='Compact mode'], [aria-label='Start timer']";
      expect(misplaced(await boxes(s, header), MAIN)).toEqual([]);
      await s.page.getByRole("button", { name: "Account menu" }).click();
      await s.page.getByRole("menu").waitFor();
      expect(misplaced(await boxes(s, "[role=menu] button"), MAIN)).toEqual([]);
      await s.shot(`layout-warning-banner-${tone}`);
    } finally {
      await s.close();
    }
  });
});

describe("the small windows at their own sizes", () => {
  /** What would show a scroll bar: a box that scrolls and holds more than it shows. */
  const scrolling = (s: Screen) =>
    s.page.evaluate(() =>
      [...document.querySelectorAll("*")]
        .filter((e) => ["auto", "scroll"].includes(getComputedStyle(e).overflowY) && e.scrollHeight > e.clientHeight)
        .map((e) => `${e.tagName.toLowerCase()}.${e.className}: ${e.scrollHeight} in ${e.clientHeight}`),
    );

  const windows: [string, string, { width: number; height: number }, Record<string, Answer>, (s: Screen) => Promise<void>][] = [
    [
      "the welcome window while waiting for the browser, its help open",
      "/welcome",
      { width: 380, height: 400 },
      { cmd_sign_in_with_browser: { hold: true } },
      async (s) => {
        await s.page.getByRole("button", { name: "Sign into your account" }).click();
        await s.page.getByText("Finish signing in in your browser…").waitFor();
        await s.emit("browser-sign-in-url", { url: "https://app.tembrel.io/desktop/sign-in?code_challenge=0123456789abcdef&state=1" });
        await s.page.getByRole("button", { name: "Having trouble signing in?" }).click();
        await s.page.getByRole("textbox", { name: "Sign-in link" }).waitFor();
      },
    ],
    [
      "the idle window with its project chooser open",
      "/idle?idle_secs=600&reason=PROMPT",
      { width: 360, height: 470 },
      { cmd_get_projects: { value: trackerAnswers().cmd_get_projects && (trackerAnswers().cmd_get_projects as { value: unknown }).value } },
      async (s) => {
        await s.page.getByRole("button", { name: "Track on different project" }).click();
        await s.page.getByRole("button", { name: "Track on this project" }).waitFor();
      },
    ],
  ];

  it.each(windows)("%s needs no scroll bar", async (name, path, viewport, answers, arrange) => {
    const s = await openScreen(suite.browser, suite.base + path, { answers, viewport });
    try {
      await arrange(s);
      await s.settleUi();
      expect(await scrolling(s), name).toEqual([]);
      await s.shot(`layout-${path.slice(1).split("?")[0]}`);
    } finally {
      await s.close();
    }
  });
});
