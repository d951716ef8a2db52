// The tracker's live clock between two ticks of the core. It shows whole seconds, so it wakes only
// when the shown second can change: once, one second after the last tick (it never runs more than
// one second ahead of a tick), and not at all while the window is hidden.
import { useLayoutEffect, useRef } from "preact/hooks";

/** The last tick's total and the moment it arrived (milliseconds of the page's clock). */
export interface LiveClockBase {
  total: number;
  moment: number;
}

/** The seconds to show: the base total plus the whole seconds since its moment, at most one. */
export function liveClockSecs(base: LiveClockBase, now: number): number {
  return base.total + Math.min(1, Math.max(0, Math.floor((now - base.moment) / 1000)));
}

/** Milliseconds until the shown second next changes, or null when it cannot change before a tick. */
export function untilLiveClockChange(base: LiveClockBase, now: number): number | null {
  const elapsed = now - base.moment;
  return elapsed >= 1000 ? null : 1000 - elapsed;
}

export interface LiveClock {
  /** Shows the clock for a new base (a tick) and wakes it for the next change. */
  rearm(): void;
}

/**
 * Runs the live clock while `runs`: `base` answers the current base, or null while the clock must
 * stand still; `show` gets the seconds whenever they are worked out (it compares them itself).
 * The effect is a layout effect so that starting it requests no animation frame.
 */
export function useLiveClock(runs: boolean, base: () => LiveClockBase | null, show: (secs: number) => void): LiveClock {
  const latest = useRef({ base, show });
  latest.current = { base, show };
  const clock = useRef<LiveClock>({ rearm() {} });
  useLayoutEffect(() => {
    if (!runs) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const step = () => {
      clearTimeout(timer);
      timer = undefined;
      if (document.hidden) return; // shown again: visibilitychange steps it
      const b = latest.current.base();
      if (b === null) return;
      const now = Date.now();
      latest.current.show(liveClockSecs(b, now));
      const wait = untilLiveClockChange(b, now);
      if (wait !== null) timer = setTimeout(step, wait);
    };
    clock.current.rearm = step;
    document.addEventListener("visibilitychange", step);
    step();
    return () => {
      clearTimeout(timer);
      document.removeEventListener("visibilitychange", step);
      clock.current.rearm = () => {};
    };
  }, [runs]);
  return clock.current;
}
