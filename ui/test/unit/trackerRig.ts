// A tracker controller on a scripted core: answers from a table (or held until a test releases them),
// a clock moved by hand, and a record of what the screen was told.
import type { CommandName, Project, TimerState } from "../../src/protocol";
import { TrackerController, type KeyPress } from "../../src/screens/tracker/controller";
import type { Invoke } from "../../src/screens/tracker/state";

type Answer = { value: unknown } | { error: unknown } | "hold";
interface Call {
  cmd: CommandName;
  args?: unknown;
}

const project = (remote_id: string, org_id: string | null): Project => ({
  id: 1,
  user_id: 1,
  remote_id,
  name: remote_id.toUpperCase(),
  is_active: 1,
  created_at: "2026-03-01T08:00:00Z",
  org_id,
  org_name: null,
});
export const projects = [project("p-a", "org-1"), project("p-b", "org-1"), project("p-c", "org-2")];
export const stopped: TimerState = { is_running: false, project_id: null, on_break: false };
export const runningOn = (id: string): TimerState => ({ is_running: true, project_id: id, on_break: false });
export const tick = (fields: Partial<{ is_running: boolean; project_id: string | null; on_break: boolean; total_secs: number; break_secs: number }> = {}) => ({
  is_running: true,
  project_id: "p-a",
  on_break: false,
  total_secs: 3600,
  break_secs: 0,
  ...fields,
});

/** A core that answers from a table, a clock moved by hand, and a record of what the screen heard. */
export class Rig {
  calls: Call[] = [];
  answers: Partial<Record<CommandName, Answer>>;
  held = new Map<CommandName, { resolve: (v: unknown) => void; reject: (e: unknown) => void }[]>();
  now = 1_000_000;
  timers: { at: number; fn: () => void; cancelled: boolean }[] = [];
  startFailures: string[] = [];
  savesOpen = false;
  logged: string[] = [];
  signedOut = 0;
  /** How often the screen was told that something drawn changed. */
  redraws = 0;
  readonly c: TrackerController;

  constructor(answers: Partial<Record<CommandName, Answer>> = {}) {
    this.answers = {
      cmd_get_projects: { value: projects },
      cmd_get_today_secs: { value: 3600 },
      cmd_get_unsent_secs: { value: 0 },
      cmd_get_timer_state: { value: stopped },
      cmd_get_preference: { value: "p-a" },
      cmd_get_today_secs_by_project: { value: { "p-a": 1200, "p-b": 600 } },
      cmd_list_session_notes: { value: [] },
      ...answers,
    };
    const invoke = ((cmd: CommandName, args?: unknown) => {
      this.calls.push(args === undefined ? { cmd } : { cmd, args });
      const answer = this.answers[cmd] ?? { value: null };
      if (answer === "hold")
        return new Promise<unknown>((resolve, reject) => this.held.set(cmd, [...(this.held.get(cmd) ?? []), { resolve, reject }]));
      return "error" in answer ? Promise.reject(answer.error) : Promise.resolve(answer.value);
    }) as Invoke;
    this.c = new TrackerController({
      invoke,
      now: () => this.now,
      after: (ms, fn) => {
        const timer = { at: this.now + ms, fn, cancelled: false };
        this.timers.push(timer);
        return () => (timer.cancelled = true);
      },
      changed: () => this.redraws++,
      rearmClock: () => {},
      saves: {
        isOpen: () => this.savesOpen,
        close: () => (this.savesOpen = false),
        startFailed: (message) => this.startFailures.push(message),
      },
      signedOut: () => this.signedOut++,
      log: {
        error: (...a: unknown[]) => this.logged.push(`error ${a.join(" ")}`),
        warn: (...a: unknown[]) => this.logged.push(`warn ${a.join(" ")}`),
      },
    });
  }

  /** Mounts the screen and waits for its first load. */
  async mounted(): Promise<this> {
    this.c.mount();
    await settle();
    return this;
  }

  async advance(ms: number): Promise<void> {
    this.now += ms;
    for (const t of this.timers.filter((t) => !t.cancelled && t.at <= this.now)) {
      t.cancelled = true;
      t.fn();
    }
    await settle();
  }

  release(cmd: CommandName, answer: { value: unknown } | { error: unknown }): void {
    const h = this.held.get(cmd)?.shift();
    if (!h) throw new Error(`no held call of ${cmd}`);
    if ("error" in answer) h.reject(answer.error);
    else h.resolve(answer.value);
  }

  argsOf(cmd: CommandName): unknown[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }
  count(cmd: CommandName): number {
    return this.calls.filter((c) => c.cmd === cmd).length;
  }
}

/** Lets every answer already given run its handlers. */
export const settle = () => new Promise((r) => setTimeout(r, 0));

export const key = (k: string, mods: Partial<Omit<KeyPress, "key">> = {}): KeyPress => ({
  key: k,
  ctrl: false,
  meta: false,
  alt: false,
  inControl: () => false,
  ...mods,
});
