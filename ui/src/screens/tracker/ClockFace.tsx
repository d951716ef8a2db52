// The figures of the tracker's clocks and the ring that counts a break down.
import type { JSX } from "preact";

import { formatCountdown } from "../../format";
import { breakFraction } from "../trackerLogic";
import { CupIcon } from "./icons";

/**
 * Clock figures with their colons drawn in the accent colour. Each group of figures is an element
 * keyed by its text, so a second that passes puts a new element in place of the old one instead
 * of changing the old one's text: the web engine answers text changed in place with some twenty
 * display frames after it, which a clock pays every second it is shown.
 */
export function Clock({ text }: { text: string }) {
  const pieces: JSX.Element[] = [];
  text.split(":").forEach((p, i) => {
    if (i > 0)
      pieces.push(
        <span key={`:${i}`} class="colon">
          :
        </span>,
      );
    pieces.push(<span key={`${i}:${p}`}>{p}</span>);
  });
  return (
    <span class="figures" aria-label={text}>
      {pieces}
    </span>
  );
}

const RING_RADIUS = 88;
const RING_LENGTH = 2 * Math.PI * RING_RADIUS;

export function BreakRing({ remaining, length }: { remaining: number; length: number }) {
  const fraction = breakFraction(remaining, length);
  return (
    <div class="break-ring">
      <svg viewBox="0 0 200 200" aria-hidden="true">
        <circle class="break-ring__track" cx="100" cy="100" r={RING_RADIUS} />
        <circle
          class="break-ring__progress"
          cx="100"
          cy="100"
          r={RING_RADIUS}
          stroke-dasharray={RING_LENGTH}
          stroke-dashoffset={RING_LENGTH * (1 - fraction)}
          data-fraction={fraction}
        />
      </svg>
      <div class="break-ring__inside">
        <span class="break-label">
          <CupIcon /> On break
        </span>
        <span class="break-countdown" data-testid="break-countdown">
          <Clock text={formatCountdown(remaining)} />
        </span>
        <span class="break-remaining">remaining</span>
      </div>
    </div>
  );
}
