// The preferences window: its three tabs, the whole-object saves of the General tab, the field
// parsing, and that nothing is saved before the stored preferences were read.
import { describe, expect, it } from "vitest";

import { browserSuite, openScreen, type Answer, type Screen } from "./harness";

const suite = browserSuite();

const stored = {
  autostart_enabled: true,
  privacy_accepted_version: 1,
  always_on_top: true,
  notify_on_screenshot: true,
  notify_sound: false,
  notify_on_timer_toggle: false,
  dock_icon_mode: "menu_bar_only",
  reminders: { enabled: true, from_minutes: 480, to_minutes: 960, days: [false, true, false, true, false, true, false], idle_threshold_minutes: 20 },
  compact_mode: true,
};

const storedUi = {
  always_on_top: true,
  notify_on_screenshot: true,
  notify_sound: false,
  notify_on_timer_toggle: false,
  dock_icon_mode: "menu_bar_only",
  reminders: stored.reminders,
};

const defaults = {
  always_on_top: false,
  notify_on_screenshot: true,
  notify_sound: true,
  notify_on_timer_toggle: true,
  dock_icon_mode: "dock_and_menu_bar",
  reminders: { enabled: false, from_minutes: 540, to_minutes: 1020, days: [false, true, true, true, true, true, false], idle_threshold_minutes: 30 },
};

async function openPrefs(answers: Record<string, Answer> = {}): Promise<Screen> {
  const s = await openScreen(suite.browser, suite.base + "/preferences?os=other", {
    answers: { cmd_get_client_prefs: { value: stored }, ...answers },
    viewport: { width: 540, height: 530 },
  });
  await s.page.getByRole("tab", { name: "General" }).waitFor();
  return s;
}

const box = (s: Screen, name: string) => s.page.getByRole("checkbox", { name, exact: true });
const patches = async (s: Screen) => (await s.callsOf("cmd_set_ui_prefs")).map((c) => (c.args as { patch: unknown }).patch);

async function enter(s: Screen, label: string, text: string): Promise<void> {
  const field = s.page.getByRole(label === "minutes" ? "spinbutton" : "textbox", { name: label, exact: true });
  await field.fill(text);
  await field.blur();
  await s.settleUi();
}

describe("general tab", () => {
  it("shows the stored preferences and saves nothing by itself", async () => {
    const s = await openPrefs({ cmd_get_client_prefs: { hold: true } });
    try {
      await s.page.getByText("Loading…").waitFor();
      await s.settle("cmd_get_client_prefs", { value: stored });
      await box(s, "Always on top").waitFor();
      const tabs = s.page.getByRole("tab");
      expect(await tabs.allTextContents()).toEqual(["⚙︎General", "▤Data Collection", "◉Automations"]);
      for (const t of await tabs.all()) expect((await t.boundingBox())!.width).toBe(104);
      expect(await s.page.getByRole("tab", { name: "General" }).getAttribute("aria-selected")).toBe("true");
      expect(await s.page.locator(".prefs-section__label").allTextContents()).toEqual(["Timer Window:", "Notifications:", "Reminders:"]);
      const ticks: [string, boolean][] = [
        ["Always on top", true],
        ["Show notification when screenshot is taken", true],
        ["Play sound", false],
        ["Show notification when starting or stopping the timer", false],
        ["Remind me to track time", true],
        ["Sun", false],
        ["Mon", true],
        ["Tue", false],
        ["Wed", true],
        ["Thu", false],
        ["Fri", true],
        ["Sat", false],
      ];
      for (const [name, on] of ticks) expect(await box(s, name).isChecked(), name).toBe(on);
      expect(await s.page.getByRole("textbox", { name: "from" }).inputValue()).toBe("08:00");
      expect(await s.page.getByRole("textbox", { name: "to" }).inputValue()).toBe("16:00");
      expect(await s.page.getByRole("spinbutton", { name: "minutes" }).inputValue()).toBe("20");
      await s.shot("preferences-general");
      expect(await s.callsOf("cmd_set_ui_prefs")).toHaveLength(0);
      expect((await s.callsOf("cmd_get_client_prefs"))[0].hasArgs).toBe(false);
    } finally {
      await s.close();
    }
  });

  it("sends every change as the whole six-key object, the untouched keys as read", async () => {
    const s = await openPrefs();
    try {
      await box(s, "Always on top").uncheck();
      await box(s, "Sun").check();
      await box(s, "Show notification when starting or stopping the timer").check();
      await s.settleUi();
      expect(await patches(s)).toEqual([
        { ...storedUi, always_on_top: false },
        { ...storedUi, always_on_top: false, reminders: { ...stored.reminders, days: [true, true, false, true, false, true, false] } },
        {
          ...storedUi,
          always_on_top: false,
          notify_on_timer_toggle: true,
          reminders: { ...stored.reminders, days: [true, true, false, true, false, true, false] },
        },
      ]);
      for (const p of await patches(s)) expect(Object.keys(p as object)).toEqual(Object.keys(defaults));
    } finally {
      await s.close();
    }
  });

  it("greys out Play sound with the screenshot notification off, keeping its value", async () => {
    const s = await openPrefs();
    try {
      await box(s, "Show notification when screenshot is taken").uncheck();
      expect(await box(s, "Play sound").isDisabled()).toBe(true);
      expect(await box(s, "Play sound").isChecked()).toBe(false);
      expect(await patches(s)).toEqual([{ ...storedUi, notify_on_screenshot: false }]);
      await box(s, "Show notification when screenshot is taken").check();
      await box(s, "Play sound").check();
      expect((await patches(s))[2]).toEqual({ ...storedUi, notify_sound: true });
    } finally {
      await s.close();
    }
  });

  // [field, entry, stored value or null when nothing is saved, shown afterwards]
  const entries: [string, string, number | null, string][] = [
    ["from", "08:30", 510, "08:30"],
    ["from", "7:05", 425, "07:05"],
    ["from", "", null, "08:00"],
    ["from", "24:00", null, "08:00"],
    ["from", "12:60", null, "08:00"],
    ["to", "late", null, "16:00"],
    ["to", "18:15", 1095, "18:15"],
    ["minutes", "45", 45, "45"],
    ["minutes", "0", null, "20"],
    ["minutes", "-3", null, "20"],
    ["minutes", "2.5", null, "20"],
    ["minutes", "", null, "20"],
  ];

  it.each(entries)("the %s field with %j", async (field, text, value, shown) => {
    const s = await openPrefs();
    try {
      await enter(s, field, text);
      const key = { from: "from_minutes", to: "to_minutes", minutes: "idle_threshold_minutes" }[field]!;
      if (value === null) expect(await patches(s)).toEqual([]);
      else expect(await patches(s)).toEqual([{ ...storedUi, reminders: { ...stored.reminders, [key]: value } }]);
      const input = s.page.getByRole(field === "minutes" ? "spinbutton" : "textbox", { name: field, exact: true });
      // The field takes its stored form when the page has applied the change, a moment after it.
      await expect.poll(() => input.inputValue()).toBe(shown);
    } finally {
      await s.close();
    }
  });

  it("disables everything of the reminders but its own box while they are off", async () => {
    const s = await openPrefs();
    try {
      await box(s, "Remind me to track time").uncheck();
      for (const name of ["Sun", "Mon", "Sat"]) expect(await box(s, name).isDisabled(), name).toBe(true);
      for (const name of ["from", "to"]) expect(await s.page.getByRole("textbox", { name }).isDisabled(), name).toBe(true);
      expect(await s.page.getByRole("spinbutton", { name: "minutes" }).isDisabled()).toBe(true);
      expect(await box(s, "Remind me to track time").isEnabled()).toBe(true);
      expect(await patches(s)).toEqual([{ ...storedUi, reminders: { ...stored.reminders, enabled: false } }]);
      // The scheduler decides what a from time after the to time means; the screen takes it.
      await box(s, "Remind me to track time").check();
      await enter(s, "from", "20:00");
      expect((await patches(s))[2]).toEqual({ ...storedUi, reminders: { ...stored.reminders, from_minutes: 1200 } });
    } finally {
      await s.close();
    }
  });

  it("a failed save shows the stored preferences again", async () => {
    const s = await openPrefs({ cmd_set_ui_prefs: { error: "disk full" } });
    try {
      await box(s, "Always on top").click();
      await s.settleUi();
      await s.page.waitForFunction(() => (window as any).__fake.state.calls.filter((c: any) => c.cmd === "cmd_get_client_prefs").length === 2);
      await s.page.waitForFunction(() => (document.querySelector('input[type="checkbox"]') as HTMLInputElement).checked);
      expect(await box(s, "Always on top").isChecked()).toBe(true);
    } finally {
      await s.close();
    }
  });
});

describe("before the stored preferences are read", () => {
  it("shows the defaults and saves nothing on opening", async () => {
    const s = await openPrefs({ cmd_get_client_prefs: { error: "settings.json: permission denied" } });
    try {
      await box(s, "Always on top").waitFor();
      expect(await box(s, "Always on top").isChecked()).toBe(false);
      expect(await box(s, "Play sound").isChecked()).toBe(true);
      expect(await box(s, "Remind me to track time").isChecked()).toBe(false);
      expect(await s.page.getByRole("textbox", { name: "from" }).inputValue()).toBe("09:00");
      expect(await s.page.getByRole("textbox", { name: "to" }).inputValue()).toBe("17:00");
      expect(await s.page.getByRole("spinbutton", { name: "minutes" }).inputValue()).toBe("30");
      await s.settleUi();
      expect(await s.callsOf("cmd_set_ui_prefs")).toHaveLength(0);
    } finally {
      await s.close();
    }
  });

  it("a change reads the stored preferences first and makes the change on them, never saving the defaults", async () => {
    const s = await openPrefs({ cmd_get_client_prefs: { error: "busy" } });
    try {
      await box(s, "Always on top").waitFor();
      await s.answer("cmd_get_client_prefs", { hold: true });
      await box(s, "Remind me to track time").check();
      await box(s, "Show notification when starting or stopping the timer").uncheck();
      // Both changes wait for the one reading.
      expect(await s.heldCount("cmd_get_client_prefs")).toBe(1);
      expect(await s.callsOf("cmd_set_ui_prefs")).toHaveLength(0);
      await s.settle("cmd_get_client_prefs", { value: stored });
      await s.settleUi();
      // The stored reminders stay as they were but for the one switch.
      const saved = { ...storedUi, notify_on_timer_toggle: false, reminders: { ...stored.reminders, enabled: true } };
      expect(await patches(s)).toEqual([saved]);
      expect(await box(s, "Always on top").isChecked()).toBe(true);
      // From now on each change is saved at once.
      await box(s, "Always on top").uncheck();
      expect((await patches(s))[1]).toEqual({ ...saved, always_on_top: false });
    } finally {
      await s.close();
    }
  });

  it("when the second reading fails too, the change is not saved and the member is told", async () => {
    const s = await openPrefs({ cmd_get_client_prefs: { error: "busy" } });
    try {
      await box(s, "Always on top").click();
      await s.page.getByRole("alert").waitFor();
      expect(await s.page.getByRole("alert").textContent()).toBe(
        "Your preferences could not be read, so this change was not saved. Please try again.",
      );
      expect(await box(s, "Always on top").isChecked()).toBe(false);
      await s.shot("preferences-unread");
      await s.answer("cmd_get_client_prefs", { value: stored });
      await box(s, "Play sound").uncheck();
      await s.settleUi();
      await s.page.getByRole("alert").waitFor({ state: "detached" });
      expect(await patches(s)).toEqual([{ ...storedUi, notify_sound: false }]);
    } finally {
      await s.close();
    }
  });
});

describe("data collection tab", () => {
  const NETWORK_ON =
    "These settings are managed by your organization. Your organization records the network you track from — your public IP and your router's address, not your device's — so time can be reported as office or remote. No location or GPS data is collected.";
  const NETWORK_OFF = "These settings are managed by your organization. Network information is not collected.";

  // [status, labels with their ticks, closing note]
  const cases: [string, Record<string, boolean>, [string, boolean][], string][] = [
    [
      "addresses by host, no network",
      { screenshots: true, activity: true, apps: true, urls: true, full_url: false, network_info: false },
      [
        ["Screenshots", true],
        ["Mouse and keyboard activity (not keystroke logging)", true],
        ["Apps running", true],
        ["URLs visited (host/domain only)", true],
        ["Network information (public IP and router MAC address)", false],
      ],
      NETWORK_OFF,
    ],
    [
      "full addresses and the network",
      { screenshots: false, activity: true, apps: true, urls: true, full_url: true, network_info: true },
      [
        ["Screenshots", false],
        ["Mouse and keyboard activity (not keystroke logging)", true],
        ["Apps running", true],
        ["URLs visited", true],
        ["Network information (public IP and router MAC address) — to tell office work from remote", true],
      ],
      NETWORK_ON,
    ],
  ];

  it.each(cases)("with %s", async (name, status, rows, note) => {
    const s = await openPrefs({ cmd_get_data_collection_status: { value: status } });
    try {
      await s.page.getByRole("tab", { name: "Data Collection" }).click();
      await s.page.getByText("You are in control. The following data can only be collected when you start the timer.").waitFor();
      await s.page.getByText(/^The organizations you belong to may not have the settings enabled/).waitFor();
      await box(s, rows[0][0]).waitFor();
      const shown = await s.page.locator(".prefs-box").evaluateAll((labels) =>
        labels.map((l) => [l.textContent, (l.querySelector("input") as HTMLInputElement).checked, (l.querySelector("input") as HTMLInputElement).disabled]),
      );
      expect(shown).toEqual(rows.map(([label, on]) => [label, on, true]));
      expect(await s.page.locator(".prefs-note").textContent()).toBe(note);
      await s.shot(`preferences-data-${name.replace(/[ ,]+/g, "-")}`);
    } finally {
      await s.close();
    }
  });

  it("reads the status each time the tab is chosen; an unreadable one stays Loading…", async () => {
    const s = await openPrefs({ cmd_get_data_collection_status: { error: "not logged in" } });
    try {
      await s.page.getByRole("tab", { name: "Data Collection" }).click();
      await s.settleUi();
      await s.page.getByText("Loading…").waitFor();
      expect(await s.page.locator(".prefs-note").textContent()).toBe(
        "These settings are managed by your organization. Network information is not collected.",
      );
      await s.answer("cmd_get_data_collection_status", { value: cases[1][1] });
      await s.page.getByRole("tab", { name: "Data Collection" }).click(); // already chosen: no new reading
      await s.page.getByRole("tab", { name: "General" }).click();
      await s.page.getByRole("tab", { name: "Data Collection" }).click();
      await box(s, "URLs visited").waitFor();
      expect(await s.callsOf("cmd_get_data_collection_status")).toHaveLength(2);
    } finally {
      await s.close();
    }
  });
});

describe("automations tab", () => {
  it("shows the rule box disabled and launch at login as read; a failed change puts the box back", async () => {
    const s = await openPrefs({ cmd_autostart_is_enabled: { hold: true }, cmd_autostart_disable: { error: "no autostart folder" } });
    try {
      await s.page.getByRole("tab", { name: "Automations" }).click();
      expect(await box(s, "Automatically start the timer").isDisabled()).toBe(true);
      expect(await box(s, "Automatically start the timer").isChecked()).toBe(false);
      await s.page.getByText("No auto start/stop rules have been defined. Rule-based automatic start is not available yet.").waitFor();
      expect(await box(s, "Launch Tembrel on startup").isDisabled()).toBe(true);
      await s.settle("cmd_autostart_is_enabled", { value: true });
      await s.page.waitForFunction(() => !(document.querySelectorAll('input[type="checkbox"]')[1] as HTMLInputElement).disabled);
      expect(await box(s, "Launch Tembrel on startup").isChecked()).toBe(true);
      await s.shot("preferences-automations");
      await box(s, "Launch Tembrel on startup").click();
      await s.settleUi();
      expect(await s.callsOf("cmd_autostart_disable")).toHaveLength(1);
      await s.page.waitForFunction(() => (document.querySelectorAll('input[type="checkbox"]')[1] as HTMLInputElement).checked);

      await s.answer("cmd_autostart_disable", { value: null });
      await box(s, "Launch Tembrel on startup").uncheck();
      await s.settleUi();
      expect(await box(s, "Launch Tembrel on startup").isChecked()).toBe(false);
      await box(s, "Launch Tembrel on startup").check();
      await s.settleUi();
      expect((await s.commandNames()).filter((c) => c.startsWith("cmd_autostart_"))).toEqual([
        "cmd_autostart_is_enabled",
        "cmd_autostart_disable",
        "cmd_autostart_disable",
        "cmd_autostart_enable",
      ]);
    } finally {
      await s.close();
    }
  });

  it("counts an unreadable launch at login as off, and reads it again on each visit", async () => {
    const s = await openPrefs({ cmd_autostart_is_enabled: { error: "?" } });
    try {
      await s.page.getByRole("tab", { name: "Automations" }).click();
      await s.page.waitForFunction(() => !(document.querySelectorAll('input[type="checkbox"]')[1] as HTMLInputElement).disabled);
      expect(await box(s, "Launch Tembrel on startup").isChecked()).toBe(false);
      await s.answer("cmd_autostart_is_enabled", { value: true });
      await s.page.getByRole("tab", { name: "General" }).click();
      await s.page.getByRole("tab", { name: "Automations" }).click();
      await s.page.waitForFunction(() => (document.querySelectorAll('input[type="checkbox"]')[1] as HTMLInputElement).checked);
      expect(await s.callsOf("cmd_autostart_is_enabled")).toHaveLength(2);
    } finally {
      await s.close();
    }
  });
});
