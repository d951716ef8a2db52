// The tracker's derived values, kept apart from the screen so their rules read on their own.

export interface Project {
  id?: number;
  remote_id: string;
  name: string;
  org_id?: string | null;
  org_name?: string | null;
}

export type TodayByProject = Record<string, number>;

/** Today's seconds on the selected project: the live total less the other projects' shares. */
export function projectTimeToday(total: number, byProject: TodayByProject, selectedId: string | null): number {
  if (selectedId === null) return 0;
  let others = 0;
  for (const [id, secs] of Object.entries(byProject)) {
    if (id !== selectedId && typeof secs === "number" && Number.isFinite(secs)) others += secs;
  }
  return Math.max(0, total - others);
}

export function isTrackedProjectGone(running: boolean, projectId: string | null | undefined, projects: Project[]): boolean {
  return running && !!projectId && !projects.some((p) => p.remote_id === projectId);
}

export function chooseProject(current: Project | null, lastProjectId: string | null, projects: Project[]): Project | null {
  if (current) {
    const still = projects.find((p) => p.remote_id === current.remote_id);
    if (still) return still;
  }
  if (lastProjectId) {
    const last = projects.find((p) => p.remote_id === lastProjectId);
    if (last) return last;
  }
  return projects[0] ?? null;
}

export function projectLabel(p: Project): string {
  return p.org_name ? `${p.org_name} — ${p.name}` : p.name;
}

export const IDLE_OVERLAY_WAIT_MS = 4000;

export function idleOverlayText(elapsedMs: number): string {
  return elapsedMs < IDLE_OVERLAY_WAIT_MS
    ? "You're idle — respond in the idle window"
    : "Waiting for the idle window — this window unlocks on its own shortly";
}

/** The drawn share of the break ring: the whole ring while the break length is unknown. */
export function breakFraction(remaining: number, length: number): number {
  if (length === 0) return 1;
  return Math.min(1, Math.max(0, remaining / length));
}
