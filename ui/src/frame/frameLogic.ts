// What the main window's frame derives from the core's payloads.

import type { CloseRequest, UpdateProgress } from "../protocol";

export type { CloseRequest, UpdateProgress } from "../protocol";

/** The close dialog opens only while work runs or waits to be sent. */
export function needsCloseDialog(request: CloseRequest | null | undefined): request is CloseRequest {
  if (!request || typeof request !== "object") return false;
  return request.timer_running === true || unsyncedCount(request) > 0;
}

export function unsyncedCount(request: CloseRequest): number {
  const n = Number(request.unsynced_count);
  return Number.isFinite(n) ? n : 0;
}

export function unsyncedText(n: number): string {
  return `${n} unsynced ${n === 1 ? "item" : "items"}`;
}

/** The download's share in whole percent, or null while the size is unknown. */
export function progressPercent(progress: UpdateProgress | null): number | null {
  if (!progress) return null;
  const total = Number(progress.total);
  const downloaded = Number(progress.downloaded);
  if (!(total > 0) || !Number.isFinite(downloaded)) return null;
  return Math.round((downloaded / total) * 100);
}

export interface NotificationChoices {
  notify_on_screenshot: boolean;
  notify_sound: boolean;
  notify_on_timer_toggle: boolean;
}

export const ALL_NOTIFICATIONS: NotificationChoices = {
  notify_on_screenshot: true,
  notify_sound: true,
  notify_on_timer_toggle: true,
};

/** The three switches of the client preferences; a switch the answer lacks stays on. */
export function pickNotificationChoices(prefs: unknown): NotificationChoices {
  const p = prefs !== null && typeof prefs === "object" ? (prefs as Record<string, unknown>) : {};
  const on = (key: keyof NotificationChoices) => (typeof p[key] === "boolean" ? (p[key] as boolean) : true);
  return {
    notify_on_screenshot: on("notify_on_screenshot"),
    notify_sound: on("notify_sound"),
    notify_on_timer_toggle: on("notify_on_timer_toggle"),
  };
}

export const TEXTS = {
  reminder: "You haven't tracked any time recently. Start the timer?",
  screenshot: "Screenshot taken",
  timerStarted: "Timer started",
  timerStopped: "Timer stopped",
  trayNotice: "Tembrel is still running in your menu bar.",
  listenerDied: "Activity tracking stopped unexpectedly. Please restart the app.",
  captureRestart: "Screen Recording granted — quit and reopen to activate screenshots",
} as const;

/** The one key the interface keeps in the web view's storage. */
export const TRAY_NOTICE_KEY = "tray-notice-shown";

export function readTrayNoticeShown(): boolean {
  try {
    return localStorage.getItem(TRAY_NOTICE_KEY) === "1";
  } catch {
    return false;
  }
}

export function markTrayNoticeShown(): void {
  try {
    localStorage.setItem(TRAY_NOTICE_KEY, "1");
  } catch {
    /* without storage the notice may come again; nothing else is lost */
  }
}
