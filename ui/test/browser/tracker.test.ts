// The tracker screen in the main window: what it loads and shows, what it sends and when, for the
// timer's states, the core's events and the failures.

import { describe, expect, it } from "vitest";

import { projects, stopped, tick, trackerAnswers } from "./fixtures";
import { browserSuite, openScreen, type Answer, type Screen } from "./harness";

const suite = browserSuite();

async function tracker(overrides: Record<string, Answer> = {}, viewport?: { width: number; height: number }): Promise<Screen> {
  const s = await openScreen(suite.browser, suite.base + "/", { answers: trackerAnswers(overrides), viewport });
  await s.page.locator("[data-layout]").waitFor();
  return s;
}

async function withTracker(overrides: Record<string, Answer>, body: (s: Screen) => Promise<void>): Promise<void> {
  const s = await tracker(overrides);
  try {
    await body(s);
  } finally {
    await s.close();
  }
}

const clock = (s: Screen) => s.page.locator("[data-testid=clock] .figures").getAttribute("aria-label").then((v) => v ?? "");
const today = (s: Screen) => s.page.getByTestId("today").textContent();
const syncStatus = (s: Screen) => s.page.getByTestId("sync-status").textContent();
const dialogTitles = (s: Screen) => s.page.getByRole("dialog").locator("h2").allTextContents();
const LOAD = ["cmd_get_projects", "cmd_get_today_secs", "cmd_get_timer_state", "cmd_get_preference", "cmd_get_today_secs_by_project"];

/** Waits until the screen listens to "activity-tick" (or no longer does). */
async function hearsActivity(s: Screen, hears: boolean): Promise<void> {
  await s.page.waitForFunction((h) => (window as any).__fake.listenerCount("activity-tick") === (h ? 1 : 0), hears);
}

async function waitForCall(s: Screen, cmd: string, count = 1): Promise<void> {
  await s.page.waitForFunction(
    ([c, n]) => (window as any).__fake.state.calls.filter((x: { cmd: string }) => x.cmd === c).length >= (n as number),
    [cmd, count] as const,
  );
}

describe("first load", () => {
  it("shows the selected project's share of today and the whole day, and sends what it should", () =>
    withTracker({}, async (s) => {
      // 3600 s today, 600 s of them on another project: the clock shows the selected project's 3000 s.
      expect(await clock(s)).toBe("00:50:00");
      expect(await today(s)).toBe("Today 1:00");
      const options = await s.page.locator("select option").allTextContents();
      expect(options).toEqual(["Acme — Alpha", "Acme — Beta", "Gamma"]);
      expect(await s.page.locator("select").inputValue()).toBe("p-a");
      await waitForCall(s, "cmd_apply_project_settings");
      const all = await s.calls();
      // The frame asks for the timer state as well, before the tracker is there.
      const calls = all.slice(all.findIndex((c) => c.cmd === "cmd_get_projects"));
      const load = calls.filter((c) => LOAD.includes(c.cmd));
      expect(load.map((c) => c.cmd)).toEqual(LOAD);
      expect(load.find((c) => c.cmd === "cmd_get_preference")!.args).toEqual({ key: "last_project_id" });
      for (const c of load.filter((c) => c.cmd !== "cmd_get_preference")) expect(c.hasArgs, c.cmd).toBe(false);
      expect(calls.filter((c) => c.cmd === "cmd_apply_project_settings").map((c) => c.args)).toEqual([{ orgId: "org-1" }]);
      for (const cmd of ["cmd_get_client_prefs", "cmd_autostart_is_enabled", "cmd_get_require_notes", "cmd_get_online_status"])
        expect(calls.some((c) => c.cmd === cmd), cmd).toBe(true);
      expect(await syncStatus(s)).toBe("Connecting…");
      await s.shot("tracker");
    }));

  it("selects the first project when the last one is no longer assigned, and tells the core its organisation", () =>
    withTracker({ cmd_get_preference: { value: "p-gone" }, cmd_get_projects: { value: [projects[2], projects[0]] } }, async (s) => {
      expect(await s.page.locator("select").inputValue()).toBe("p-c");
      await waitForCall(s, "cmd_apply_project_settings");
      expect((await s.callsOf("cmd_apply_project_settings")).map((c) => c.args)).toEqual([{ orgId: "org-2" }]);
    }));

  it("with no projects offers no Start and tells the core there is no organisation", () =>
    withTracker({ cmd_get_projects: { value: [] } }, async (s) => {
      await s.page.getByText("No projects assigned.").waitFor();
      await s.page.getByText("Contact your manager to get access.").waitFor();
      expect(await s.page.getByRole("button", { name: "Start timer" }).isDisabled()).toBe(true);
      await waitForCall(s, "cmd_apply_project_settings");
      expect((await s.callsOf("cmd_apply_project_settings"))[0].args).toEqual({ orgId: null });
      await s.page.keyboard.press("Space");
      expect(await s.callsOf("start_worker_timer")).toHaveLength(0);
    }));

  it("a failed load offers Retry, which refreshes the projects and loads again; Ctrl+R does the same", () =>
    withTracker({ cmd_get_projects: { error: "database is locked" } }, async (s) => {
      await s.page.getByText("Couldn't load projects — check your connection").waitFor();
      await s.answer("cmd_refresh_projects", { hold: true });
      await s.answer("cmd_get_projects", { value: projects });
      await s.clearCalls();
      await s.page.getByRole("button", { name: "Retry" }).click();
      await s.page.getByTestId("tracker-loading").waitFor();
      await s.settle("cmd_refresh_projects", { error: "offline" });
      await s.page.locator("select").waitFor();
      expect((await s.commandNames()).filter((c) => c === "cmd_refresh_projects" || LOAD.includes(c))).toEqual([
        "cmd_refresh_projects",
        ...LOAD,
      ]);

      await s.answer("cmd_get_timer_state", { error: "no timer" });
      await s.emit("projects-updated");
      await s.page.getByText("Couldn't load projects — check your connection").waitFor();
      await s.answer("cmd_get_timer_state", { value: stopped });
      await s.clearCalls();
      await s.page.keyboard.press("Control+r");
      await s.page.locator("select").waitFor();
      expect((await s.commandNames()).filter((c) => LOAD.includes(c))).toEqual(LOAD);
      expect(await s.page.evaluate(() => (window as any).__fake !== undefined)).toBe(true); // no page reload
    }));

  it("a by-project failure counts as an empty object and fails nothing", () =>
    withTracker({ cmd_get_today_secs_by_project: { error: "x" } }, async (s) => {
      expect(await clock(s)).toBe("01:00:00");
      expect(await s.page.getByText("Couldn't load projects").count()).toBe(0);
    }));
});

describe("start", () => {
  it("sends the project, shows Starting… until the tick, then the running controls and the tray status", () =>
    withTracker({ start_worker_timer: { hold: true } }, async (s) => {
      await s.page.getByRole("button", { name: "Start timer" }).click();
      await s.page.getByText("Starting…").waitFor();
      expect((await s.callsOf("start_worker_timer"))[0].args).toEqual({ projectId: "p-a" });
      await s.page.getByRole("button", { name: "Start timer" }).click({ force: true });
      expect(await s.callsOf("start_worker_timer")).toHaveLength(1);
      await s.settle("start_worker_timer", { value: null });
      await s.emit("timer-tick", tick({ total_secs: 3601 }));
      await s.page.getByRole("button", { name: "Stop timer" }).waitFor();
      expect(await s.page.getByText("Starting…").count()).toBe(0);
      expect(await s.page.locator("select").isDisabled()).toBe(true);
      expect((await s.callsOf("cmd_update_tray_status")).map((c) => c.args)).toEqual([{ isRunning: true, timeStr: "01:00:01" }]);
      await s.shot("tracker-running");
    }));

  it("settles a Start that no tick answers after 5 s with the timer state", async () => {
    for (const [state, running] of [
      [{ is_running: true, project_id: "p-a", on_break: false }, true],
      [stopped, false],
    ] as const) {
      const s = await tracker();
      try {
        await s.pause();
        await s.page.getByRole("button", { name: "Start timer" }).click();
        await s.advance(50);
        await s.page.getByText("Starting…").waitFor();
        await s.answer("cmd_get_timer_state", { value: state });
        const before = (await s.callsOf("cmd_get_timer_state")).length;
        await s.advance(4900);
        expect(await s.callsOf("cmd_get_timer_state")).toHaveLength(before);
        await s.advance(100);
        expect(await s.callsOf("cmd_get_timer_state")).toHaveLength(before + 1);
        await s.advance(100);
        expect(await s.page.getByText("Starting…").count()).toBe(0);
        expect(await s.page.getByRole("button", { name: "Stop timer" }).count()).toBe(running ? 1 : 0);
        expect(await s.page.getByRole("button", { name: "Start timer" }).count()).toBe(running ? 0 : 1);
      } finally {
        await s.close();
      }
    }
  });

  it("a tick before the 5 s check cancels it", () =>
    withTracker({}, async (s) => {
      await s.pause();
      await s.page.getByRole("button", { name: "Start timer" }).click();
      await s.advance(50);
      const before = (await s.callsOf("cmd_get_timer_state")).length;
      await s.emit("timer-tick", tick({}));
      await s.advance(6000);
      expect(await s.callsOf("cmd_get_timer_state")).toHaveLength(before);
    }));

  it.each([
    ["DAILY_LIMIT_REACHED", "Daily limit reached"],
    ["WEEKLY_LIMIT_REACHED", "Weekly limit reached"],
    ["NOT_ALLOWED", "Time tracking is turned off for you"],
  ])("a refusal with %s opens its notice", (reason, title) =>
    withTracker({ start_worker_timer: { error: { reason, message: "refused" } } }, async (s) => {
      await s.page.getByRole("button", { name: "Start timer" }).click();
      await s.page.getByRole("dialog").waitFor();
      expect(await dialogTitles(s)).toEqual([expect.stringContaining(title)]);
      expect(await s.page.getByRole("button", { name: "Start timer" }).isEnabled()).toBe(true);
    }),
  );

  // A Start that did not start says so, in the core's words, so nobody believes they are tracking.
  it.each([
    [{ message: "The timer did not start: its time could not be saved, because the disk is full." }, "because the disk is full."],
    [{ reason: "SOMETHING_NEW", message: "x" }, "x"],
    ["Timer command timed out — backend may be busy", "Timer command timed out — backend may be busy"],
    [{ reason: "toString" }, '{"reason":"toString"}'],
  ])("any other failure (%j) shows its text and ends Starting…", (error, text) =>
    withTracker({ start_worker_timer: { error } }, async (s) => {
      await s.page.getByRole("button", { name: "Start timer" }).click();
      await s.page.waitForFunction(() => document.querySelector("[aria-label='Start timer']:not(:disabled)"));
      const dialog = s.page.getByRole("dialog", { name: "Error: Tracking did not start" });
      await dialog.waitFor();
      expect(await dialog.textContent()).toContain(text);
      expect(await s.page.getByText("Starting…").count()).toBe(0);
      expect(s.consoleLines.some((l) => l.startsWith("error:") && l.includes("start_worker_timer"))).toBe(true);
      await s.page.getByRole("button", { name: "Got it" }).click();
      expect(await s.page.getByRole("dialog").count()).toBe(0);
    }),
  );

  it("a selected project that vanished from the list is re-selected instead of started", () =>
    withTracker({}, async (s) => {
      // The revocation path stores a new list without touching a stopped timer's selection.
      await s.answer("cmd_get_projects", { value: [projects[1], projects[2]] });
      await s.emit("project-access-revoked");
      await waitForCall(s, "cmd_get_projects", 2);
      await s.page.waitForFunction(() => document.querySelectorAll("select option").length === 2);
      await s.page.getByRole("button", { name: "Start timer" }).click();
      await s.page.waitForFunction(() => (document.querySelector("select") as HTMLSelectElement).value === "p-b");
      expect(await s.callsOf("start_worker_timer")).toHaveLength(0);
      await s.page.getByRole("button", { name: "Start timer" }).click();
      await waitForCall(s, "start_worker_timer");
      expect((await s.callsOf("start_worker_timer"))[0].args).toEqual({ projectId: "p-b" });
    }));
});

describe("ticks and the clock", () => {
  it("runs at most one second ahead of the last tick, and stands still when ticks stop", () =>
    withTracker({}, async (s) => {
      await s.pause();
      await s.emit("timer-tick", tick({ total_secs: 3600 }));
      await s.advance(100);
      expect(await clock(s)).toBe("00:50:00");
      await s.advance(1000);
      expect(await clock(s)).toBe("00:50:01");
      await s.advance(10000);
      expect(await clock(s)).toBe("00:50:01");
      expect(await today(s)).toBe("Today 1:00");
      await s.emit("timer-tick", tick({ total_secs: 3612 }));
      await s.advance(50);
      expect(await clock(s)).toBe("00:50:12");
    }));

  it("redraws once a second on a timer, asks for no animation frame, changes no text in place, and sleeps between ticks and while hidden", () =>
    withTracker({}, async (s) => {
      await s.pause();
      await s.emit("timer-tick", tick({ total_secs: 3600 }));
      await s.advance(100);
      // From here on: every animation frame and timer the page asks for, every change of the clock.
      await s.page.evaluate(() => {
        const w = window as any;
        w.__asked = { frames: 0, timers: 0 };
        const frame = w.requestAnimationFrame.bind(w);
        w.requestAnimationFrame = (cb: FrameRequestCallback) => (w.__asked.frames++, frame(cb));
        const timer = w.setTimeout.bind(w);
        w.setTimeout = (...a: Parameters<typeof setTimeout>) => (w.__asked.timers++, timer(...a));
        w.__shown = [] as string[];
        const figures = document.querySelector("[data-testid=clock] .figures")!;
        new MutationObserver(() => w.__shown.push(figures.getAttribute("aria-label"))).observe(figures, { attributes: true });
        // A figure's text changed in place, where a new element should stand instead: the web
        // engine follows such a change with a score of display frames.
        w.__inPlace = 0;
        new MutationObserver((records) => (w.__inPlace += records.filter((r) => r.type === "characterData").length)).observe(
          figures,
          { characterData: true, subtree: true },
        );
      });
      const asked = () => s.page.evaluate(() => (window as any).__asked as { frames: number; timers: number });
      const inPlace = () => s.page.evaluate(() => (window as any).__inPlace as number);
      const changes = () => s.page.evaluate(() => (window as any).__shown.splice(0) as string[]);
      const hide = (hidden: boolean) =>
        s.page.evaluate((h) => {
          Object.defineProperty(document, "hidden", { value: h, configurable: true });
          document.dispatchEvent(new Event("visibilitychange"));
        }, hidden);

      // Ticks a second apart: the clock changes once a second, to at most a second past the last tick.
      const seen: string[][] = [];
      for (let n = 1; n <= 4; n++) {
        await s.advance(400);
        await s.emit("timer-tick", tick({ total_secs: 3600 + n }));
        await s.advance(600);
        seen.push(await changes());
      }
      expect(seen).toEqual([["00:50:01"], ["00:50:02"], ["00:50:03"], ["00:50:04"]]);
      expect((await asked()).frames).toBe(0);
      expect(await inPlace()).toBe(0);

      // The ticks stop: one second past the last one, then nothing to wake for.
      await s.advance(400);
      expect(await changes()).toEqual(["00:50:05"]);
      const before = await asked();
      await s.advance(10000);
      expect(await changes()).toEqual([]);
      expect(await asked()).toEqual(before);

      // Hidden: ticks change nothing drawn and wake nothing; shown again, the clock is right at once.
      await hide(true);
      await s.emit("timer-tick", tick({ total_secs: 3610 }));
      await s.advance(3000);
      expect(await changes()).toEqual([]);
      expect(await asked()).toEqual(before);
      await hide(false);
      await s.advance(10);
      expect(await changes()).toEqual(["00:50:11"]);
      expect((await asked()).frames).toBe(0);
    }));

  it("a lower total (after midnight) sets the clock back at once", () =>
    withTracker({}, async (s) => {
      // Held still: on a busy machine a running clock passes the figure before it is read.
      await s.pause();
      await s.emit("timer-tick", tick({ total_secs: 3700 }));
      await s.advance(50);
      expect(await clock(s)).toBe("00:51:40");
      await s.emit("timer-tick", tick({ total_secs: 5 }));
      await s.advance(50);
      expect(await today(s)).toBe("Today 0:00");
      expect(await clock(s)).toBe("00:00:00"); // 5 s less 600 s of the other project, never below 0
    }));

  it("sends the tray status on a change of running and otherwise at most every 10 s", () =>
    withTracker({}, async (s) => {
      await s.pause();
      const tray = async () => (await s.callsOf("cmd_update_tray_status")).map((c) => c.args);
      await s.emit("timer-tick", tick({ total_secs: 100 }));
      await s.advance(9000);
      await s.emit("timer-tick", tick({ total_secs: 109 }));
      expect(await tray()).toEqual([{ isRunning: true, timeStr: "00:01:40" }]);
      await s.advance(1000);
      await s.emit("timer-tick", tick({ total_secs: 110 }));
      await s.emit("timer-tick", tick({ is_running: false, total_secs: 110, project_id: null }));
      expect(await tray()).toEqual([
        { isRunning: true, timeStr: "00:01:40" },
        { isRunning: true, timeStr: "00:01:50" },
        { isRunning: false, timeStr: "00:01:50" },
      ]);
    }));

  it("hidden while running, keeps the tray's status from the few ticks a hidden main is given and shows the newest at once", () =>
    withTracker({}, async (s) => {
      await s.pause();
      const tray = async () => (await s.callsOf("cmd_update_tray_status")).map((c) => c.args);
      const hide = (hidden: boolean) =>
        s.page.evaluate((h) => {
          Object.defineProperty(document, "hidden", { value: h, configurable: true });
          document.dispatchEvent(new Event("visibilitychange"));
        }, hidden);
      await s.emit("timer-tick", tick({ total_secs: 3600 }));
      await s.advance(100);
      await hide(true);
      await s.page.evaluate(() => {
        const w = window as any;
        w.__asked = 0;
        const timer = w.setTimeout.bind(w);
        w.setTimeout = (...a: Parameters<typeof setTimeout>) => (w.__asked++, timer(...a));
        w.__shown = [] as string[];
        const figures = document.querySelector("[data-testid=clock] .figures")!;
        new MutationObserver(() => w.__shown.push(figures.getAttribute("aria-label"))).observe(figures, { attributes: true });
      });
      const changes = () => s.page.evaluate(() => (window as any).__shown.splice(0) as string[]);

      // No tick a second while hidden: the core gives one whenever the tray needs it, every
      // eleventh second (the ticks come on the second and the tray is told at most every 10 s).
      for (const at of [11, 22, 33]) {
        await s.advance(11000);
        await s.emit("timer-tick", tick({ total_secs: 3600 + at }));
      }
      // Stopped from the tray and started again: each is given at once and told at once.
      await s.advance(2000);
      await s.emit("timer-tick", tick({ is_running: false, project_id: null, total_secs: 3635 }));
      await s.advance(1000);
      await s.emit("timer-tick", tick({ total_secs: 3635 }));
      expect(await tray()).toEqual([
        { isRunning: true, timeStr: "01:00:00" },
        { isRunning: true, timeStr: "01:00:11" },
        { isRunning: true, timeStr: "01:00:22" },
        { isRunning: true, timeStr: "01:00:33" },
        { isRunning: false, timeStr: "01:00:35" },
        { isRunning: true, timeStr: "01:00:35" },
      ]);
      // Nothing was drawn meanwhile, and nothing woke the page between the ticks it was given.
      expect(await changes()).toEqual([]);
      expect(await s.page.evaluate(() => (window as any).__asked)).toBe(0);

      // Shown: the newest tick comes just before, and the first clock drawn is that one's.
      await s.advance(7000);
      await s.emit("timer-tick", tick({ total_secs: 3642 }));
      await hide(false);
      await s.advance(10);
      expect(await changes()).toEqual(["00:50:42"]);
      await s.advance(1000);
      expect(await changes()).toEqual(["00:50:43"]);
    }));

  it("a tick on another listed project selects it and stores it; an unlisted one changes nothing", () =>
    withTracker({}, async (s) => {
      await s.emit("timer-tick", tick({ project_id: "p-c" }));
      await s.page.waitForFunction(() => (document.querySelector("select") as HTMLSelectElement).value === "p-c");
      await waitForCall(s, "cmd_set_preference");
      expect((await s.callsOf("cmd_set_preference")).map((c) => c.args)).toEqual([{ key: "last_project_id", value: "p-c" }]);
      await waitForCall(s, "cmd_apply_project_settings", 2);
      expect((await s.callsOf("cmd_apply_project_settings")).map((c) => c.args)).toEqual([{ orgId: "org-1" }, { orgId: "org-2" }]);
      await s.emit("timer-tick", tick({ project_id: "p-unknown" }));
      await s.settleUi();
      expect(await s.page.locator("select").inputValue()).toBe("p-c");
      expect(await s.callsOf("cmd_set_preference")).toHaveLength(1);
    }));

  it("asks today by project again when the timer stops", () =>
    withTracker({}, async (s) => {
      await s.emit("timer-tick", tick({}));
      await s.answer("cmd_get_today_secs_by_project", { value: { "p-a": 1300, "p-b": 900 } });
      await s.emit("timer-tick", tick({ is_running: false, total_secs: 4000 }));
      await waitForCall(s, "cmd_get_today_secs_by_project", 2);
      await s.page.waitForFunction(() => document.querySelector("[data-testid=clock] .figures")?.getAttribute("aria-label") === "00:51:40");
    }));
});

describe("stop, break and the keyboard", () => {
  it("Stop freezes the clock and sends stop; Take a break sends break", () =>
    withTracker({}, async (s) => {
      await s.pause();
      await s.emit("timer-tick", tick({ total_secs: 3600 }));
      await s.advance(2500);
      await s.page.getByRole("button", { name: "Take a break" }).click();
      await s.page.getByRole("button", { name: "Stop timer" }).click();
      await s.advance(20);
      expect(await clock(s)).toBe("00:50:02");
      const names = (await s.commandNames()).filter((c) => c.endsWith("_worker_timer"));
      expect(names).toEqual(["break_worker_timer", "stop_worker_timer"]);
      for (const c of await s.callsOf("stop_worker_timer")) expect(c.hasArgs).toBe(false);
    }));

  it("shows the break ring with the countdown, and one Stop", () =>
    withTracker({}, async (s) => {
      await s.emit("timer-tick", tick({ on_break: true, break_secs: 600, total_secs: 3600 }));
      await s.page.getByTestId("break-countdown").waitFor();
      await s.emit("timer-tick", tick({ on_break: true, break_secs: 300, total_secs: 3600 }));
      await s.page.waitForFunction(() => document.querySelector("[data-testid=break-countdown] .figures")?.getAttribute("aria-label") === "05:00");
      // The ring's drawn share is the remaining part of the longest break seen.
      expect(await s.page.locator(".break-ring__progress").getAttribute("data-fraction")).toBe("0.5");
      await s.page.getByText("On break").waitFor();
      await s.page.getByText("remaining").waitFor();
      expect(await today(s)).toBe("Today 1:00");
      expect(await s.page.getByRole("button", { name: "Stop timer" }).textContent()).toBe("Stop");
      expect(await s.page.getByRole("button", { name: "Take a break" }).count()).toBe(0);
      await s.shot("tracker-break");
      await s.page.getByRole("button", { name: "Stop timer" }).click();
      await waitForCall(s, "stop_worker_timer");
    }));

  // The button pressed goes away with the state it belonged to; the keyboard stays on the controls.
  it.each([
    ["full", {}, { start: "Start timer", stop: "Stop timer" }],
    ["compact", { cmd_get_client_prefs: { value: { compact_mode: true } } }, { start: "Start", stop: "Stop" }],
  ] as const)("%s layout: after Start, Stop has the focus; after a break, Stop; after Stop, Start", (_, answers, names) =>
    withTracker(answers, async (s) => {
      const focused = () => s.page.evaluate(() => document.activeElement?.getAttribute("aria-label") || document.activeElement?.textContent?.trim() || document.activeElement?.tagName);
      const settleFocus = async (name: string) => {
        await s.page.getByRole("button", { name, exact: true }).waitFor();
        return s.settled(focused, name);
      };
      await s.page.getByRole("button", { name: names.start, exact: true }).focus();
      await s.page.keyboard.press("Enter");
      await waitForCall(s, "start_worker_timer");
      await s.emit("timer-tick", tick({}));
      expect(await settleFocus(names.stop)).toBe(names.stop);
      await s.page.keyboard.press("Enter");
      await waitForCall(s, "stop_worker_timer");
      await s.emit("timer-tick", tick({ is_running: false }));
      expect(await settleFocus(names.start)).toBe(names.start);
      await s.emit("timer-tick", tick({}));
      await s.page.getByRole("button", { name: "Take a break" }).click();
      await waitForCall(s, "break_worker_timer");
      await s.emit("timer-tick", tick({ on_break: true, break_secs: 600 }));
      await s.page.getByText("On break").first().waitFor();
      expect(await settleFocus(names.stop)).toBe(names.stop);
    }));

  it("Space and Ctrl+Enter start a stopped timer and stop a running one, outside controls only", () =>
    withTracker({}, async (s) => {
      await s.page.locator("body").click({ position: { x: 5, y: 300 } });
      await s.page.keyboard.press("Space");
      await waitForCall(s, "start_worker_timer");
      await s.emit("timer-tick", tick({}));
      await s.page.getByRole("button", { name: "Stop timer" }).waitFor();
      await s.page.keyboard.press("Control+Enter");
      await waitForCall(s, "stop_worker_timer");
      await s.emit("timer-tick", tick({ is_running: false }));
      await s.page.locator("select").focus();
      await s.page.keyboard.press("Space");
      await s.page.keyboard.press("Control+Enter");
      await s.settleUi();
      expect(await s.callsOf("start_worker_timer")).toHaveLength(1);
      expect(await s.callsOf("stop_worker_timer")).toHaveLength(1);
    }));
});

describe("projects", () => {
  it("picking a project stores it and switches the organisation only when it changes", () =>
    withTracker({}, async (s) => {
      await waitForCall(s, "cmd_apply_project_settings");
      await s.page.locator("select").selectOption("p-b");
      await s.page.locator("select").selectOption("p-c");
      await waitForCall(s, "cmd_apply_project_settings", 2);
      expect((await s.callsOf("cmd_set_preference")).map((c) => c.args)).toEqual([
        { key: "last_project_id", value: "p-b" },
        { key: "last_project_id", value: "p-c" },
      ]);
      expect((await s.callsOf("cmd_apply_project_settings")).map((c) => c.args)).toEqual([{ orgId: "org-1" }, { orgId: "org-2" }]);
    }));

  it.each([
    ["others left", [projects[1]], "Pick another project to continue."],
    ["none left", [], "Contact your manager to get access."],
  ])("a running timer whose project is missing at load is stopped (%s)", (_, list, bodyEnd) =>
    withTracker(
      { cmd_get_projects: { value: list }, cmd_get_timer_state: { value: { is_running: true, project_id: "p-a", on_break: false } } },
      async (s) => {
        await s.page.getByRole("dialog").waitFor();
        expect(await dialogTitles(s)).toEqual(["Error: Project no longer available"]);
        expect(await s.page.getByRole("dialog").textContent()).toContain(bodyEnd);
        expect(await s.callsOf("stop_worker_timer")).toHaveLength(1);
        if (list.length) expect(await s.page.locator("select").inputValue()).toBe("p-b");
        await s.shot(`tracker-project-gone-${list.length}`);
      },
    ),
  );

  it("a revoked project that is being tracked is stopped, announced and replaced", () =>
    withTracker({ cmd_get_timer_state: { value: { is_running: true, project_id: "p-a", on_break: false } } }, async (s) => {
      await s.page.getByRole("button", { name: "Stop timer" }).waitFor();
      await s.answer("cmd_refresh_projects", { error: "offline" });
      await s.answer("cmd_get_projects", { value: [projects[2]] });
      await s.clearCalls();
      await s.emit("project-access-revoked");
      await s.page.getByRole("dialog").waitFor();
      expect((await s.commandNames()).filter((c) => !c.startsWith("cmd_apply"))).toEqual([
        "cmd_refresh_projects",
        "cmd_get_projects",
        "stop_worker_timer",
      ]);
      expect(await s.page.getByRole("dialog").textContent()).toContain("Pick another project to continue.");
    }));

  it("projects-updated loads again, dropping the answers of the load it started before", () =>
    withTracker({}, async (s) => {
      await s.answer("cmd_get_projects", { hold: true });
      await s.emit("projects-updated");
      await s.emit("projects-updated");
      await waitForCall(s, "cmd_get_projects", 3);
      await s.settle("cmd_get_projects", { value: [projects[2]] }); // the first, abandoned
      await s.settle("cmd_get_projects", { value: [projects[0], projects[1]] });
      await s.page.waitForFunction(() => document.querySelectorAll("select option").length === 2);
      await s.settleUi();
      expect(await s.page.locator("select option").allTextContents()).toEqual(["Acme — Alpha", "Acme — Beta"]);
    }));
});

describe("sync status", () => {
  it("follows connectivity, failures in a row, completions, closed periods and recovery", () =>
    withTracker({}, async (s) => {
      const shows = async (text: string) => {
        await s.page.waitForFunction((t) => document.querySelector("[data-testid=sync-status]")?.textContent === t, text);
      };
      await shows("Connecting…");
      await s.emit("connectivity-changed", true);
      await shows("Up to date");
      await s.emit("sync-failed", 1);
      await s.emit("sync-failed", 2);
      await s.settleUi();
      expect(await syncStatus(s)).toBe("Up to date");
      await s.emit("sync-failed", 3);
      await shows("Sync error — retrying");
      await s.emit("sync-completed", "2026-03-10T08:30:00Z");
      await shows("Last sync: 10.03.2026 09:30");
      await s.emit("period-locked");
      await shows("Period closed — time waiting to upload");
      expect(await s.page.getByTestId("sync-status").locator("[title]").getAttribute("title")).toBe(
        "Some tracked time falls in a period your organization has closed. It stays saved and uploads once a manager unlocks the period.",
      );
      await s.emit("sync-completed", "2026-03-10T08:40:00Z");
      await s.settleUi();
      expect(await syncStatus(s)).toBe("Period closed — time waiting to upload");
      await s.emit("sync-failed", 4);
      await shows("Sync error — retrying");
      await s.emit("sync-recovered");
      await shows("Last sync: 10.03.2026 09:40");
      await s.emit("connectivity-changed", false);
      await shows("Offline");
    }));

  it("takes the online status from the core only while no event has said it", async () => {
    const s = await tracker({ cmd_get_online_status: { value: false } });
    try {
      await s.page.waitForFunction(() => document.querySelector("[data-testid=sync-status]")?.textContent === "Offline");
    } finally {
      await s.close();
    }
    const t = await tracker({ cmd_get_online_status: { hold: true } });
    try {
      await s.page;
      await t.emit("connectivity-changed", true);
      await t.settle("cmd_get_online_status", { value: false });
      await t.settleUi();
      expect(await syncStatus(t)).toBe("Up to date");
    } finally {
      await t.close();
    }
  });
});

describe("policy stops and refusals", () => {
  it("a policy stop opens its notice; an unknown code opens none", () =>
    withTracker({}, async (s) => {
      await s.emit("tracking-stopped-by-policy", "SOMETHING_ELSE");
      await s.emit("tracking-stopped-by-policy", { reason: "WEEKDAY_LOCKED" });
      await s.settleUi();
      expect(await s.page.getByRole("dialog").count()).toBe(0);
      expect(s.consoleLines.filter((l) => l.includes("unknown tracking-stopped-by-policy reason"))).toHaveLength(2);
      await s.emit("tracking-stopped-by-policy", "WEEKDAY_LOCKED");
      const dialog = s.page.getByRole("dialog", { name: "Information: Tracking is off today" });
      await dialog.waitFor();
      expect(await dialog.getAttribute("data-severity")).toBe("info");
      expect(await dialog.textContent()).toContain("You can track again tomorrow.");
      expect(await s.settled(() => s.page.evaluate(() => document.activeElement?.getAttribute("role")), "dialog")).toBe("dialog");
      await s.shot("notice-policy");
      await s.page.getByRole("button", { name: "Got it" }).click();
      expect(await s.page.getByRole("dialog").count()).toBe(0);
    }));

  it("a server refusal opens its notice and stops a running timer", () =>
    withTracker({}, async (s) => {
      await s.emit("tracking-policy-refused", { reason: "SERVER_TRACKING_LIMIT_REACHED" });
      const dialog = s.page.getByRole("dialog", { name: "Attention: Tracking limit reached" });
      await dialog.waitFor();
      expect(await dialog.textContent()).toContain("Your tracked time is saved on this computer.");
      expect(await s.callsOf("stop_worker_timer")).toHaveLength(0); // not running
      await s.page.getByRole("button", { name: "Got it" }).click();

      await s.emit("timer-tick", tick({}));
      await s.page.getByRole("button", { name: "Stop timer" }).waitFor();
      await s.emit("tracking-policy-refused", { reason: "NOPE" });
      await waitForCall(s, "stop_worker_timer");
      expect(await s.page.getByRole("dialog").count()).toBe(0);
      expect(s.consoleLines.some((l) => l.includes("unknown tracking-policy-refused reason"))).toBe(true);
      await s.shot("tracker-after-refusal");
    }));

  it("a Stop whose time could not be saved shows the core's text until the time is saved", () =>
    withTracker({}, async (s) => {
      await s.emit("timer-tick", tick({}));
      await s.page.getByRole("button", { name: "Stop timer" }).click();
      await waitForCall(s, "stop_worker_timer");
      await s.emit("timer-tick", tick({ is_running: false, project_id: null }));
      const text =
        "The timer is stopped, but the time you tracked could not be saved yet: the disk is full. Tembrel keeps it and saves it as soon as it can; keep Tembrel running until then.";
      await s.emit("tracked-time-unsaved", { message: text });
      const dialog = s.page.getByRole("dialog", { name: "Attention: Your time is not saved yet" });
      await dialog.waitFor();
      expect(await s.page.getByTestId("unsaved-time").textContent()).toBe(text);
      expect(await s.page.getByRole("button", { name: "Start timer" }).count()).toBe(1);
      await s.shot("notice-time-not-saved");
      await s.emit("tracked-time-saved");
      await dialog.waitFor({ state: "detached" });
      // Dismissed by the member, it stays closed.
      await s.emit("tracked-time-unsaved", { message: text });
      await dialog.waitFor();
      await s.page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
    }));

  it("an idle decision whose time could not be saved shows the core's text once the prompt is gone", () =>
    withTracker({}, async (s) => {
      const cases = [
        {
          decision: "resume",
          running: false,
          text: "The timer is stopped, but the time you tracked could not be saved yet: the disk is full. Tembrel keeps it and saves it as soon as it can.",
        },
        {
          decision: "keep",
          running: true,
          text: "The timer runs on with your idle time kept as work, but that time could not be saved yet: the disk is full. Tembrel keeps it and saves it as soon as it can; keep Tembrel running until then.",
        },
      ];
      for (const c of cases) {
        await s.emit("timer-tick", tick({}));
        await s.emit("idle-active", true);
        // The member answered in the idle window: the core ends the prompt and says why the time waits.
        await s.emit("tracked-time-unsaved", { message: c.text });
        await s.emit("idle-active", false);
        await s.emit("timer-tick", c.running ? tick({}) : tick({ is_running: false, project_id: null }));
        const dialog = s.page.getByRole("dialog", { name: "Attention: Your time is not saved yet" });
        await dialog.waitFor();
        expect(await s.page.getByTestId("unsaved-time").textContent(), c.decision).toBe(c.text);
        expect(await s.page.locator(".idle-overlay").count(), c.decision).toBe(0);
        const button = c.running ? "Stop timer" : "Start timer";
        expect(await s.page.getByRole("button", { name: button }).count(), c.decision).toBe(1);
        await s.shot(`notice-time-not-saved-after-${c.decision}`);
        await s.emit("tracked-time-saved");
        await dialog.waitFor({ state: "detached" });
      }
    }));

  it("stacks notices in their order; one Escape closes them all and nothing else", () =>
    withTracker({}, async (s) => {
      await s.page.getByRole("button", { name: "Account menu" }).click();
      await s.page.getByRole("menuitem", { name: "Sign out" }).click();
      await s.emit("tracking-policy-refused", { reason: "SERVER_TRACKING_NOT_ALLOWED" });
      await s.emit("tracking-stopped-by-policy", "DESKTOP_NOT_ALLOWED");
      await s.page.waitForFunction(() => document.querySelectorAll("[role=dialog]").length === 3);
      expect(await dialogTitles(s)).toEqual([
        "Error: Desktop tracking isn't allowed",
        "Attention: Time tracking is turned off for you",
        "Confirm: Sign out?",
      ]);
      await s.shot("notices-stacked");
      await s.page.keyboard.press("Escape");
      await s.page.waitForFunction(() => document.querySelectorAll("[role=dialog]").length === 0);
      expect(await s.callsOf("cmd_logout")).toHaveLength(0);
    }));

  it("a click inside the dialog keeps it; a click on the scrim closes it", () =>
    withTracker({}, async (s) => {
      await s.emit("tracking-stopped-by-policy", "DAILY_LIMIT_REACHED");
      const dialog = s.page.getByRole("dialog");
      await dialog.waitFor();
      await dialog.locator("p").first().click();
      expect(await dialog.count()).toBe(1);
      await s.page.mouse.click(5, 300);
      await dialog.waitFor({ state: "detached" });
    }));
});

describe("account menu and sign-out", () => {
  it("switches launch at login with the menu open, and a press outside closes it", () =>
    withTracker({}, async (s) => {
      await s.page.getByRole("button", { name: "Account menu" }).click();
      const item = s.page.getByRole("menuitemcheckbox", { name: "Launch at login" });
      expect(await item.getAttribute("aria-checked")).toBe("false");
      await item.click();
      await s.page.waitForFunction(() => document.querySelector("[role=menuitemcheckbox]")?.getAttribute("aria-checked") === "true");
      await s.shot("tracker-account-menu");
      await item.click();
      await s.page.waitForFunction(() => document.querySelector("[role=menuitemcheckbox]")?.getAttribute("aria-checked") === "false");
      expect((await s.commandNames()).filter((c) => c.startsWith("cmd_autostart_"))).toEqual([
        "cmd_autostart_is_enabled",
        "cmd_autostart_enable",
        "cmd_autostart_disable",
      ]);
      await s.page.mouse.click(200, 300);
      await s.page.getByRole("menu").waitFor({ state: "detached" });
    }));

  it("Escape closes the menu when no notice is open", () =>
    withTracker({}, async (s) => {
      await s.page.getByRole("button", { name: "Account menu" }).click();
      await s.page.getByRole("menu").waitFor();
      await s.page.keyboard.press("Escape");
      await s.page.getByRole("menu").waitFor({ state: "detached" });
    }));

  it("signs out through the notice; a failed sign-out keeps the notice", () =>
    withTracker({ cmd_logout: { error: "network down" }, cmd_get_unsent_secs: { value: 2768 } }, async (s) => {
      await s.page.getByRole("button", { name: "Account menu" }).click();
      await s.page.getByRole("menuitem", { name: "Sign out" }).click();
      const dialog = s.page.getByRole("dialog", { name: "Confirm: Sign out?" });
      await dialog.waitFor();
      await s.page.getByText("00:46:08 of your tracked time is not sent yet.", { exact: false }).waitFor();
      expect(await dialog.textContent()).toContain(
        "00:46:08 of your tracked time is not sent yet. It stays on this computer and is sent when you sign in again.",
      );
      expect(await dialog.textContent()).not.toContain("cleared");
      expect(await s.page.getByRole("menu").count()).toBe(0);
      await s.shot("notice-sign-out");
      await s.page.getByRole("button", { name: "Sign out" }).click();
      await waitForCall(s, "cmd_logout");
      await s.settleUi();
      expect(await dialog.count()).toBe(1);
      await s.answer("cmd_logout", { value: null });
      await s.page.getByRole("button", { name: "Sign out" }).click();
      await s.page.locator("[data-layout]").waitFor({ state: "detached" });
      expect(await s.page.locator(".titlebar").count()).toBe(1);
    }));

  it("Cancel closes the sign-out notice without signing out", () =>
    withTracker({}, async (s) => {
      await s.page.getByRole("button", { name: "Account menu" }).click();
      await s.page.getByRole("menuitem", { name: "Sign out" }).click();
      // Everything sent: no figure to give.
      expect(await s.page.getByRole("dialog").textContent()).toContain("You can sign in again at any time.");
      await s.page.getByRole("button", { name: "Cancel" }).click();
      expect(await s.page.getByRole("dialog").count()).toBe(0);
      expect(await s.callsOf("cmd_logout")).toHaveLength(0);
    }));

  it("shows the avatar when there is one, else the name's first letter", async () => {
    const s = await tracker({ cmd_get_current_user: { value: { remote_id: "u-9", name: "zoe", avatar: "/playstore.png" } } });
    try {
      expect(await s.page.locator("img.avatar").count()).toBe(1);
    } finally {
      await s.close();
    }
    const t = await tracker();
    try {
      expect(await t.page.locator(".avatar--letter").textContent()).toBe("D");
    } finally {
      await t.close();
    }
  });
});

describe("work notes", () => {
  it("asks for notes since the start of work, marks a required missing note, and opens the notes window", () =>
    withTracker({ cmd_get_require_notes: { value: true } }, async (s) => {
      await s.emit("timer-tick", tick({}));
      await waitForCall(s, "cmd_list_session_notes");
      const since = (await s.callsOf("cmd_list_session_notes"))[0].args!.since as string;
      expect(since).toMatch(/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/);
      expect(Date.parse(since)).toBeGreaterThanOrEqual(Date.parse("2026-03-10T09:00:00Z"));
      const dot = s.page.getByTestId("notes-dot");
      await dot.waitFor();
      expect(await dot.getAttribute("title")).toBe("A note is required");
      await s.page.getByRole("button", { name: "Add work note" }).click();
      await waitForCall(s, "cmd_open_notes_window");
      expect((await s.callsOf("cmd_open_notes_window"))[0].args).toEqual({ projectId: "p-a" });
      await s.answer("cmd_list_session_notes", { value: [{ id: 1, content: "wrote it" }] });
      await s.page.evaluate(() => window.dispatchEvent(new Event("focus")));
      await dot.waitFor({ state: "detached" });
      expect((await s.callsOf("cmd_list_session_notes")).map((c) => c.args)).toEqual([{ since }, { since }]);
    }));

  it("a failed notes window opening goes to the console", () =>
    withTracker({ cmd_open_notes_window: { error: "no window" } }, async (s) => {
      await s.emit("timer-tick", tick({}));
      await s.page.getByRole("button", { name: "Add work note" }).click();
      await s.page.waitForFunction(() => true);
      await waitForCall(s, "cmd_open_notes_window");
      await s.settleUi();
      expect(s.consoleLines.some((l) => l.includes("[notes] open window failed"))).toBe(true);
    }));
});

describe("focus refresh", () => {
  it("runs at most once a minute: load, refresh projects then load, refresh settings then notes required", () =>
    withTracker({}, async (s) => {
      await s.pause();
      await s.clearCalls();
      const focus = () => s.page.evaluate(() => window.dispatchEvent(new Event("focus")));
      await focus();
      await s.advance(50);
      const first = (await s.commandNames()).filter((c) => c !== "cmd_list_session_notes");
      expect(first.filter((c) => c === "cmd_get_projects")).toHaveLength(2);
      expect(first.filter((c) => c === "cmd_refresh_projects")).toHaveLength(1);
      expect(first.indexOf("cmd_get_require_notes")).toBeGreaterThan(first.indexOf("cmd_refresh_settings"));
      await s.advance(59000);
      await focus();
      await s.advance(50);
      expect(await s.callsOf("cmd_refresh_projects")).toHaveLength(1);
      await s.advance(1000);
      await focus();
      await s.advance(50);
      expect(await s.callsOf("cmd_refresh_projects")).toHaveLength(2);
    }));
});

describe("compact layout and idle overlay", () => {
  it("switches at once, tells the core, and flips back when the core fails", () =>
    withTracker({ cmd_set_compact_mode: { hold: true } }, async (s) => {
      await s.page.getByRole("button", { name: "Compact mode" }).click();
      await s.page.locator("[data-layout=compact]").waitFor();
      expect((await s.callsOf("cmd_set_compact_mode"))[0].args).toEqual({ compact: true });
      await s.page.getByText("Alpha").waitFor();
      await s.shot("tracker-compact");
      await s.settle("cmd_set_compact_mode", { error: "no window" });
      await s.page.locator("[data-layout=full]").waitFor();
      await s.emit("compact-mode-changed", true);
      await s.page.locator("[data-layout=compact]").waitFor();
      await s.page.getByRole("button", { name: "Exit compact mode" }).click();
      expect((await s.callsOf("cmd_set_compact_mode"))[1].args).toEqual({ compact: false });
    }));

  it("starts compact when the client preferences say so, and shows the activity while running", async () => {
    const s = await openScreen(suite.browser, suite.base + "/", {
      answers: trackerAnswers({ cmd_get_client_prefs: { value: { compact_mode: true } } }),
      viewport: { width: 320, height: 132 },
    });
    try {
      await s.page.locator("[data-layout=compact]").waitFor();
      await s.emit("timer-tick", tick({}));
      await hearsActivity(s, true);
      await s.emit("activity-tick", { percent: 42, keyboard: 3 });
      await s.page.getByText("42%").waitFor();
      expect(await s.page.getByTitle("Activity").textContent()).toBe("42%");
      await s.emit("timer-tick", tick({ on_break: true, break_secs: 900 }));
      await s.page.getByText("15:00").waitFor();
      await s.shot("tracker-compact-break");
    } finally {
      await s.close();
    }
  });

  it("hears the activity figure only while it draws it: compact and running, not on break", () =>
    withTracker({}, async (s) => {
      await s.emit("timer-tick", tick({}));
      await s.page.getByRole("button", { name: "Stop timer" }).waitFor();
      await s.settleUi();
      expect(await s.listenerCount("activity-tick")).toBe(0);
      await s.emit("compact-mode-changed", true);
      await hearsActivity(s, true);
      await s.emit("activity-tick", { percent: 42 });
      await s.page.getByText("42%").waitFor();
      await s.emit("timer-tick", tick({ on_break: true, break_secs: 900 }));
      await hearsActivity(s, false);
      // Back from the break: no figure until the next one comes.
      await s.emit("timer-tick", tick({}));
      await hearsActivity(s, true);
      expect(await s.page.getByTitle("Activity").count()).toBe(0);
    }));

  it("draws nothing while hidden, hears no activity figure then, and shows what changed at once when shown", () =>
    withTracker({}, async (s) => {
      await s.emit("timer-tick", tick({}));
      await s.emit("compact-mode-changed", true);
      await hearsActivity(s, true);
      const hide = (hidden: boolean) =>
        s.page.evaluate((h) => {
          Object.defineProperty(document, "hidden", { value: h, configurable: true });
          document.dispatchEvent(new Event("visibilitychange"));
        }, hidden);
      await hide(true);
      await hearsActivity(s, false);
      await s.settleUi();
      await s.page.evaluate(() => {
        const w = window as any;
        w.__mutations = 0;
        new MutationObserver((list) => (w.__mutations += list.length)).observe(document.body, {
          subtree: true,
          childList: true,
          attributes: true,
          characterData: true,
        });
      });
      // The timer stops and the layout changes while nobody can see them.
      await s.emit("timer-tick", tick({ is_running: false, project_id: null }));
      await s.emit("compact-mode-changed", false);
      await s.settleUi();
      expect(await s.page.evaluate(() => (window as any).__mutations)).toBe(0);
      await hide(false);
      await s.page.getByRole("button", { name: "Start timer" }).waitFor();
      expect(await s.page.locator("[data-layout=full]").count()).toBe(1);
    }));

  it("covers the screen while the idle prompt is open and changes its text after 4 s", () =>
    withTracker({}, async (s) => {
      await s.pause();
      await s.emit("idle-active", true);
      await s.advance(50);
      await s.page.getByText("You're idle — respond in the idle window").waitFor();
      await s.advance(3000);
      expect(await s.page.getByText("You're idle — respond in the idle window").count()).toBe(1);
      await s.advance(1000);
      await s.page.getByText("Waiting for the idle window — this window unlocks on its own shortly").waitFor();
      await s.shot("tracker-idle-overlay");
      await s.emit("idle-active", false);
      await s.advance(50);
      expect(await s.page.locator(".idle-overlay").count()).toBe(0);
    }));
});

describe("hints of the timer's controls", () => {
  /** The hint the page draws for the element under the pointer, once it has had time to show. */
  const hintOf = (s: Screen, name: string) =>
    s.page.getByRole("button", { name, exact: true }).evaluate((e) => {
      const after = getComputedStyle(e, "::after");
      return after.opacity === "1" ? after.content.replace(/^"|"$/g, "") : null;
    });
  const shownHints = (s: Screen) =>
    s.page.evaluate(() =>
      [...document.querySelectorAll("*")]
        .map((e) => getComputedStyle(e, "::after"))
        .filter((a) => a.opacity === "1" && a.content !== "none" && a.content !== "normal")
        .map((a) => a.content.replace(/^"|"$/g, "")),
    );
  const hover = async (s: Screen, name: string) => {
    await s.page.getByRole("button", { name, exact: true }).hover();
    await s.page.waitForTimeout(800);
  };

  it("each control names itself in a hint of the page, which goes with the control", async () => {
    const s = await tracker({}, { width: 410, height: 580 });
    try {
      await hover(s, "Start timer");
      expect(await hintOf(s, "Start timer")).toBe("Start timer");
      // Started elsewhere (the tray) while the pointer rests: the hint went with its control.
      await s.emit("timer-tick", tick({}));
      await s.page.getByRole("button", { name: "Stop timer" }).waitFor();
      await s.page.waitForTimeout(800);
      expect(await shownHints(s)).not.toContain("Start timer");

      const cases: [string, string, (() => Promise<void>) | null][] = [
        ["Take a break", "Take a break", null],
        ["Stop timer", "Stop timer", null],
        ["Add work note", "Add work note", null],
        ["Compact mode", "Compact mode", null],
        ["Exit compact mode", "Expand", () => s.page.getByRole("button", { name: "Compact mode" }).click()],
      ];
      for (const [name, hint, before] of cases) {
        await before?.();
        await hover(s, name);
        expect(await hintOf(s, name), name).toBe(hint);
      }
    } finally {
      await s.close();
    }
  });
});

describe("leaving", () => {
  it("removes every subscription and never answers an abandoned load", () =>
    withTracker({}, async (s) => {
      await s.answer("cmd_get_projects", { hold: true });
      await s.emit("projects-updated");
      await waitForCall(s, "cmd_get_projects", 2);
      await s.emit("session-expired");
      await s.page.locator("[data-layout]").waitFor({ state: "detached" });
      for (const e of ["sync-completed", "projects-updated", "tracking-policy-refused"]) expect(await s.listenerCount(e), e).toBe(0);
      expect(await s.listenerCount("timer-tick")).toBe(1); // the frame's, for its notifications
      await s.settle("cmd_get_projects", { value: projects });
      await s.settleUi();
      expect(s.consoleLines.filter((l) => l.startsWith("error:"))).toEqual([]);
    }));
});
