// What crosses the bridge to the core: every application command with its arguments and answer, and
// every event the core sends to pages with its payload. The types say what the core sends; screens
// still read it defensively, as a page also meets test bridges and cores of other versions.
// COMMAND_ARGS and EVENT_NAMES are also read as text by a test of the core against its own tables:
// keep one entry a line, in the form they have.

/** Arguments of a command that takes none. */
export type NoArgs = Record<never, never>;

// ---- the records commands answer and events carry ------------------------------------------

export interface User {
  id: number;
  remote_id: string;
  email: string;
  name: string;
  avatar: string | null;
  role: string;
  created_at: string;
  org_id: string | null;
  org_name: string | null;
  token_expires_at: number | null;
  refresh_token_expires_at: number | null;
  member_id: string | null;
  is_active: number;
  last_used_at: string | null;
}

export interface Project {
  id: number;
  user_id: number | null;
  remote_id: string;
  name: string;
  /** 1 or 0, as stored. */
  is_active: number;
  created_at: string;
  org_id: string | null;
  org_name: string | null;
}

/** Today's tracked seconds by project id. */
export type SecsByProject = Record<string, number>;

export interface Note {
  id: number;
  client_note_id: string;
  profile_id: number;
  project_id: string;
  content: string;
  created_at: string;
  synced: number;
  sync_attempts: number;
  /** Null until the note is uploaded. */
  remote_id: string | null;
}

export interface TimerState {
  is_running: boolean;
  project_id: string | null;
  on_break: boolean;
}

export interface TimerTick extends TimerState {
  /** Today's tracked seconds, the running session included. */
  total_secs: number;
  /** The break's remaining seconds; 0 off a break. */
  break_secs: number;
}

export type DockIconMode = "dock_and_menu_bar" | "menu_bar_only" | "dock_only";

export interface ReminderPrefs {
  enabled: boolean;
  from_minutes: number;
  to_minutes: number;
  /** Seven switches, Sunday first. */
  days: boolean[];
  idle_threshold_minutes: number;
}

export interface ClientPrefs {
  autostart_enabled: boolean;
  privacy_accepted_version: number | null;
  always_on_top: boolean;
  notify_on_screenshot: boolean;
  notify_sound: boolean;
  notify_on_timer_toggle: boolean;
  dock_icon_mode: DockIconMode;
  reminders: ReminderPrefs;
  compact_mode: boolean;
}

/** The preferences window's six keys, written whole; the core refuses a dock mode it does not know. */
export interface UiPrefsPatch {
  always_on_top: boolean;
  notify_on_screenshot: boolean;
  notify_sound: boolean;
  notify_on_timer_toggle: boolean;
  dock_icon_mode: string;
  reminders: ReminderPrefs;
}

export interface DataCollectionStatus {
  screenshots: boolean;
  activity: boolean;
  apps: boolean;
  urls: boolean;
  full_url: boolean;
  network_info: boolean;
}

export interface UpdateCheck {
  currentVersion: string;
  updateAvailable: boolean;
  newVersion: string | null;
}

export interface UpdateProgress {
  downloaded: number;
  /** 0 while the size is unknown. */
  total: number;
}

export interface CloseRequest {
  unsynced_count: number;
  timer_running: boolean;
}

export interface ActivityTick {
  active_seconds: number;
  total_seconds: number;
  percent: number;
  keyboard_active_seconds: number;
  mouse_active_seconds: number;
  keyboard_percent: number;
  mouse_percent: number;
}

export interface IdleUpdate {
  idle_secs: number;
  /** "PROMPT", "AUTO_DISCARDED", "AUTO_KEPT" or "SLEEP_PAUSED". */
  reason: string;
}

export interface MemberPresence {
  userId: string;
  name: string;
  avatar: string | null;
  isTimerRunning: boolean;
  projectId: string | null;
  projectName: string | null;
  lastSeenAt: string;
  activityPercent: number | null;
  activeApp: string | null;
}

// ---- commands ------------------------------------------------------------------------------

/** A call across the bridge: the arguments it takes and what it answers. */
export interface Command<Args, Answer> {
  args: Args;
  answer: Answer;
}

/** Every application command: its JSON arguments and what it answers. */
export interface Commands {
  cmd_sign_in_with_browser: Command<NoArgs, User>;
  cmd_cancel_browser_sign_in: Command<NoArgs, null>;
  /** The service's sign-up address. */
  cmd_sign_up_url: Command<NoArgs, string>;
  cmd_logout: Command<NoArgs, null>;
  cmd_get_current_user: Command<NoArgs, User | null>;
  cmd_refresh_user: Command<NoArgs, null>;
  cmd_get_projects: Command<NoArgs, Project[]>;
  /** "<n> orgs, <m> projects". */
  cmd_refresh_projects: Command<NoArgs, string>;
  cmd_apply_project_settings: Command<{ orgId?: string | null }, null>;
  cmd_refresh_settings: Command<NoArgs, null>;
  cmd_get_today_secs: Command<NoArgs, number>;
  cmd_get_today_secs_by_project: Command<NoArgs, SecsByProject>;
  cmd_open_report_window: Command<NoArgs, null>;
  cmd_submit_error_report: Command<{ description: string }, null>;
  cmd_check_for_updates: Command<NoArgs, UpdateCheck>;
  cmd_open_check_updates_window: Command<NoArgs, null>;
  cmd_open_about_window: Command<NoArgs, null>;
  cmd_open_preferences_window: Command<NoArgs, null>;
  cmd_get_client_prefs: Command<NoArgs, ClientPrefs>;
  cmd_set_ui_prefs: Command<{ patch: UiPrefsPatch }, null>;
  cmd_set_compact_mode: Command<{ compact: boolean }, null>;
  cmd_get_data_collection_status: Command<NoArgs, DataCollectionStatus>;
  cmd_is_privacy_accepted: Command<NoArgs, boolean>;
  cmd_accept_privacy: Command<NoArgs, null>;
  cmd_decline_privacy: Command<NoArgs, null>;
  cmd_get_timer_state: Command<NoArgs, TimerState>;
  cmd_keep_idle_time: Command<NoArgs, null>;
  cmd_idle_window_ready: Command<NoArgs, null>;
  /** Without a project, on the project the timer had. */
  cmd_resume_after_idle: Command<{ projectId?: string | null }, null>;
  cmd_stop_after_idle: Command<NoArgs, null>;
  start_worker_timer: Command<{ projectId: string }, null>;
  stop_worker_timer: Command<NoArgs, null>;
  break_worker_timer: Command<NoArgs, null>;
  cmd_force_quit: Command<NoArgs, null>;
  cmd_stop_and_quit: Command<NoArgs, null>;
  cmd_update_tray_status: Command<{ isRunning: boolean; timeStr: string }, null>;
  /** Answered only when nothing was installed: an installed update restarts the program. */
  cmd_download_and_install: Command<NoArgs, null>;
  cmd_autostart_enable: Command<NoArgs, null>;
  cmd_autostart_disable: Command<NoArgs, null>;
  cmd_autostart_is_enabled: Command<NoArgs, boolean>;
  /** Null until the first probe has answered. */
  cmd_get_online_status: Command<NoArgs, boolean | null>;
  /** The version of an update found and not yet installed. */
  cmd_get_pending_update: Command<NoArgs, string | null>;
  cmd_get_preference: Command<{ key: string }, string | null>;
  cmd_set_preference: Command<{ key: string; value: string }, null>;
  cmd_add_note: Command<{ projectId: string; content: string }, Note>;
  cmd_list_session_notes: Command<{ since: string }, Note[]>;
  cmd_get_require_notes: Command<NoArgs, boolean>;
  cmd_open_notes_window: Command<{ projectId: string }, null>;
  cmd_draws_own_titlebar: Command<NoArgs, boolean>;
  cmd_open_accessibility_settings: Command<NoArgs, null>;
  cmd_open_screen_recording_settings: Command<NoArgs, null>;
}

export type CommandName = keyof Commands;
export type CommandArgs<K extends CommandName> = Commands[K]["args"];
export type CommandAnswer<K extends CommandName> = Commands[K]["answer"];

// The arguments after a command's name: none for a command without arguments, an optional object
// when every argument may be left out, else the object.
export type CallArgs<C extends { args: object }> = [keyof C["args"]] extends [never]
  ? []
  : NoArgs extends C["args"]
    ? [args?: C["args"]]
    : [args: C["args"]];
export type InvokeArgs<K extends CommandName> = CallArgs<Commands[K]>;

export const COMMAND_ARGS = {
  cmd_sign_in_with_browser: [],
  cmd_cancel_browser_sign_in: [],
  cmd_sign_up_url: [],
  cmd_logout: [],
  cmd_get_current_user: [],
  cmd_refresh_user: [],
  cmd_get_projects: [],
  cmd_refresh_projects: [],
  cmd_apply_project_settings: ["orgId"],
  cmd_refresh_settings: [],
  cmd_get_today_secs: [],
  cmd_get_today_secs_by_project: [],
  cmd_open_report_window: [],
  cmd_submit_error_report: ["description"],
  cmd_check_for_updates: [],
  cmd_open_check_updates_window: [],
  cmd_open_about_window: [],
  cmd_open_preferences_window: [],
  cmd_get_client_prefs: [],
  cmd_set_ui_prefs: ["patch"],
  cmd_set_compact_mode: ["compact"],
  cmd_get_data_collection_status: [],
  cmd_is_privacy_accepted: [],
  cmd_accept_privacy: [],
  cmd_decline_privacy: [],
  cmd_get_timer_state: [],
  cmd_keep_idle_time: [],
  cmd_idle_window_ready: [],
  cmd_resume_after_idle: ["projectId"],
  cmd_stop_after_idle: [],
  start_worker_timer: ["projectId"],
  stop_worker_timer: [],
  break_worker_timer: [],
  cmd_force_quit: [],
  cmd_stop_and_quit: [],
  cmd_update_tray_status: ["isRunning", "timeStr"],
  cmd_download_and_install: [],
  cmd_autostart_enable: [],
  cmd_autostart_disable: [],
  cmd_autostart_is_enabled: [],
  cmd_get_online_status: [],
  cmd_get_pending_update: [],
  cmd_get_preference: ["key"],
  cmd_set_preference: ["key", "value"],
  cmd_add_note: ["projectId", "content"],
  cmd_list_session_notes: ["since"],
  cmd_get_require_notes: [],
  cmd_open_notes_window: ["projectId"],
  cmd_draws_own_titlebar: [],
  cmd_open_accessibility_settings: [],
  cmd_open_screen_recording_settings: [],
} as const satisfies { readonly [K in keyof Commands]: readonly (keyof Commands[K]["args"] & string)[] };

// ---- events --------------------------------------------------------------------------------

/** Every event the core sends to pages, with its payload. */
export interface Events {
  "timer-tick": TimerTick;
  /** A policy code such as "DAILY_LIMIT_REACHED". */
  "tracking-stopped-by-policy": string;
  "day-rollover": null;
  "timer-idle-update": IdleUpdate;
  "tracked-time-unsaved": { message: string };
  "tracked-time-saved": null;
  "idle-active": boolean;
  "compact-mode-changed": boolean;
  "activity-tick": ActivityTick;
  /** The screenshot file's path. */
  "screenshot-taken": string;
  "connectivity-changed": boolean;
  /** The failed cycles in a row. */
  "sync-failed": number;
  "sync-recovered": null;
  /** When, as an RFC 3339 time. */
  "sync-completed": string;
  "period-locked": null;
  "project-access-revoked": null;
  "tracking-policy-refused": { reason: string };
  "projects-updated": null;
  "settings-updated": null;
  "user-updated": null;
  "session-expired": null;
  "browser-sign-in-url": { url: string };
  "team-presence": MemberPresence[];
  /** The version found. */
  "update-available": string;
  "update-progress": UpdateProgress;
  "close-requested-with-unsynced": CloseRequest;
  "hid-to-tray": null;
  "reminder-due": null;
  "listener-died": null;
  "client-prefs-changed": null;
  "accessibility-required": null;
  "accessibility-granted": null;
}

export const EVENT_NAMES = [
  "timer-tick",
  "tracking-stopped-by-policy",
  "day-rollover",
  "timer-idle-update",
  "tracked-time-unsaved",
  "tracked-time-saved",
  "idle-active",
  "compact-mode-changed",
  "activity-tick",
  "screenshot-taken",
  "connectivity-changed",
  "sync-failed",
  "sync-recovered",
  "sync-completed",
  "period-locked",
  "project-access-revoked",
  "tracking-policy-refused",
  "projects-updated",
  "settings-updated",
  "user-updated",
  "session-expired",
  "browser-sign-in-url",
  "team-presence",
  "update-available",
  "update-progress",
  "close-requested-with-unsynced",
  "hid-to-tray",
  "reminder-due",
  "listener-died",
  "client-prefs-changed",
  "accessibility-required",
  "accessibility-granted",
] as const;

// Events of the permission prompt that the frame answers but no core on this desktop sends: there is
// no screen-recording permission to ask for.
export interface UnsentEvents {
  "screen-recording-required": null;
  "screen-recording-needs-restart": null;
}

/** Everything a page may listen to. */
export type PageEvents = Events & UnsentEvents;
export type PageEventName = keyof PageEvents;

// ---- the lists and the interfaces name the same things ------------------------------------

/** True when nothing is left, else what is left: it fails `Check` and the error names it. */
type Nothing<T> = [T] extends [never] ? true : T;
type OnlyInOne<A, B> = Exclude<A, B> | Exclude<B, A>;
type Check<T extends true> = T;
/** The commands whose listed argument keys are not exactly the keys of their arguments. */
type ArgsNotListed = {
  [K in CommandName]: Nothing<OnlyInOne<(typeof COMMAND_ARGS)[K][number], keyof CommandArgs<K>>> extends true ? never : K;
}[CommandName];

export type ProtocolChecks = [
  Check<Nothing<OnlyInOne<keyof typeof COMMAND_ARGS, CommandName>>>,
  Check<Nothing<ArgsNotListed>>,
  Check<Nothing<OnlyInOne<(typeof EVENT_NAMES)[number], keyof Events>>>,
  Check<Nothing<Extract<keyof UnsentEvents, keyof Events>>>,
];
