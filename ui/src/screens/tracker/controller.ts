// The tracker screen's state and decisions: what it asks the core and when, and what the member's
// acts, the core's answers and its events change. It touches no DOM: the screen draws `model`, hands
// the acts and events in, and hears through its `changed` port that something drawn is different.
import { lookupNotice, policyNotices, serverRefusalNotices } from "../../notices/texts";
import type { Events } from "../../protocol";
import type { LiveClockBase } from "../liveClock";
import { accessRevoked, focused, load, pickProject, retry } from "./projects";
import { askRequireNotes, stopTimer } from "./session";
import { ignore, isObject, newTracker, type Model, type Tracker, type TrackerPorts } from "./state";
import { breakPressed, cancelStartCheck, liveBase, onTick, showLive, start, stopPressed } from "./timer";

export type { Model, TrackerPorts } from "./state";

/** A key pressed on the page; `inControl` tells whether it went to a button, the list or a field. */
export interface KeyPress {
  key: string;
  ctrl: boolean;
  meta: boolean;
  alt: boolean;
  inControl: () => boolean;
}

export type TrackerEvent =
  | "timer-tick"
  | "activity-tick"
  | "idle-active"
  | "compact-mode-changed"
  | "sync-completed"
  | "sync-failed"
  | "sync-recovered"
  | "connectivity-changed"
  | "period-locked"
  | "projects-updated"
  | "project-access-revoked"
  | "tracking-policy-refused"
  | "tracking-stopped-by-policy";

export type Notice = "policy" | "refusal" | "projectGone" | "signOut";

export class TrackerController {
  private readonly s: Tracker;

  constructor(ports: TrackerPorts) {
    this.s = newTracker(ports);
  }

  get model(): Readonly<Model> {
    return this.s.m;
  }

  // --- the timer and its clock ------------------------------------------------------------------

  readonly start = () => start(this.s);
  readonly stopPressed = () => stopPressed(this.s);
  readonly breakPressed = () => breakPressed(this.s);

  /** Whether the live clock runs between ticks. */
  clockRuns(): boolean {
    return this.s.m.running && !this.s.m.onBreak;
  }
  liveBase(): LiveClockBase | null {
    return liveBase(this.s);
  }
  showLive(secs: number): void {
    showLive(this.s, secs);
  }

  /**
   * The activity figure is drawn only in the compact layout while the clock runs, and only then
   * heard: each one the core sends is a delivery to the page. A figure not drawn is forgotten.
   */
  hearsActivity(): boolean {
    const m = this.s.m;
    const shows = m.compact && m.running && !m.onBreak;
    if (!shows) m.activityPercent = null;
    return shows;
  }

  // --- projects ---------------------------------------------------------------------------------

  readonly pickProject = (id: string) => pickProject(this.s, id);
  readonly retry = () => retry(this.s);
  readonly focused = () => focused(this.s);

  readonly openNotes = () => {
    const { m, p } = this.s;
    if (!m.selected) return;
    p.invoke("cmd_open_notes_window", { projectId: m.selected.remote_id }).catch((e) =>
      p.log.error("[notes] open window failed", e),
    );
  };

  // --- the layout, the account menu and the notices ---------------------------------------------

  readonly setCompact = (compact: boolean) => {
    const { m, b, p } = this.s;
    m.compact = compact;
    p.changed();
    p.invoke("cmd_set_compact_mode", { compact }).catch(() => {
      if (b.gone) return;
      m.compact = !compact;
      p.changed();
    });
  };

  readonly toggleAccountMenu = () => this.setMenu(!this.s.m.accountMenuOpen);
  /** A press outside the open menu. */
  readonly closeAccountMenu = () => this.setMenu(false);

  private setMenu(open: boolean): void {
    this.s.m.accountMenuOpen = open;
    this.s.p.changed();
  }

  readonly toggleLaunchAtLogin = () => {
    const { m, b, p } = this.s;
    const enable = !m.launchAtLogin;
    const cmd = enable ? "cmd_autostart_enable" : "cmd_autostart_disable";
    p.invoke(cmd).then(
      () => {
        if (b.gone) return;
        m.launchAtLogin = enable;
        p.changed();
      },
      (e) => p.log.error(`${cmd} failed:`, e),
    );
  };

  /** Sign out from the menu: the menu closes and a notice asks first. */
  readonly askSignOut = () => {
    const { m, b, p } = this.s;
    m.accountMenuOpen = false;
    m.signOutConfirm = true;
    m.unsentSecs = null;
    p.changed();
    p.invoke("cmd_get_unsent_secs").then(
      (secs) => {
        if (b.gone || !m.signOutConfirm) return;
        m.unsentSecs = typeof secs === "number" && secs > 0 ? secs : 0;
        p.changed();
      },
      (e) => p.log.error("cmd_get_unsent_secs failed:", e),
    );
  };

  readonly signOut = () => {
    const { b, p } = this.s;
    p.invoke("cmd_logout").then(
      () => {
        if (!b.gone) p.signedOut();
      },
      (e) => p.log.error("cmd_logout failed:", e),
    );
  };

  readonly dismiss = (notice: Notice) => {
    const m = this.s.m;
    if (notice === "policy") m.policyCode = null;
    else if (notice === "refusal") m.refusalCode = null;
    else if (notice === "projectGone") m.projectGone = false;
    else m.signOutConfirm = false;
    this.s.p.changed();
  };

  private anyNoticeOpen(): boolean {
    const { m, p } = this.s;
    return m.policyCode !== null || m.refusalCode !== null || m.projectGone || m.signOutConfirm || p.saves.isOpen();
  }

  private closeAllNotices(): void {
    const { m, p } = this.s;
    m.policyCode = null;
    m.refusalCode = null;
    m.projectGone = false;
    m.signOutConfirm = false;
    p.saves.close();
    p.changed();
  }

  // --- the keyboard, the idle overlay, the online status -----------------------------------------

  /** A key on the page; true when the page must not do its own thing with it. */
  keyPressed(k: KeyPress): boolean {
    const m = this.s.m;
    if (k.key === "Escape") {
      // The notices are not drawn in the compact layout, so they cannot be dismissed there.
      if (this.anyNoticeOpen() && !m.compact) this.closeAllNotices();
      else if (m.accountMenuOpen) this.closeAccountMenu();
      return false;
    }
    const mod = k.ctrl || k.meta;
    if (mod && (k.key === "r" || k.key === "R")) {
      if (!m.loadFailed) return false;
      m.loaded = false;
      load(this.s, "reload-key");
      return true;
    }
    const space = k.key === " " && !mod && !k.alt;
    const ctrlEnter = k.key === "Enter" && mod;
    if (!space && !ctrlEnter) return false;
    if (k.inControl()) return false;
    if (m.running) stopTimer(this.s, (err) => this.s.p.log.error("stop_worker_timer failed:", err));
    else start(this.s);
    return true;
  }

  /** A second of the idle overlay: its text follows the time since the prompt opened. */
  idleTick(): void {
    const { m, b, p } = this.s;
    m.idleElapsed = p.now() - b.idleSince;
    p.changed();
  }

  /** Once "connectivity-changed" is heard: the core's status counts until an event says it. */
  readonly askOnlineStatus = () => {
    const { m, b, p } = this.s;
    p.invoke("cmd_get_online_status").then((online) => {
      if (b.gone || typeof online !== "boolean" || m.online !== null) return;
      m.online = online;
      p.changed();
    }, ignore);
  };

  // --- start and leave --------------------------------------------------------------------------

  mount(): void {
    const { m, b, p } = this.s;
    load(this.s, "start");
    p.invoke("cmd_get_client_prefs").then((prefs) => {
      if (b.gone || !isObject(prefs)) return;
      m.compact = prefs.compact_mode === true;
      p.changed();
    }, ignore);
    p.invoke("cmd_autostart_is_enabled").then((v) => {
      if (b.gone) return;
      m.launchAtLogin = v === true;
      p.changed();
    }, ignore);
    askRequireNotes(this.s);
  }

  /** The screen has gone: nothing answered later changes anything. */
  dispose(): void {
    const b = this.s.b;
    b.gone = true;
    cancelStartCheck(this.s);
    for (const token of b.loads) token.dropped = true;
    b.loads.clear();
  }

  // --- the core's events ------------------------------------------------------------------------

  readonly on: { readonly [K in TrackerEvent]: (payload: Events[K]) => void } = {
    "timer-tick": (t) => {
      if (isObject(t)) onTick(this.s, t);
    },
    "activity-tick": (a) => {
      if (isObject(a) && typeof a.percent === "number") this.set({ activityPercent: a.percent });
    },
    "idle-active": (active) => {
      const { m, b } = this.s;
      const now = active === true;
      if (now && !m.idleActive) b.idleSince = this.s.p.now();
      if (!now) m.idleElapsed = 0;
      this.set({ idleActive: now });
    },
    "compact-mode-changed": (compact) => this.set({ compact: compact === true }),
    "sync-completed": (at) => this.set({ lastSync: typeof at === "string" ? at : null, syncError: false }),
    "sync-failed": (count) => {
      if (typeof count === "number" && count >= 3) this.set({ syncError: true });
    },
    "sync-recovered": () => this.set({ syncError: false, periodLocked: false }),
    "connectivity-changed": (online) => {
      if (typeof online === "boolean") this.set({ online });
    },
    "period-locked": () => this.set({ periodLocked: true }),
    "projects-updated": () => load(this.s, "projects-updated"),
    "project-access-revoked": () => accessRevoked(this.s),
    "tracking-policy-refused": (refusal) => {
      const { m, p } = this.s;
      const reason = isObject(refusal) ? refusal.reason : undefined;
      if (lookupNotice(serverRefusalNotices, reason)) m.refusalCode = reason as string;
      else p.log.warn("unknown tracking-policy-refused reason", reason);
      if (m.running) stopTimer(this.s);
      p.changed();
    },
    "tracking-stopped-by-policy": (code) => {
      if (lookupNotice(policyNotices, code)) this.set({ policyCode: code as string });
      else {
        this.s.p.log.warn("unknown tracking-stopped-by-policy reason", code);
        this.s.p.changed();
      }
    },
  };

  /** Changes drawn fields and says so. */
  private set(fields: Partial<Model>): void {
    Object.assign(this.s.m, fields);
    this.s.p.changed();
  }
}
