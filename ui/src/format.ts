// How times and dates are shown to the member, shared by the screens.

function two(n: number): string {
  return String(n).padStart(2, "0");
}

/** HH:MM:SS; the hours grow past two digits from 100 hours on. */
export function formatClock(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${two(Math.floor(s / 3600))}:${two(Math.floor((s % 3600) / 60))}:${two(s % 60)}`;
}

/** MM:SS; the minutes grow past two digits from 100 minutes on. */
export function formatCountdown(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${two(Math.floor(s / 60))}:${two(s % 60)}`;
}

/** H:MM; anything that is not a positive finite number shows as 0:00. */
export function formatHoursMinutes(seconds: number): string {
  const s = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  return `${Math.floor(s / 3600)}:${two(Math.floor((s % 3600) / 60))}`;
}

// A date with a time, optionally seconds with a fraction and an offset (RFC 3339 and its ISO kin).
// Date.parse alone would take texts such as "1" or "March" as dates.
const DATE_TIME = /^\d{4}-\d{2}-\d{2}[Tt ]\d{2}:\d{2}(:\d{2}(\.\d+)?)?([Zz]|[+-]\d{2}:?\d{2})?$/;

/** DD.MM.YYYY HH:MM in local time; a text that is no date-time comes back unchanged. */
export function formatSyncTime(text: string): string {
  if (typeof text !== "string" || !DATE_TIME.test(text)) return text;
  const d = new Date(text);
  if (Number.isNaN(d.getTime())) return text;
  return `${two(d.getDate())}.${two(d.getMonth() + 1)}.${d.getFullYear()} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

/** Minutes of the day as HH:MM. */
export function minutesToTimeText(minutes: number): string {
  const m = Math.max(0, Math.floor(minutes));
  return `${two(Math.floor(m / 60))}:${two(m % 60)}`;
}

/** HH:MM as minutes of the day, or null when it is no valid time of day. */
export function timeTextToMinutes(text: string): number | null {
  const parts = typeof text === "string" ? text.split(":") : [];
  if (parts.length !== 2 || !parts.every((p) => /^\d{1,2}$/.test(p))) return null;
  const [h, m] = parts.map(Number);
  if (h > 23 || m > 59) return null;
  return h * 60 + m;
}
