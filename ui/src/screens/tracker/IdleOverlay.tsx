// What covers the tracker while the idle prompt waits for the member's answer.
import { idleOverlayText } from "../trackerLogic";

export function IdleOverlay({ elapsedMs, compact }: { elapsedMs: number; compact: boolean }) {
  return (
    <div class={`idle-overlay ${compact ? "idle-overlay--compact" : ""}`}>
      <div class="idle-pill">
        <span class="dot dot--amber" />
        {idleOverlayText(elapsedMs)}
      </div>
    </div>
  );
}
