// The tracker's projects: the load of everything the screen shows, the choice of the project, and
// the refreshes that the focus, a Retry and the core's project events start.
import { chooseProject, isTrackedProjectGone, type Project, type TodayByProject } from "../trackerLogic";
import { askRequireNotes, askSessionNotes, select, setRunning, stopTimer, storeLastProject } from "./session";
import { FOCUS_REFRESH_MS, ignore, isObject, LAST_PROJECT_KEY, type LoadToken, type LoadTrigger, type Tracker } from "./state";

export function load(s: Tracker, trigger: LoadTrigger): void {
  const { m, b, p } = s;
  const token: LoadToken = { dropped: false };
  // A newer load of the same kind makes the answers of the one before it stale.
  if (trigger === "projects-updated" || trigger === "focus") {
    const previous = b.latestLoad[trigger];
    if (previous) previous.dropped = true;
    b.latestLoad[trigger] = token;
  }
  b.loads.add(token);
  m.loadFailed = false;
  p.changed();
  Promise.allSettled([
    p.invoke("cmd_get_projects"),
    p.invoke("cmd_get_today_secs"),
    p.invoke("cmd_get_timer_state"),
    p.invoke("cmd_get_preference", { key: LAST_PROJECT_KEY }),
    p.invoke("cmd_get_today_secs_by_project"),
  ]).then(([projectsR, todayR, timerR, prefR, byProjectR]) => {
    b.loads.delete(token);
    if (token.dropped || b.gone) return;
    const failed = [projectsR, todayR, timerR, prefR].some((r) => r.status === "rejected");

    m.todayByProject =
      byProjectR.status === "fulfilled" && isObject(byProjectR.value) ? (byProjectR.value as TodayByProject) : {};
    if (projectsR.status === "fulfilled" && Array.isArray(projectsR.value)) m.projects = projectsR.value;
    const projects = m.projects;
    const timer = timerR.status === "fulfilled" && isObject(timerR.value) ? timerR.value : null;

    let gone = false;
    if (timer) {
      gone = isTrackedProjectGone(timer.is_running, timer.project_id, projects);
      if (gone) {
        stopTimer(s);
        m.projectGone = true;
      }
      if (!timer.is_running && !m.running && todayR.status === "fulfilled" && typeof todayR.value === "number") {
        m.todayTotal = todayR.value;
        b.baseTotal = todayR.value;
        b.baseMoment = p.now();
      }
      if (!b.tickArrived) {
        setRunning(s, timer.is_running === true);
        m.onBreak = timer.on_break === true;
      }
    }

    const lastId = prefR.status === "fulfilled" && typeof prefR.value === "string" ? prefR.value : null;
    let next: Project | null;
    if (projects.length === 0) next = null;
    else if (timer && timer.is_running && timer.project_id && !gone)
      next = projects.find((project) => project.remote_id === timer.project_id) ?? chooseProject(m.selected, lastId, projects);
    else next = chooseProject(m.selected, lastId, projects);

    m.loadFailed = failed;
    m.loaded = true;
    select(s, next);
    p.changed();
  });
}

export function pickProject(s: Tracker, id: string): void {
  select(s, s.m.projects.find((project) => project.remote_id === id) ?? null);
  storeLastProject(s, id);
  s.p.changed();
}

export function retry(s: Tracker): void {
  const { m, b, p } = s;
  m.loaded = false;
  p.changed();
  p.invoke("cmd_refresh_projects")
    .catch(ignore)
    .then(() => {
      if (!b.gone) load(s, "retry");
    });
}

/** The window got the focus: the notes again, everything else at most once a minute. */
export function focused(s: Tracker): void {
  const { b, p } = s;
  askSessionNotes(s);
  const now = p.now();
  if (b.lastFocusRefresh !== null && now - b.lastFocusRefresh < FOCUS_REFRESH_MS) return;
  b.lastFocusRefresh = now;
  load(s, "focus");
  p.invoke("cmd_refresh_projects").then(() => {
    if (!b.gone) load(s, "focus");
  }, ignore);
  p.invoke("cmd_refresh_settings").then(() => {
    if (!b.gone) askRequireNotes(s);
  }, ignore);
}

/** The core lost access to a project: a timer that tracks one no longer listed is stopped. */
export function accessRevoked(s: Tracker): void {
  const { m, b, p } = s;
  p.invoke("cmd_refresh_projects")
    .catch(ignore)
    .then(() => p.invoke("cmd_get_projects"))
    .then((projects) => {
      if (b.gone || !Array.isArray(projects)) return;
      m.projects = projects;
      if (isTrackedProjectGone(m.running, m.selected?.remote_id, projects)) {
        stopTimer(s);
        m.projectGone = true;
        select(s, chooseProject(m.selected, null, projects));
      }
      p.changed();
    }, ignore);
}
