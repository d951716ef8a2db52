// The timer's buttons of the full layout, and the switch between the two layouts.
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

export function TimerControls(props: ControlsProps) {
  return (
    <section class="controls">
      {props.onBreak ? (
        <button type="button" class="btn btn--dark" aria-label="Stop timer" onClick={props.stopPressed}>
          Stop
        </button>
      ) : props.running ? (
        <>
          <button type="button" class="round round--break" aria-label="Take a break" data-tip="Take a break" onClick={props.breakPressed}>
            <CupIcon />
          </button>
          <button type="button" class="round round--stop" aria-label="Stop timer" data-tip="Stop timer" onClick={props.stopPressed}>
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
