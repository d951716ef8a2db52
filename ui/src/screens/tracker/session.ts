// The pieces every handler of the tracker shares: whether the timer runs and what follows from a
// change of it, the selected project and its organisation's settings.
import type { Project, TodayByProject } from "../trackerLogic";
import { ignore, isObject, LAST_PROJECT_KEY, type Tracker } from "./state";

export function setRunning(s: Tracker, running: boolean): void {
  const { m, p } = s;
  if (running === m.running) return;
  m.running = running;
  if (running) {
    m.workStartedAt = new Date(p.now()).toISOString();
    m.noteSinceStart = false;
    askSessionNotes(s);
  } else {
    refreshTodayByProject(s);
  }
}

function refreshTodayByProject({ m, b, p }: Tracker): void {
  p.invoke("cmd_get_today_secs_by_project").then((answer) => {
    if (b.gone || !isObject(answer)) return;
    m.todayByProject = answer as TodayByProject;
    p.changed();
  }, ignore);
}

/** Whether a note was written since the work started, for the dot of a required note. */
export function askSessionNotes({ m, b, p }: Tracker): void {
  const since = m.workStartedAt;
  if (since === null) {
    m.noteSinceStart = false;
    return;
  }
  p.invoke("cmd_list_session_notes", { since }).then((notes) => {
    if (b.gone || m.workStartedAt !== since) return;
    m.noteSinceStart = Array.isArray(notes) && notes.length > 0;
    p.changed();
  }, ignore);
}

export function askRequireNotes({ m, b, p }: Tracker): void {
  p.invoke("cmd_get_require_notes").then((v) => {
    if (b.gone) return;
    m.notesRequired = v === true;
    p.changed();
  }, ignore);
}

export function stopTimer({ p }: Tracker, onFailure: (e: unknown) => void = ignore): void {
  p.invoke("stop_worker_timer").catch(onFailure);
}

export function select(s: Tracker, project: Project | null): void {
  s.m.selected = project;
  applyOrgSettings(s);
}

export function storeLastProject({ p }: Tracker, id: string): void {
  p.invoke("cmd_set_preference", { key: LAST_PROJECT_KEY, value: id }).catch(ignore);
}

// The core puts the settings of the selected project's organisation in force; it hears of the
// first selection (even none) and of every change of organisation after it.
function applyOrgSettings({ m, b, p }: Tracker): void {
  if (!m.loaded && b.appliedOrg === undefined) return;
  const org = m.selected ? (m.selected.org_id ?? null) : null;
  if (b.appliedOrg !== undefined && b.appliedOrg === org) return;
  b.appliedOrg = org;
  p.invoke("cmd_apply_project_settings", { orgId: org }).catch(ignore);
}
