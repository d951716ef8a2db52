// Wires the tracker's controller to the page: the bridge, the clock, the live clock, the core's
// events, the window's focus and the keyboard. The order of the subscriptions is the order the
// shell hears of them.
import { useEffect, useReducer, useRef } from "preact/hooks";

import { invoke } from "../../bridge";
import { subscribeEvent } from "../../events";
import { useLiveClock, type LiveClock } from "../liveClock";
import { TrackerController, type TrackerPorts } from "./controller";

const IDLE_TICK_MS = 1000;

export function useTracker(saves: TrackerPorts["saves"], onLogout: () => void): TrackerController {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const onLogoutRef = useRef(onLogout);
  onLogoutRef.current = onLogout;
  const clock = useRef<LiveClock | null>(null);
  // A hidden window draws nothing: what changes meanwhile is drawn once, when it is shown again.
  const stale = useRef(false);
  const ref = useRef<TrackerController | null>(null);
  ref.current ??= new TrackerController({
    invoke,
    now: () => Date.now(),
    after: (ms, fn) => {
      const timer = setTimeout(fn, ms);
      return () => clearTimeout(timer);
    },
    changed: () => {
      if (document.hidden) stale.current = true;
      else redraw(0);
    },
    rearmClock: () => clock.current?.rearm(),
    saves,
    signedOut: () => onLogoutRef.current(),
    log: console,
  });
  const c = ref.current;

  clock.current = useLiveClock(
    c.clockRuns(),
    () => c.liveBase(),
    (secs) => c.showLive(secs),
  );

  useEffect(() => {
    c.mount();
    return () => c.dispose();
  }, []);

  subscribeEvent("timer-tick", c.on["timer-tick"]);
  // The activity figure is heard only while it is drawn, and a hidden window draws nothing.
  subscribeEvent("activity-tick", c.on["activity-tick"], undefined, c.hearsActivity() && !document.hidden);
  subscribeEvent("idle-active", c.on["idle-active"]);
  subscribeEvent("compact-mode-changed", c.on["compact-mode-changed"]);
  subscribeEvent("sync-completed", c.on["sync-completed"]);
  subscribeEvent("sync-failed", c.on["sync-failed"]);
  subscribeEvent("sync-recovered", c.on["sync-recovered"]);
  subscribeEvent("connectivity-changed", c.on["connectivity-changed"], c.askOnlineStatus);
  subscribeEvent("period-locked", c.on["period-locked"]);
  subscribeEvent("projects-updated", c.on["projects-updated"]);
  subscribeEvent("project-access-revoked", c.on["project-access-revoked"]);
  subscribeEvent("tracking-policy-refused", c.on["tracking-policy-refused"]);
  subscribeEvent("tracking-stopped-by-policy", c.on["tracking-stopped-by-policy"]);

  const idleActive = c.model.idleActive;
  useEffect(() => {
    if (!idleActive) return;
    const timer = setInterval(() => c.idleTick(), IDLE_TICK_MS);
    return () => clearInterval(timer);
  }, [idleActive]);

  useEffect(() => {
    // Drawn again once shown if anything changed meanwhile; drawn once on hiding where that ends
    // the activity figure's subscription.
    const visibility = () => {
      if (!stale.current && !c.hearsActivity()) return;
      stale.current = false;
      redraw(0);
    };
    document.addEventListener("visibilitychange", visibility);
    return () => document.removeEventListener("visibilitychange", visibility);
  }, []);

  useEffect(() => {
    window.addEventListener("focus", c.focused);
    return () => window.removeEventListener("focus", c.focused);
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const target = e.target as HTMLElement | null;
      const inControl = () => !!(target && target.closest("button, select, input, textarea"));
      if (c.keyPressed({ key: e.key, ctrl: e.ctrlKey, meta: e.metaKey, alt: e.altKey, inControl })) e.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  return c;
}
