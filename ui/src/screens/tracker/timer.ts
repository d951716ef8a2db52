// The timer on the tracker screen: Start, Stop and Break, the core's ticks, the clock that runs
// between them and the tray's status.
import { errorReason, errorText } from "../../bridge";
import { formatClock } from "../../format";
import { lookupNotice, policyNotices } from "../../notices/texts";
import type { TimerTick } from "../../protocol";
import type { LiveClockBase } from "../liveClock";
import { chooseProject } from "../trackerLogic";
import { select, setRunning, stopTimer, storeLastProject } from "./session";
import { ignore, isObject, type Model, START_CHECK_MS, TRAY_INTERVAL_MS, type Tracker } from "./state";

export function cancelStartCheck({ b }: Tracker): void {
  b.cancelStartCheck?.();
  b.cancelStartCheck = null;
}

export function onTick(s: Tracker, t: TimerTick): void {
  const { m, b, p } = s;
  // Most ticks change nothing drawn (the live clock has shown the second already): those draw nothing.
  const before: Model = { ...m };
  b.tickArrived = true;
  b.frozen = false;
  b.baseTotal = t.total_secs;
  b.baseMoment = p.now();
  if (!t.is_running || t.total_secs < m.todayTotal) m.todayTotal = t.total_secs;
  setRunning(s, t.is_running === true);
  m.onBreak = t.on_break === true;
  m.breakRemaining = t.break_secs;
  m.breakLength = m.onBreak ? Math.max(m.breakLength, t.break_secs) : 0;
  m.starting = false;
  cancelStartCheck(s);
  if (t.project_id && (!m.selected || m.selected.remote_id !== t.project_id)) {
    const ticked = m.projects.find((project) => project.remote_id === t.project_id);
    if (ticked) {
      select(s, ticked);
      storeLastProject(s, ticked.remote_id);
    }
  }
  const now = p.now();
  if (b.trayRunning !== t.is_running || now - b.trayMoment >= TRAY_INTERVAL_MS) {
    b.trayRunning = t.is_running;
    b.trayMoment = now;
    p.invoke("cmd_update_tray_status", { isRunning: t.is_running, timeStr: formatClock(t.total_secs) }).catch(ignore);
  }
  p.rearmClock();
  if ((Object.keys(m) as (keyof Model)[]).some((k) => m[k] !== before[k])) p.changed();
}

/** The base the live clock counts on, or null while it stands still. */
export function liveBase({ m, b }: Tracker): LiveClockBase | null {
  return b.frozen || !m.running || m.onBreak ? null : { total: b.baseTotal, moment: b.baseMoment };
}

export function showLive({ m, p }: Tracker, secs: number): void {
  if (secs === m.todayTotal) return;
  m.todayTotal = secs;
  p.changed();
}

export function start(s: Tracker): void {
  const { m, b, p } = s;
  const selected = m.selected;
  if (!selected || m.starting) return;
  if (!m.projects.some((project) => project.remote_id === selected.remote_id)) {
    select(s, chooseProject(selected, null, m.projects));
    p.changed();
    return;
  }
  m.starting = true;
  p.changed();
  p.invoke("start_worker_timer", { projectId: selected.remote_id }).then(
    () => {
      if (b.gone) return;
      cancelStartCheck(s);
      // A Start that no tick confirms is settled by the timer state.
      b.cancelStartCheck = p.after(START_CHECK_MS, () => {
        b.cancelStartCheck = null;
        p.invoke("cmd_get_timer_state")
          .then((state) => {
            if (b.gone || !isObject(state) || !state.is_running) return;
            setRunning(s, true);
            m.onBreak = state.on_break === true;
          }, ignore)
          .finally(() => {
            if (b.gone) return;
            m.starting = false;
            p.changed();
          });
      });
    },
    (e) => {
      if (b.gone) return;
      const reason = errorReason(e);
      if (lookupNotice(policyNotices, reason)) m.policyCode = reason!;
      else {
        p.log.error("start_worker_timer failed:", e);
        p.saves.startFailed(errorText(e));
      }
      m.starting = false;
      p.changed();
    },
  );
}

function freezeClock({ m, b, p }: Tracker): void {
  b.frozen = true;
  m.todayTotal = b.baseTotal + Math.max(0, Math.floor((p.now() - b.baseMoment) / 1000));
  p.changed();
}

export function stopPressed(s: Tracker): void {
  freezeClock(s);
  stopTimer(s, (e) => s.p.log.error("stop_worker_timer failed:", e));
}

export function breakPressed(s: Tracker): void {
  freezeClock(s);
  s.p.invoke("break_worker_timer").catch((e) => s.p.log.error("break_worker_timer failed:", e));
}
