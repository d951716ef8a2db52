// Texts of the tracker's notices: the organisation's policy codes, the service's refusals of
// uploaded time, the vanished project and the sign-out question.

export type Severity = "info" | "kept" | "error" | "danger";

export interface NoticeText {
  severity: Severity;
  title: string;
  body: string;
}

export const severityWord: Record<Severity, string> = {
  info: "Information",
  kept: "Attention",
  error: "Error",
  danger: "Confirm",
};

export const policyNotices: Record<string, NoticeText> = {
  NOT_ALLOWED: {
    severity: "error",
    title: "Time tracking is turned off for you",
    body: "Your organization has turned time tracking off for your account. Please contact your manager.",
  },
  DESKTOP_NOT_ALLOWED: {
    severity: "error",
    title: "Desktop tracking isn't allowed",
    body: "Your organization only allows you to track time from the mobile app, not from this computer. Please contact your manager if you need to track from the desktop app.",
  },
  WEEKDAY_LOCKED: {
    severity: "info",
    title: "Tracking is off today",
    body: "Your organization does not allow time tracking on this day of the week. You can track again tomorrow.",
  },
  DAILY_LIMIT_REACHED: {
    severity: "info",
    title: "Daily limit reached",
    body: "You have tracked all the hours your organization allows for today. The limit resets at midnight.",
  },
  WEEKLY_LIMIT_REACHED: {
    severity: "info",
    title: "Weekly limit reached",
    body: "You have tracked all the hours your organization allows for this week. The limit resets when your work week starts again.",
  },
};

export const serverRefusalNotices: Record<string, NoticeText> = {
  SERVER_TRACKING_LIMIT_REACHED: {
    severity: "kept",
    title: "Tracking limit reached",
    body: "Your organization's time limit has been reached, so the tracked time was not accepted and the timer was stopped. The time is kept on this computer and will be sent once the limit resets or your manager raises it.",
  },
  SERVER_TRACKING_NOT_ALLOWED: {
    severity: "kept",
    title: "Time tracking is turned off for you",
    body: "Your organization has turned time tracking off for your account, so the tracked time was not accepted and the timer was stopped. The time is kept on this computer. Please contact your manager.",
  },
  SERVER_TRACKING_DESKTOP_NOT_ALLOWED: {
    severity: "kept",
    title: "Desktop tracking isn't allowed",
    body: "Your organization only allows you to track time from the mobile app, so the time tracked here was not accepted and the timer was stopped. The time is kept on this computer. Please contact your manager if you need to track from the desktop app.",
  },
};

export const SAVED_LOCALLY_LINE = "Your tracked time is saved on this computer.";

export const projectGoneNotice = {
  severity: "error" as Severity,
  title: "Project no longer available",
  bodyNoProjects:
    "No projects are available to you any more — archived, or your access was removed — so the timer was stopped. The time you tracked is kept. Contact your manager to get access.",
  bodyOthersLeft:
    "The project you were tracking was archived or your access to it was removed, so the timer was stopped. The time you tracked is kept. Pick another project to continue.",
};

export const signOutNotice = {
  severity: "danger" as Severity,
  title: "Sign out?",
  body: "You can sign in again at any time.",
  /** The line for tracked time this computer has not sent yet, given as HH:MM:SS. */
  unsentLine: (time: string) =>
    `${time} of your tracked time is not sent yet. It stays on this computer and is sent when you sign in again.`,
};

/** The entry of a table for a code, only when the code is a text and one of its keys. */
export function lookupNotice(table: Record<string, NoticeText>, code: unknown): NoticeText | undefined {
  return typeof code === "string" && Object.prototype.hasOwnProperty.call(table, code) ? table[code] : undefined;
}

/** A Stop took effect but the core could not save its time yet; the body is the core's text. */
export const unsavedTimeNotice = {
  severity: "kept" as Severity,
  title: "Your time is not saved yet",
  fallbackBody: "The timer is stopped, but the time you tracked could not be saved yet.",
};

/** A Start the core answered as failed; the body is the core's text. */
export const startFailedNotice = {
  severity: "error" as Severity,
  title: "Tracking did not start",
};
