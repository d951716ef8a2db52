// The address of a window selects its screen; the query carries the screen's inputs.
export type ScreenKey =
  | "tracker"
  | "welcome"
  | "privacy"
  | "idle"
  | "notes"
  | "report-error"
  | "check-updates"
  | "about"
  | "preferences";

const ROUTES: Record<string, ScreenKey> = {
  "/welcome": "welcome",
  "/privacy": "privacy",
  "/idle": "idle",
  "/notes": "notes",
  "/report-error": "report-error",
  "/check-updates": "check-updates",
  "/about": "about",
  "/preferences": "preferences",
};

/** Exact, case-sensitive match after removing one trailing "/"; anything else is the tracker. */
export function screenOf(pathname: string): ScreenKey {
  const path = pathname.length > 1 && pathname.endsWith("/") ? pathname.slice(0, -1) : pathname;
  return Object.prototype.hasOwnProperty.call(ROUTES, path) ? ROUTES[path] : "tracker";
}

/** A window built hidden at start (idle, notes, the error report) carries "standby" and shows nothing at all. */
export function isStandby(search: string): boolean {
  return new URLSearchParams(search).has("standby");
}
