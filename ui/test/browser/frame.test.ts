// The main window's frame around the tracker: the update banner, the warning banners, the
// permissions prompt, the dialog before closing and the desktop notifications.
import { describe, expect, it } from "vitest";

import { tick, trackerAnswers } from "./fixtures";
import { browserSuite, openScreen, type Answer, type Screen } from "./harness";

const suite = browserSuite();

async function openFrame(overrides: Record<string, Answer> = {}): Promise<Screen> {
  const s = await openScreen(suite.browser, suite.base + "/", {
    answers: trackerAnswers({ "shell:notification.permission_state": { value: "granted" }, ...overrides }),
  });
  await s.page.getByRole("button", { name: "Account menu" }).waitFor();
  return s;
}

async function notifications(s: Screen) {
  return (await s.callsOf("shell:notification.notify")).map((c) => c.args);
}

describe("update banner", () => {
  it("offers the pending update, shows the download's progress and a failure with Retry", async () => {
    const s = await openFrame({ cmd_get_pending_update: { value: "1.1.0" }, cmd_download_and_install: { hold: true } });
    try {
      const banner = s.page.locator(".update-banner");
      await banner.getByText("New version v1.1.0 available").waitFor();
      await banner.getByText("A fresh desktop build is ready to install.").waitFor();
      expect(await s.page.locator(".tracker--banner").count()).toBe(1);
      await s.shot("frame-update-banner");

      await banner.getByRole("button", { name: "Update now" }).click();
      await banner.getByText("Installing update").waitFor();
      await banner.getByText("Preparing update files.").waitFor();
      await banner.getByText("App will restart automatically").waitFor();
      expect(await banner.locator(".update-banner__percent").count()).toBe(0);
      expect(await banner.locator(".update-banner__fill").evaluate((e) => (e as HTMLElement).style.width)).toBe("100%");

      const cases: [number, number, string | null, string][] = [
        [100, 0, null, "100%"], // no size known: no percent, a full bar
        [512, 1024, "50%", "50%"],
        [1023, 1024, "100%", "100%"], // rounded to the nearest whole number
        [1, 3, "33%", "33%"],
      ];
      for (const [downloaded, total, text, width] of cases) {
        await s.emit("update-progress", { downloaded, total });
        await s.settleUi();
        const percent = banner.locator(".update-banner__percent");
        if (text === null) expect(await percent.count()).toBe(0);
        else expect(await percent.textContent()).toBe(text);
        expect(await banner.locator(".update-banner__fill").evaluate((e) => (e as HTMLElement).style.width)).toBe(width);
        await banner.getByText(text === null ? "Preparing update files." : "Downloading the latest desktop build.").waitFor();
      }
      await s.emit("update-progress", { downloaded: 512, total: 1024 });
      await s.shot("frame-update-installing");

      await s.settle("cmd_download_and_install", { error: "`Download request failed with status: 404 Not Found`" });
      await banner.getByText("Update failed").waitFor();
      await banner.getByText("`Download request failed with status: 404 Not Found`").waitFor();
      await s.shot("frame-update-failed");

      // Retry starts afresh: no old progress, no old error.
      await banner.getByRole("button", { name: "Retry" }).click();
      await banner.getByText("Preparing update files.").waitFor();
      expect(await s.callsOf("cmd_download_and_install")).toHaveLength(2);
      await s.settle("cmd_download_and_install", { error: { reason: "X", message: "disk full" } });
      await banner.getByText("disk full").waitFor();
      // A successful answer (no newer release after all) ends the installing state.
      await s.answer("cmd_download_and_install", { value: null });
      await banner.getByRole("button", { name: "Retry" }).click();
      await banner.getByText("New version v1.1.0 available").waitFor();
      expect((await s.callsOf("cmd_download_and_install")).every((c) => !c.hasArgs)).toBe(true);
    } finally {
      await s.close();
    }
  });

  it("dismisses until the next update-available, and shows nothing without an update", async () => {
    const s = await openFrame();
    try {
      await s.settleUi();
      expect(await s.page.locator(".update-banner").count()).toBe(0);
      expect(await s.callsOf("cmd_get_pending_update")).toHaveLength(1);
      await s.emit("update-available", "1.2.0");
      const banner = s.page.locator(".update-banner");
      await banner.getByText("New version v1.2.0 available").waitFor();
      await banner.getByRole("button", { name: "Dismiss" }).click();
      await banner.waitFor({ state: "detached" });
      expect(await s.page.locator(".tracker--banner").count()).toBe(0);
      await s.emit("update-available", "1.2.1");
      await banner.getByText("New version v1.2.1 available").waitFor();
    } finally {
      await s.close();
    }
  });
});

describe("close dialog", () => {
  // [payload, dialog shown, timer box, unsynced text, focused button, quiet "Go back"]
  const cases: [string, { unsynced_count: number; timer_running: boolean }, boolean, boolean, string | null, string | null, boolean][] = [
    ["nothing running or unsent", { unsynced_count: 0, timer_running: false }, false, false, null, null, false],
    ["one unsent item", { unsynced_count: 1, timer_running: false }, true, false, "1 unsynced item", "Go back", false],
    ["three unsent items", { unsynced_count: 3, timer_running: false }, true, false, "3 unsynced items", "Go back", false],
    ["the timer running", { unsynced_count: 0, timer_running: true }, true, true, null, "Stop timer & close", true],
    ["both", { unsynced_count: 2, timer_running: true }, true, true, "2 unsynced items", "Stop timer & close", true],
  ];

  it.each(cases)("with %s", async (name, payload, shown, timerBox, unsynced, focused, quietGoBack) => {
    const s = await openFrame();
    try {
      await s.emit("close-requested-with-unsynced", payload);
      await s.settleUi();
      const dialog = s.page.getByRole("dialog", { name: "Before you close" });
      expect(await dialog.count()).toBe(shown ? 1 : 0);
      if (!shown) return;
      expect(await dialog.getByText("Timer is still running").count()).toBe(timerBox ? 1 : 0);
      if (timerBox) await dialog.getByText("The current session will be saved when you stop.").waitFor();
      if (unsynced) {
        expect(await dialog.locator(".close-box--unsynced strong").textContent()).toBe(unsynced);
        await dialog.getByText("They will sync automatically next time you open the app.").waitFor();
      } else expect(await dialog.locator(".close-box--unsynced").count()).toBe(0);
      expect(await dialog.getByRole("button", { name: "Stop timer & close" }).count()).toBe(payload.timer_running ? 1 : 0);
      expect(await s.settled(() => s.page.evaluate(() => document.activeElement?.textContent), focused)).toBe(focused);
      const goBackClass = await dialog.getByRole("button", { name: "Go back" }).getAttribute("class");
      expect(goBackClass).toContain(quietGoBack ? "dialog-button--quiet" : "dialog-button--primary");
      await s.shot(`frame-close-${name.replace(/\s+/g, "-")}`);
      // A later request with nothing to wait for closes the open dialog.
      await s.emit("close-requested-with-unsynced", { unsynced_count: 0, timer_running: false });
      await dialog.waitFor({ state: "detached" });
    } finally {
      await s.close();
    }
  });

  it("stops and quits, re-enabling the buttons when the quit fails; Close anyway forces the quit", async () => {
    const s = await openFrame({ cmd_stop_and_quit: { hold: true }, cmd_force_quit: { error: "no" } });
    try {
      await s.emit("close-requested-with-unsynced", { unsynced_count: 2, timer_running: true });
      const dialog = s.page.getByRole("dialog", { name: "Before you close" });
      await dialog.getByRole("button", { name: "Stop timer & close" }).click();
      await dialog.getByText("Stopping...").waitFor();
      for (const name of ["Stopping...", "Go back", "Close anyway"])
        expect(await dialog.getByRole("button", { name }).isDisabled(), name).toBe(true);
      await s.shot("frame-close-stopping");
      await s.settle("cmd_stop_and_quit", { error: "channel closed" });
      await dialog.getByRole("button", { name: "Stop timer & close" }).waitFor();
      expect(await dialog.getByRole("button", { name: "Close anyway" }).isEnabled()).toBe(true);
      expect(s.consoleLines.some((l) => l.startsWith("error:") && l.includes("channel closed"))).toBe(true);

      await dialog.getByRole("button", { name: "Close anyway" }).click();
      await s.settleUi();
      expect(await s.callsOf("cmd_force_quit")).toHaveLength(1);
      expect(await dialog.getByRole("button", { name: "Close anyway" }).isEnabled()).toBe(true);
      expect(await s.callsOf("cmd_stop_and_quit")).toHaveLength(1);
    } finally {
      await s.close();
    }
  });

  it("Go back and Escape close it without quitting, and Escape does not reach the tracker", async () => {
    const s = await openFrame();
    try {
      const dialog = s.page.getByRole("dialog", { name: "Before you close" });
      await s.emit("close-requested-with-unsynced", { unsynced_count: 1, timer_running: false });
      await dialog.getByRole("button", { name: "Go back" }).click();
      await dialog.waitFor({ state: "detached" });
      // The account menu stays open: the dialog takes the Escape for itself.
      const menu = s.page.getByRole("button", { name: "Account menu" });
      await menu.click();
      expect(await menu.getAttribute("aria-expanded")).toBe("true");
      await s.emit("close-requested-with-unsynced", { unsynced_count: 0, timer_running: true });
      await dialog.waitFor();
      await s.page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      expect(await menu.getAttribute("aria-expanded")).toBe("true");
      const names = await s.commandNames();
      expect(names).not.toContain("cmd_stop_and_quit");
      expect(names).not.toContain("cmd_force_quit");
    } finally {
      await s.close();
    }
  });
});

describe("permissions prompt and warning banners", () => {
  it("lists the permissions asked for, opens their settings and quits", async () => {
    const s = await openFrame({ cmd_open_accessibility_settings: { error: "nope" } });
    try {
      const prompt = s.page.getByRole("dialog", { name: "Permissions Required" });
      await s.emit("screen-recording-required");
      await prompt.waitFor();
      expect(await prompt.locator("[data-permission]").evaluateAll((rows) => rows.map((r) => r.getAttribute("data-permission")))).toEqual([
        "screen-recording",
      ]);
      // The only row's button takes the focus.
      const row = () => s.page.evaluate(() => document.activeElement?.closest("[data-permission]")?.getAttribute("data-permission"));
      expect(await s.settled(row, "screen-recording")).toBe("screen-recording");
      await s.emit("accessibility-required");
      await prompt.locator('[data-permission="accessibility"]').waitFor();
      await prompt.getByText("Grant the following permissions, then restart the app.").waitFor();
      await prompt.getByText("Required to track keyboard and mouse activity").waitFor();
      await prompt.getByText("Required to capture periodic screenshots").waitFor();
      await prompt.getByText("macOS requires an app restart after granting permissions.").waitFor();
      await s.shot("frame-permissions");
      await prompt.locator('[data-permission="accessibility"] button').click();
      await prompt.locator('[data-permission="screen-recording"] button').click();
      await prompt.getByRole("button", { name: "Quit App" }).click();
      await s.settleUi();
      expect((await s.commandNames()).filter((c) => c.startsWith("cmd_open_") || c === "cmd_stop_and_quit")).toEqual([
        "cmd_open_accessibility_settings",
        "cmd_open_screen_recording_settings",
        "cmd_stop_and_quit",
      ]);
      expect(s.consoleLines.some((l) => l.startsWith("error:") && l.includes("nope"))).toBe(true);

      // Granted input removes its row; the restart notice removes the capture row and closes the prompt.
      await s.emit("accessibility-granted");
      await prompt.locator('[data-permission="accessibility"]').waitFor({ state: "detached" });
      await s.emit("screen-recording-needs-restart");
      await prompt.waitFor({ state: "detached" });
      const banner = s.page.locator(".warning-banner");
      await banner.getByText("Screen Recording granted — quit and reopen to activate screenshots").waitFor();
      expect(await banner.getAttribute("class")).toContain("warning-banner--amber");
      await s.shot("frame-banner-restart");
      await s.emit("listener-died");
      await banner.getByText("Activity tracking stopped unexpectedly. Please restart the app.").waitFor();
      expect(await s.page.locator(".warning-banner").count()).toBe(1);
      expect(await banner.getAttribute("class")).toContain("warning-banner--red");
      await s.shot("frame-banner-listener");
      await s.clearCalls();
      await banner.getByRole("button", { name: "Quit App" }).click();
      await s.settleUi();
      expect(await s.commandNames()).toEqual(["cmd_stop_and_quit"]);
    } finally {
      await s.close();
    }
  });

  it.each([["Skip for now"], ["Escape"]])("%s clears both needs", async (how) => {
    const s = await openFrame();
    try {
      const prompt = s.page.getByRole("dialog", { name: "Permissions Required" });
      await s.emit("accessibility-required");
      await s.emit("screen-recording-required");
      await prompt.locator('[data-permission="screen-recording"]').waitFor();
      if (how === "Escape") await s.page.keyboard.press("Escape");
      else await prompt.getByRole("button", { name: "Skip for now" }).click();
      await prompt.waitFor({ state: "detached" });
      // Each need comes back on its own.
      await s.emit("screen-recording-required");
      await prompt.waitFor();
      expect(await prompt.locator("[data-permission]").count()).toBe(1);
    } finally {
      await s.close();
    }
  });

  it("shows no prompt while nobody is signed in, but still the banners", async () => {
    const s = await openScreen(suite.browser, suite.base + "/", {
      answers: trackerAnswers({ cmd_get_current_user: { value: null } }),
    });
    try {
      await s.page.locator(".titlebar").waitFor();
      await s.emit("accessibility-required");
      await s.emit("listener-died");
      await s.page.locator(".warning-banner--red").waitFor();
      expect(await s.page.getByRole("dialog").count()).toBe(0);
      expect(await s.page.locator(".tracker").count()).toBe(0);
      expect(await s.page.locator(".dark-loading").count()).toBe(0);
    } finally {
      await s.close();
    }
  });
});

describe("desktop notifications", () => {
  it("tells of reminders, screenshots and timer changes as the member chose", async () => {
    const s = await openFrame({ cmd_get_client_prefs: { value: { compact_mode: false, notify_on_screenshot: true, notify_sound: false, notify_on_timer_toggle: true } } });
    try {
      await s.settleUi();
      await s.emit("reminder-due");
      await s.emit("screenshot-taken", { path: "x.jpg" });
      // The timer state said stopped: a first stopped tick tells nothing, a running one does.
      await s.emit("timer-tick", tick({ is_running: false }));
      await s.emit("timer-tick", tick({ is_running: true }));
      await s.emit("timer-tick", tick({ is_running: true }));
      await s.emit("timer-tick", tick({ is_running: false }));
      await s.settleUi();
      expect(await notifications(s)).toEqual([
        { title: "Tembrel", body: "You haven't tracked any time recently. Start the timer?", silent: false },
        { title: "Tembrel", body: "Screenshot taken", silent: true },
        { title: "Tembrel", body: "Timer started", silent: false },
        { title: "Tembrel", body: "Timer stopped", silent: false },
      ]);

      // Changed choices are read again on the core's word.
      await s.answer("cmd_get_client_prefs", { value: { notify_on_screenshot: false, notify_sound: true, notify_on_timer_toggle: false } });
      await s.emit("client-prefs-changed");
      await s.settleUi();
      await s.clearCalls();
      await s.emit("screenshot-taken");
      await s.emit("timer-tick", tick({ is_running: true }));
      await s.settleUi();
      expect(await notifications(s)).toEqual([]);
      await s.answer("cmd_get_client_prefs", { value: { notify_on_screenshot: true, notify_sound: true } });
      await s.emit("client-prefs-changed");
      await s.settleUi();
      await s.emit("screenshot-taken");
      await s.emit("timer-tick", tick({ is_running: false }));
      await s.settleUi();
      expect(await notifications(s)).toEqual([
        { title: "Tembrel", body: "Screenshot taken", silent: false },
        { title: "Tembrel", body: "Timer stopped", silent: false },
      ]);
    } finally {
      await s.close();
    }
  });

  it("a tick that comes before the timer state sets the running flag itself", async () => {
    // The tracker waits for the timer state as well, so only the frame's own subscription is there.
    const s = await openScreen(suite.browser, suite.base + "/", {
      answers: trackerAnswers({ "shell:notification.permission_state": { value: "granted" }, cmd_get_timer_state: { hold: true } }),
    });
    try {
      await s.page.waitForFunction(() => (window as any).__fake.listenerCount("timer-tick") > 0);
      await s.settleUi();
      await s.emit("timer-tick", tick({ is_running: true }));
      await s.emit("timer-tick", tick({ is_running: true }));
      await s.settle("cmd_get_timer_state", { value: { is_running: false, project_id: null, on_break: false } });
      await s.settleUi();
      expect(await notifications(s)).toEqual([]);
      await s.emit("timer-tick", tick({ is_running: false }));
      await s.settleUi();
      expect((await notifications(s)).map((n) => n!.body)).toEqual(["Timer stopped"]);
    } finally {
      await s.close();
    }
  });

  it("tells of the first hiding to the tray once per installation", async () => {
    const s = await openFrame();
    try {
      await s.emit("hid-to-tray");
      await s.emit("hid-to-tray");
      await s.settleUi();
      expect(await notifications(s)).toEqual([{ title: "Tembrel", body: "Tembrel is still running in your menu bar.", silent: false }]);
      expect(await s.page.evaluate(() => localStorage.getItem("tray-notice-shown"))).toBe("1");
      // After a restart the frame does not even listen for it.
      await s.page.reload();
      await s.page.getByRole("button", { name: "Account menu" }).waitFor();
      await s.settleUi();
      expect(await s.listenerCount("hid-to-tray")).toBe(0);
      expect(await s.page.evaluate(() => Object.keys(localStorage))).toEqual(["tray-notice-shown"]);
    } finally {
      await s.close();
    }
  });

  // [permission state, request answer, may notify, asks]
  const decisions: [string, Answer, Answer, boolean, boolean][] = [
    ["granted already", { value: "granted" }, { value: "denied" }, true, false],
    ["granted on asking", { value: "default" }, { value: "granted" }, true, true],
    ["left undecided on asking", { value: "default" }, { value: "default" }, true, true],
    ["refused on asking", { value: "denied" }, { value: "denied" }, false, true],
    ["a failing query", { error: "no plug-in" }, { value: "denied" }, true, false],
    ["a failing request", { value: "default" }, { error: "no plug-in" }, true, true],
  ];

  it.each(decisions)("decides once whether to notify: %s", async (_name, state, request, allowed, asks) => {
    const s = await openFrame({
      "shell:notification.permission_state": state,
      "shell:notification.request_permission": request,
    });
    try {
      await s.settleUi();
      await s.emit("reminder-due");
      await s.emit("hid-to-tray");
      await s.settleUi();
      expect((await notifications(s)).length).toBe(allowed ? 2 : 0);
      expect(await s.callsOf("shell:notification.permission_state")).toHaveLength(1);
      expect(await s.callsOf("shell:notification.request_permission")).toHaveLength(asks ? 1 : 0);
      // Refused or not, the tray notice counts as given.
      expect(await s.page.evaluate(() => localStorage.getItem("tray-notice-shown"))).toBe("1");
    } finally {
      await s.close();
    }
  });

  it("shows nothing before the decision", async () => {
    const s = await openFrame({ "shell:notification.permission_state": { hold: true } });
    try {
      await s.emit("reminder-due");
      await s.settle("shell:notification.permission_state", { value: "granted" });
      await s.settleUi();
      expect(await notifications(s)).toEqual([]);
      await s.emit("reminder-due");
      await s.settleUi();
      expect(await notifications(s)).toHaveLength(1);
    } finally {
      await s.close();
    }
  });
});

describe("keyring", () => {
  // Each state the core can report, and what the frame shows over the tracker of the member the
  // store names: no strip when unlocked, the state's text and, where asking can help, its button.
  const states: [string, string | null, string | null][] = [
    ["unlocked", null, null],
    ["waiting", "Waiting for your keyring to be unlocked. Tracking goes on; uploads wait until then.", null],
    ["locked", "Your keyring is locked, so your sign-in can't be read. Tracking goes on; uploads wait until it is unlocked.", "Unlock keyring"],
    ["dismissed", "The keyring wasn't unlocked, so your sign-in can't be read. Tracking goes on; uploads wait until it is unlocked.", "Unlock keyring"],
    ["no_provider", "No keyring is running on this desktop, so your sign-in can't be read. Tracking goes on; uploads wait until one runs.", "Try again"],
  ];
  it.each(states)("the state %s shows its strip over the tracker", async (state, text, button) => {
    const s = await openFrame({ cmd_get_keyring_state: { value: { state } }, cmd_unlock_keyring: { value: null } });
    try {
      await s.settleUi();
      const strip = s.page.locator(".warning-banner");
      expect(await s.page.locator(".tracker").count()).toBe(1);
      if (text === null) {
        expect(await strip.count()).toBe(0);
        return;
      }
      await strip.getByText(text).waitFor();
      expect(await strip.getByRole("button").count()).toBe(button ? 1 : 0);
      await s.shot(`frame-keyring-${state}`);
      if (button) {
        await strip.getByRole("button", { name: button }).click();
        await s.settleUi();
        expect(await s.callsOf("cmd_unlock_keyring")).toHaveLength(1);
      }
    } finally {
      await s.close();
    }
  });

  it("follows the core's pushes, reads the member again once unlocked, and never polls meanwhile", async () => {
    const s = await openFrame({ cmd_get_keyring_state: { value: { state: "locked" } } });
    try {
      const strip = s.page.locator(".warning-banner");
      await strip.getByRole("button", { name: "Unlock keyring" }).waitFor();
      await s.emit("keyring-state-changed", { state: "waiting" });
      await strip.getByText("Waiting for your keyring to be unlocked. Tracking goes on; uploads wait until then.").waitFor();
      const before = (await s.callsOf("cmd_get_current_user")).length;
      await new Promise((r) => setTimeout(r, 2500));
      expect((await s.callsOf("cmd_get_current_user")).length).toBe(before);
      expect(await s.callsOf("cmd_get_keyring_state")).toHaveLength(1);
      await s.emit("keyring-state-changed", { state: "unlocked" });
      await s.emit("user-updated", null);
      await s.settleUi();
      expect(await strip.count()).toBe(0);
      expect(await s.page.locator(".tracker").count()).toBe(1);
    } finally {
      await s.close();
    }
  });

  it("a sign-in whose tokens cannot be read says so once and is not read again every few seconds", async () => {
    const s = await openScreen(suite.browser, suite.base + "/", {
      answers: trackerAnswers({
        "shell:notification.permission_state": { value: "granted" },
        cmd_get_current_user: { error: { reason: "TOKENS_UNREADABLE", keyring: "unreadable", message: "x" } },
      }),
    });
    try {
      const strip = s.page.locator(".warning-banner");
      await strip.getByText("Your sign-in on this computer can't be read any more. Please sign out and sign in again.").waitFor();
      await new Promise((r) => setTimeout(r, 2500));
      expect(await s.callsOf("cmd_get_current_user")).toHaveLength(1);
      await s.shot("frame-keyring-unreadable");
    } finally {
      await s.close();
    }
  });
});
