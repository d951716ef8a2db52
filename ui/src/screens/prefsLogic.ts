// The member's interface preferences as the preferences window edits them.
import type { DataCollectionStatus, ReminderPrefs, UiPrefsPatch } from "../protocol";

export type { DataCollectionStatus } from "../protocol";
export type Reminders = ReminderPrefs;
/** What the window edits is what it writes back whole. */
export type UiPrefs = UiPrefsPatch;

export const defaultReminders: Reminders = {
  enabled: false,
  from_minutes: 540,
  to_minutes: 1020,
  days: [false, true, true, true, true, true, false],
  idle_threshold_minutes: 30,
};

export const defaultUiPrefs: UiPrefs = {
  always_on_top: false,
  notify_on_screenshot: true,
  notify_sound: true,
  notify_on_timer_toggle: true,
  dock_icon_mode: "dock_and_menu_bar",
  reminders: defaultReminders,
};

function isObject(v: unknown): v is Record<string, unknown> {
  return v !== null && typeof v === "object" && !Array.isArray(v);
}

/** The six keys this window edits, from the client preferences; everything else stays with the core. */
export function pickUiPrefs(client: unknown): UiPrefs {
  const c = isObject(client) ? client : {};
  const bool = (key: keyof UiPrefs) => (typeof c[key] === "boolean" ? (c[key] as boolean) : (defaultUiPrefs[key] as boolean));
  return {
    always_on_top: bool("always_on_top"),
    notify_on_screenshot: bool("notify_on_screenshot"),
    notify_sound: bool("notify_sound"),
    notify_on_timer_toggle: bool("notify_on_timer_toggle"),
    dock_icon_mode: typeof c.dock_icon_mode === "string" ? c.dock_icon_mode : defaultUiPrefs.dock_icon_mode,
    reminders: isObject(c.reminders) ? pickReminders(c.reminders) : defaultReminders,
  };
}

function pickReminders(r: Record<string, unknown>): Reminders {
  const num = (key: "from_minutes" | "to_minutes" | "idle_threshold_minutes") =>
    typeof r[key] === "number" && Number.isFinite(r[key]) ? (r[key] as number) : defaultReminders[key];
  // Seven day switches, Sunday first, whatever length the file held.
  const days = defaultReminders.days.map((d, i) => (Array.isArray(r.days) && typeof r.days[i] === "boolean" ? (r.days[i] as boolean) : d));
  return {
    enabled: typeof r.enabled === "boolean" ? r.enabled : defaultReminders.enabled,
    from_minutes: num("from_minutes"),
    to_minutes: num("to_minutes"),
    days,
    idle_threshold_minutes: num("idle_threshold_minutes"),
  };
}

/** A whole number above 0, or null. */
export function parseThreshold(text: string): number | null {
  const t = text.trim();
  if (!/^\d+$/.test(t)) return null;
  const n = Number(t);
  return n > 0 && Number.isSafeInteger(n) ? n : null;
}

export function dataTypes(s: DataCollectionStatus): [string, boolean][] {
  return [
    ["Screenshots", s.screenshots],
    ["Mouse and keyboard activity (not keystroke logging)", s.activity],
    ["Apps running", s.apps],
    [s.full_url ? "URLs visited" : "URLs visited (host/domain only)", s.urls],
    [
      s.network_info
        ? "Network information (public IP and router MAC address) — to tell office work from remote"
        : "Network information (public IP and router MAC address)",
      s.network_info,
    ],
  ];
}

export const MANAGED_NOTE = "These settings are managed by your organization.";
export const NETWORK_NOTE =
  " Your organization records the network you track from — your public IP and your router's address, not your device's — so time can be reported as office or remote. No location or GPS data is collected.";
export const NO_NETWORK_NOTE = " Network information is not collected.";
