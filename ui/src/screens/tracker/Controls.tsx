// The timer's buttons of the full layout, and the switch between the two layouts.
import type { RefObject } from "preact";
import { useEffect, useRef } from "preact/hooks";

import { Spinner } from "../../components/Spinner";
import { CompactIcon, CupIcon, ExpandIcon, NoteIcon } from "./icons";

const NOTES_REQUIRED_TIP = "A note is required";

export interface TimerActions {
  start: () => void;
  stopPressed: () => void;
  breakPressed: () => void;
}

interface ControlsProps extends TimerActions {
  running: boolean;
  onBreak: boolean;
  starting: boolean;
  canStart: boolean;
  /** A note is required and none was written since the work started. */
  notesDot: boolean;
  openNotes: () => void;
}

/** What the buttons show: each state has its own main control. */
export function controlsState(p: { running: boolean; onBreak: boolean; starting: boolean }): string {
  return p.onBreak ? "break" : p.running ? "running" : p.starting ? "starting" : "stopped";
}

/**
 * Keeps the keyboard on the timer's buttons when they change under it: the button that had the
 * focus goes away with the state it belonged to (Start gives way to Stop), and the focus would
 * fall to the page. The new state's main control (marked `data-main-control`) takes it. A focus
 * anywhere else stays where it is. The returned ref goes on the element that holds the buttons.
 */
export function useFocusFollows<T extends HTMLElement>(state: string): RefObject<T> {
  const box = useRef<T>(null);
  const drawn = useRef(state);
  const follow = useRef(false);
  // Read while drawing, before the button that has the focus leaves the page.
  if (state !== drawn.current) {
    drawn.current = state;
    const active = document.activeElement;
    if (active && active !== document.body) follow.current = !!box.current?.contains(active);
  }
  useEffect(() => {
    if (!follow.current) return;
    const main = box.current?.querySelector<HTMLButtonElement>("[data-main-control]");
    // Start is disabled while starting: the focus waits for the state after it.
    if (!main || main.disabled) return;
    main.focus();
    follow.current = false;
  }, [state]);
  return box;
}

export function TimerControls(props: ControlsProps) {
  const box = useFocusFollows<HTMLElement>(controlsState(props));
  return (
    <section class="controls" ref={box}>
      {props.onBreak ? (
        <button type="button" class="btn btn--dark" aria-label="Stop timer" data-main-control onClick={props.stopPressed}>
          Stop
        </button>
      ) : props.running ? (
        <>
          <button type="button" class="round round--break" aria-label="Take a break" data-tip="Take a break" onClick={props.breakPressed}>
            <CupIcon />
          </button>
          <button type="button" class="round round--stop" aria-label="Stop timer" data-tip="Stop timer" data-main-control onClick={props.stopPressed}>
            <svg viewBox="0 0 24 24" aria-hidden="true">
              <rect x="7" y="7" width="10" height="10" rx="2" />
            </svg>
          </button>
          <button type="button" class="round round--note" aria-label="Add work note" data-tip="Add work note" onClick={props.openNotes}>
            <NoteIcon />
            {props.notesDot && <span class="notes-dot" title={NOTES_REQUIRED_TIP} data-testid="notes-dot" />}
          </button>
        </>
      ) : (
        <button
          type="button"
          class={`round round--start ${props.starting ? "round--starting" : ""}`}
          aria-label="Start timer"
          data-tip="Start timer"
          data-main-control
          disabled={!props.canStart}
          onClick={props.start}
        >
          {props.starting ? (
            <>
              <Spinner class="spinner--light" />
              <span class="starting-text">Starting…</span>
            </>
          ) : (
            <svg viewBox="0 0 24 24" aria-hidden="true">
              <path d="M9 6.5v11l9-5.5z" />
            </svg>
          )}
        </button>
      )}
    </section>
  );
}

/** The switch to the other layout: expand at the compact strip's top right, compact in the footer. */
export function LayoutSwitch({ compact, onSwitch }: { compact: boolean; onSwitch: (compact: boolean) => void }) {
  return (
    <button
      type="button"
      class={compact ? "icon-button" : "compact-button"}
      aria-label={compact ? "Exit compact mode" : "Compact mode"}
      data-tip={compact ? "Expand" : "Compact mode"}
      data-tip-at={compact ? "below-end" : "above-end"}
      onClick={() => onSwitch(!compact)}
    >
      {compact ? <ExpandIcon /> : <CompactIcon />}
    </button>
  );
}
