// What the screens say about the keyring that holds the member's sign-in on this computer.
import type { KeyringStateName } from "../records";

export interface KeyringNotice {
  text: string;
  /** The button that asks the keyring again, when asking can help. */
  action: string | null;
}

const STATES: readonly string[] = ["unlocked", "waiting", "locked", "dismissed", "no_provider", "unreadable"];

/** The state named by a payload or an answer; anything unknown reads as unlocked (nothing shown). */
export function keyringState(value: unknown): KeyringStateName {
  const state = value && typeof value === "object" ? (value as { state?: unknown }).state : value;
  return typeof state === "string" && STATES.includes(state) ? (state as KeyringStateName) : "unlocked";
}

/** The strip the main window shows over the tracker while the keyring holds the sign-in back. */
export function keyringNotice(state: KeyringStateName): KeyringNotice | null {
  switch (state) {
    case "waiting":
      return {
        text: "Waiting for your keyring to be unlocked. Tracking goes on; uploads wait until then.",
        action: null,
      };
    case "locked":
      return {
        text: "Your keyring is locked, so your sign-in can't be read. Tracking goes on; uploads wait until it is unlocked.",
        action: "Unlock keyring",
      };
    case "dismissed":
      return {
        text: "The keyring wasn't unlocked, so your sign-in can't be read. Tracking goes on; uploads wait until it is unlocked.",
        action: "Unlock keyring",
      };
    case "no_provider":
      return {
        text: "No keyring is running on this desktop, so your sign-in can't be read. Tracking goes on; uploads wait until one runs.",
        action: "Try again",
      };
    case "unreadable":
      return {
        text: "Your sign-in on this computer can't be read any more. Please sign out and sign in again.",
        action: null,
      };
    default:
      return null;
  }
}

/** The cause, on a line of its own, under a sign-in whose session couldn't be kept. */
export function keyringCause(state: KeyringStateName): string | null {
  switch (state) {
    case "no_provider":
      return "No keyring (Secret Service) is running on this desktop: Tembrel keeps your sign-in only in one. Start GNOME Keyring or KeePassXC with its Secret Service integration, then sign in again.";
    case "waiting":
    case "locked":
    case "dismissed":
      return "Your keyring is locked: unlock it, then sign in again.";
    default:
      return null;
  }
}
