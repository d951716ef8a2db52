// What the tracker screen knows and what it needs of the page: the drawn model, the bookkeeping
// behind it, and the ports through which it reaches the core, the clock and the drawing.
import type { CommandAnswer, CommandName, InvokeArgs } from "../../protocol";
import type { Project, TodayByProject } from "../trackerLogic";

export const START_CHECK_MS = 5000;
export const TRAY_INTERVAL_MS = 10000;
export const FOCUS_REFRESH_MS = 60000;
export const LAST_PROJECT_KEY = "last_project_id";

/** Everything the screen draws. */
export interface Model {
  projects: Project[];
  selected: Project | null;
  todayTotal: number;
  todayByProject: TodayByProject;
  running: boolean;
  onBreak: boolean;
  breakRemaining: number;
  breakLength: number;
  starting: boolean;
  loaded: boolean;
  loadFailed: boolean;
  projectGone: boolean;
  policyCode: string | null;
  refusalCode: string | null;
  online: boolean | null;
  lastSync: string | null;
  syncError: boolean;
  periodLocked: boolean;
  compact: boolean;
  activityPercent: number | null;
  idleActive: boolean;
  idleElapsed: number;
  accountMenuOpen: boolean;
  signOutConfirm: boolean;
  /** Tracked seconds not sent yet, as the core told when the sign-out notice opened; null unknown. */
  unsentSecs: number | null;
  launchAtLogin: boolean;
  notesRequired: boolean;
  workStartedAt: string | null;
  noteSinceStart: boolean;
}

export type LoadTrigger = "start" | "projects-updated" | "retry" | "reload-key" | "focus";
export type LoadToken = { dropped: boolean };

/** Bookkeeping of the clock, the loads and the timers; never drawn. */
export interface Books {
  /** The live clock's base: the last tick's total and when it came. */
  baseTotal: number;
  baseMoment: number;
  tickArrived: boolean;
  /** Stop or Break froze the clock; the live clock waits for the next tick. */
  frozen: boolean;
  trayRunning: boolean | null;
  trayMoment: number;
  cancelStartCheck: (() => void) | null;
  lastFocusRefresh: number | null;
  latestLoad: Partial<Record<LoadTrigger, LoadToken>>;
  loads: Set<LoadToken>;
  appliedOrg: string | null | undefined;
  idleSince: number;
  /** The screen has gone: answers that come later change nothing. */
  gone: boolean;
}

export type Invoke = <K extends CommandName>(name: K, ...args: InvokeArgs<K>) => Promise<CommandAnswer<K>>;

/** The notices of unsaved time, which keep their own state. */
export interface SaveNoticesPort {
  isOpen(): boolean;
  close(): void;
  startFailed(message: string): void;
}

/** What the tracker needs of the page. */
export interface TrackerPorts {
  invoke: Invoke;
  /** The page's clock in milliseconds. */
  now(): number;
  /** Runs `fn` once after `ms`; the answer cancels it. */
  after(ms: number, fn: () => void): () => void;
  /** Something drawn changed. */
  changed(): void;
  /** A tick came: the live clock shows its total at once. */
  rearmClock(): void;
  saves: SaveNoticesPort;
  /** The member signed out. */
  signedOut(): void;
  log: Pick<Console, "error" | "warn">;
}

/** The screen's state as its handlers share it. */
export interface Tracker {
  readonly m: Model;
  readonly b: Books;
  readonly p: TrackerPorts;
}

export function newTracker(p: TrackerPorts): Tracker {
  const m: Model = {
    projects: [],
    selected: null,
    todayTotal: 0,
    todayByProject: {},
    running: false,
    onBreak: false,
    breakRemaining: 0,
    breakLength: 0,
    starting: false,
    loaded: false,
    loadFailed: false,
    projectGone: false,
    policyCode: null,
    refusalCode: null,
    online: null,
    lastSync: null,
    syncError: false,
    periodLocked: false,
    compact: false,
    activityPercent: null,
    idleActive: false,
    idleElapsed: 0,
    accountMenuOpen: false,
    signOutConfirm: false,
    unsentSecs: null,
    launchAtLogin: false,
    notesRequired: false,
    workStartedAt: null,
    noteSinceStart: false,
  };
  const b: Books = {
    baseTotal: 0,
    baseMoment: p.now(),
    tickArrived: false,
    frozen: false,
    trayRunning: null,
    trayMoment: 0,
    cancelStartCheck: null,
    lastFocusRefresh: null,
    latestLoad: {},
    loads: new Set(),
    appliedOrg: undefined,
    idleSince: 0,
    gone: false,
  };
  return { m, b, p };
}

export function isObject(v: unknown): v is Record<string, unknown> {
  return v !== null && typeof v === "object" && !Array.isArray(v);
}

export function ignore(): void {}
