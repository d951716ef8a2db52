// The records that cross the bridge: what commands take and answer and what events carry. The
// commands and events themselves are declared by the core, each once beside its code, and written
// by the build into generated/protocol.ts, whose types name these records. The types say what the
// core sends; screens still read it defensively, as a page also meets test bridges and cores of
// other versions.

/** Arguments of a command that takes none. */
export type NoArgs = Record<never, never>;

/** A call across the bridge: the arguments it takes and what it answers. */
export interface Command<Args, Answer> {
  args: Args;
  answer: Answer;
}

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

/** Where the keyring that holds the member's tokens stands. */
export type KeyringStateName = "unlocked" | "waiting" | "locked" | "dismissed" | "no_provider" | "unreadable";

export interface KeyringStatus {
  state: KeyringStateName;
}
