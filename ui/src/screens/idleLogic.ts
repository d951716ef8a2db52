// What the idle screen says and offers, from the reason the core gives and the idle seconds.

export type IdleReason = "PROMPT" | "AUTO_DISCARDED" | "AUTO_KEPT" | "SLEEP_PAUSED";

export interface IdleAmount {
  primary: string;
  secondary: "min" | "hr";
}

/** Whole minutes (at least 1) below an hour; hours, with ":MM" when the minutes are not 0, from an hour on. */
export function formatIdleAmount(idleSecs: number): IdleAmount {
  const s = Number.isFinite(idleSecs) && idleSecs > 0 ? Math.floor(idleSecs) : 0;
  if (s < 3600) return { primary: String(Math.max(1, Math.floor(s / 60))), secondary: "min" };
  const hours = Math.floor(s / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  return { primary: minutes === 0 ? String(hours) : `${hours}:${String(minutes).padStart(2, "0")}`, secondary: "hr" };
}

export interface IdleDescription {
  isAbandonedGap: boolean;
  subtitle: string;
  showKeepButton: boolean;
  primaryContinueLabel: string;
  /** The primary button keeps the idle time instead of resuming without it. */
  primaryContinueUsesKeep: boolean;
  showReassignOption: boolean;
}

const ABANDONED = "You were away for over an hour — that time can't be counted as work.";
const PAUSED = "Your timer has been paused.";

export function describeIdle(reason: string, idleSecs: number): IdleDescription {
  const isAbandonedGap = idleSecs > 3600;
  const base = { isAbandonedGap, showKeepButton: false, primaryContinueUsesKeep: false, showReassignOption: false };
  if (reason === "PROMPT")
    return {
      ...base,
      subtitle: isAbandonedGap ? ABANDONED : PAUSED,
      showKeepButton: !isAbandonedGap,
      primaryContinueLabel: "Resume timer",
      showReassignOption: true,
    };
  if (reason === "AUTO_KEPT")
    return {
      ...base,
      subtitle: isAbandonedGap ? ABANDONED : "Your organization keeps idle time automatically.",
      primaryContinueLabel: "Continue tracking",
      primaryContinueUsesKeep: !isAbandonedGap,
    };
  if (reason === "AUTO_DISCARDED")
    return { ...base, subtitle: "Your organization discards idle time automatically.", primaryContinueLabel: "Continue tracking" };
  return { ...base, subtitle: PAUSED, primaryContinueLabel: "Continue tracking" };
}

/** The screen's inputs from its address: idle seconds from their leading digits (0 otherwise), the reason. */
export function readIdleQuery(search: string): { idleSecs: number; reason: string } {
  const q = new URLSearchParams(search);
  const digits = /^\d+/.exec(q.get("idle_secs") ?? "");
  const reason = q.get("reason");
  return { idleSecs: digits ? Number(digits[0]) : 0, reason: reason === null ? "AUTO_DISCARDED" : reason };
}
