// The compact strip: the project or the break, the clock and the timer's buttons in two rows.
import type { ComponentChildren } from "preact";

import { Spinner } from "../../components/Spinner";
import { formatClock, formatCountdown, formatHoursMinutes } from "../../format";
import type { Project } from "../trackerLogic";
import { Clock } from "./ClockFace";
import { controlsState, LayoutSwitch, useFocusFollows, type TimerActions } from "./Controls";
import { CupIcon } from "./icons";

interface Props extends TimerActions {
  selected: Project | null;
  running: boolean;
  onBreak: boolean;
  starting: boolean;
  canStart: boolean;
  /** The selected project's seconds today. */
  projectSecs: number;
  todayTotal: number;
  breakRemaining: number;
  activityPercent: number | null;
  setCompact: (compact: boolean) => void;
  /** The idle overlay, when the idle prompt is open. */
  children?: ComponentChildren;
}

export function CompactTracker(props: Props) {
  const { onBreak, running } = props;
  const controls = useFocusFollows<HTMLSpanElement>(controlsState(props));
  return (
    <div class={`tracker-compact ${onBreak ? "tracker-compact--break" : ""}`} data-layout="compact">
      <div class="compact-row">
        {onBreak ? (
          <span class="compact-break-label">
            <CupIcon /> On break
          </span>
        ) : (
          <span class="compact-project">{props.selected ? props.selected.name : "No project"}</span>
        )}
        <span class="compact-right">
          {onBreak && <span class="compact-today">Today {formatHoursMinutes(props.todayTotal)}</span>}
          {running && !onBreak && props.activityPercent !== null && (
            <span class="compact-activity" title="Activity">
              {props.activityPercent}%
            </span>
          )}
          <LayoutSwitch compact onSwitch={props.setCompact} />
        </span>
      </div>
      <div class="compact-row">
        {onBreak ? (
          <span class="compact-clock compact-clock--break">
            <Clock text={formatCountdown(props.breakRemaining)} />
            <small>remaining</small>
          </span>
        ) : (
          <span class="compact-clock">
            <Clock text={formatClock(props.projectSecs)} />
          </span>
        )}
        <span class="compact-controls" ref={controls}>
          {onBreak ? (
            <button type="button" class="btn btn--dark" data-main-control onClick={props.stopPressed}>
              Stop
            </button>
          ) : running ? (
            <>
              <button
                type="button"
                class="round round--break round--compact"
                aria-label="Take a break"
                data-tip="Take a break"
                data-tip-at="above"
                onClick={props.breakPressed}
              >
                <CupIcon />
              </button>
              <button type="button" class="btn btn--stop" data-main-control onClick={props.stopPressed}>
                Stop
              </button>
            </>
          ) : (
            <button type="button" class="btn btn--start" data-main-control disabled={!props.canStart} onClick={props.start}>
              {props.starting ? <Spinner class="spinner--light" /> : "Start"}
            </button>
          )}
        </span>
      </div>
      {props.children}
    </div>
  );
}
