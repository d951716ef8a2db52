import type { JSX } from "preact";
import { useEffect, useReducer, useRef } from "preact/hooks";

import { errorReason, errorText, invoke } from "../bridge";
import { Spinner } from "../components/Spinner";
import { subscribeEvent } from "../events";
import { formatClock, formatCountdown, formatHoursMinutes, formatSyncTime } from "../format";
import { NoticeDialog } from "../notices/NoticeDialog";
import { useSaveNotices } from "../notices/SaveNotices";
import {
  lookupNotice,
  policyNotices,
  projectGoneNotice,
  SAVED_LOCALLY_LINE,
  serverRefusalNotices,
  signOutNotice,
} from "../notices/texts";
import type { TimerTick, User } from "../protocol";
import { useLiveClock } from "./liveClock";
import {
  breakFraction,
  chooseProject,
  idleOverlayText,
  isTrackedProjectGone,
  projectLabel,
  projectTimeToday,
  type Project,
  type TodayByProject,
} from "./trackerLogic";

const START_CHECK_MS = 5000;
const TRAY_INTERVAL_MS = 10000;
const FOCUS_REFRESH_MS = 60000;
const IDLE_TICK_MS = 1000;
const LAST_PROJECT_KEY = "last_project_id";

const NOTES_REQUIRED_TIP = "A note is required";
const PERIOD_LOCKED_TIP =
  "Some tracked time falls in a period your organization has closed. It stays saved and uploads once a manager unlocks the period.";

type LoadTrigger = "start" | "projects-updated" | "retry" | "reload-key" | "focus";

/** Everything the screen knows; handlers change it and then draw again. */
interface Model {
  projects: Project[];
  selected: Project | null;
  todayTotal: number;
  todayByProject: TodayByProject;
  running: boolean;
  onBreak: boolean;
  breakRemaining: number;
  breakLength: number;
  starting: boolean;
  loaded: boolean;
  loadFailed: boolean;
  projectGone: boolean;
  policyCode: string | null;
  refusalCode: string | null;
  online: boolean | null;
  lastSync: string | null;
  syncError: boolean;
  periodLocked: boolean;
  compact: boolean;
  activityPercent: number | null;
  idleActive: boolean;
  idleElapsed: number;
  accountMenuOpen: boolean;
  signOutConfirm: boolean;
  launchAtLogin: boolean;
  notesRequired: boolean;
  workStartedAt: string | null;
  noteSinceStart: boolean;
}

/** Bookkeeping of the clock and the timers; never drawn. */
interface Books {
  baseTotal: number;
  baseMoment: number;
  tickArrived: boolean;
  trayRunning: boolean | null;
  trayMoment: number;
  startCheck: ReturnType<typeof setTimeout> | null;
  lastFocusRefresh: number | null;
  latestLoad: Partial<Record<LoadTrigger, { dropped: boolean }>>;
  loads: Set<{ dropped: boolean }>;
  appliedOrg: string | null | undefined;
  idleSince: number;
  /** Stop or Break froze the clock; the live clock waits for the next tick. */
  frozen: boolean;
  gone: boolean;
}

function initialModel(): Model {
  return {
    projects: [],
    selected: null,
    todayTotal: 0,
    todayByProject: {},
    running: false,
    onBreak: false,
    breakRemaining: 0,
    breakLength: 0,
    starting: false,
    loaded: false,
    loadFailed: false,
    projectGone: false,
    policyCode: null,
    refusalCode: null,
    online: null,
    lastSync: null,
    syncError: false,
    periodLocked: false,
    compact: false,
    activityPercent: null,
    idleActive: false,
    idleElapsed: 0,
    accountMenuOpen: false,
    signOutConfirm: false,
    launchAtLogin: false,
    notesRequired: false,
    workStartedAt: null,
    noteSinceStart: false,
  };
}

function isObject(v: unknown): v is Record<string, unknown> {
  return v !== null && typeof v === "object" && !Array.isArray(v);
}

function ignore(): void {}

interface Props {
  user: User;
  onLogout: () => void;
  showUpdateBanner: boolean;
}

export function TrackerScreen({ user, onLogout, showUpdateBanner }: Props) {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const modelRef = useRef<Model | null>(null);
  modelRef.current ??= initialModel();
  const m = modelRef.current;
  const booksRef = useRef<Books | null>(null);
  booksRef.current ??= {
    baseTotal: 0,
    baseMoment: Date.now(),
    tickArrived: false,
    trayRunning: null,
    trayMoment: 0,
    startCheck: null,
    lastFocusRefresh: null,
    latestLoad: {},
    loads: new Set(),
    appliedOrg: undefined,
    idleSince: 0,
    frozen: false,
    gone: false,
  };
  const b = booksRef.current;
  const onLogoutRef = useRef(onLogout);
  onLogoutRef.current = onLogout;
  const saves = useSaveNotices();

  // --- the pieces every handler shares ----------------------------------------------------------

  function setRunning(running: boolean): void {
    if (running === m.running) return;
    m.running = running;
    if (running) {
      m.workStartedAt = new Date().toISOString();
      m.noteSinceStart = false;
      askSessionNotes();
    } else {
      refreshTodayByProject();
    }
  }

  function refreshTodayByProject(): void {
    invoke("cmd_get_today_secs_by_project").then((answer) => {
      if (b.gone || !isObject(answer)) return;
      m.todayByProject = answer as TodayByProject;
      redraw(0);
    }, ignore);
  }

  function askSessionNotes(): void {
    const since = m.workStartedAt;
    if (since === null) {
      m.noteSinceStart = false;
      return;
    }
    invoke("cmd_list_session_notes", { since }).then((notes) => {
      if (b.gone || m.workStartedAt !== since) return;
      m.noteSinceStart = Array.isArray(notes) && notes.length > 0;
      redraw(0);
    }, ignore);
  }

  function askRequireNotes(): void {
    invoke("cmd_get_require_notes").then((v) => {
      if (b.gone) return;
      m.notesRequired = v === true;
      redraw(0);
    }, ignore);
  }

  function select(p: Project | null): void {
    m.selected = p;
    applyOrgSettings();
  }

  function storeLastProject(id: string): void {
    invoke("cmd_set_preference", { key: LAST_PROJECT_KEY, value: id }).catch(ignore);
  }

  // The core puts the settings of the selected project's organisation in force; it hears of the
  // first selection (even none) and of every change of organisation after it.
  function applyOrgSettings(): void {
    if (!m.loaded && b.appliedOrg === undefined) return;
    const org = m.selected ? (m.selected.org_id ?? null) : null;
    if (b.appliedOrg !== undefined && b.appliedOrg === org) return;
    b.appliedOrg = org;
    invoke("cmd_apply_project_settings", { orgId: org }).catch(ignore);
  }

  function stopTimer(onFailure: (e: unknown) => void = ignore): void {
    invoke("stop_worker_timer").catch(onFailure);
  }

  function cancelStartCheck(): void {
    if (b.startCheck !== null) clearTimeout(b.startCheck);
    b.startCheck = null;
  }

  function elapsedSinceBase(): number {
    return Math.max(0, Math.floor((Date.now() - b.baseMoment) / 1000));
  }

  // --- load -------------------------------------------------------------------------------------

  function load(trigger: LoadTrigger): void {
    const token = { dropped: false };
    if (trigger === "projects-updated" || trigger === "focus") {
      const previous = b.latestLoad[trigger];
      if (previous) previous.dropped = true;
      b.latestLoad[trigger] = token;
    }
    b.loads.add(token);
    m.loadFailed = false;
    redraw(0);
    Promise.allSettled([
      invoke("cmd_get_projects"),
      invoke("cmd_get_today_secs"),
      invoke("cmd_get_timer_state"),
      invoke("cmd_get_preference", { key: LAST_PROJECT_KEY }),
      invoke("cmd_get_today_secs_by_project"),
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
          stopTimer();
          m.projectGone = true;
        }
        if (!timer.is_running && !m.running && todayR.status === "fulfilled" && typeof todayR.value === "number") {
          m.todayTotal = todayR.value;
          b.baseTotal = todayR.value;
          b.baseMoment = Date.now();
        }
        if (!b.tickArrived) {
          setRunning(timer.is_running === true);
          m.onBreak = timer.on_break === true;
        }
      }

      const lastId = prefR.status === "fulfilled" && typeof prefR.value === "string" ? prefR.value : null;
      let next: Project | null;
      if (projects.length === 0) next = null;
      else if (timer && timer.is_running && timer.project_id && !gone)
        next = projects.find((p) => p.remote_id === timer.project_id) ?? chooseProject(m.selected, lastId, projects);
      else next = chooseProject(m.selected, lastId, projects);

      m.loadFailed = failed;
      m.loaded = true;
      select(next);
      redraw(0);
    });
  }

  // --- ticks and the live clock -----------------------------------------------------------------

  function onTick(t: TimerTick): void {
    b.tickArrived = true;
    b.frozen = false;
    b.baseTotal = t.total_secs;
    b.baseMoment = Date.now();
    if (!t.is_running || t.total_secs < m.todayTotal) m.todayTotal = t.total_secs;
    setRunning(t.is_running === true);
    m.onBreak = t.on_break === true;
    m.breakRemaining = t.break_secs;
    m.breakLength = m.onBreak ? Math.max(m.breakLength, t.break_secs) : 0;
    m.starting = false;
    cancelStartCheck();
    if (t.project_id && (!m.selected || m.selected.remote_id !== t.project_id)) {
      const ticked = m.projects.find((p) => p.remote_id === t.project_id);
      if (ticked) {
        select(ticked);
        storeLastProject(ticked.remote_id);
      }
    }
    const now = Date.now();
    if (b.trayRunning !== t.is_running || now - b.trayMoment >= TRAY_INTERVAL_MS) {
      b.trayRunning = t.is_running;
      b.trayMoment = now;
      invoke("cmd_update_tray_status", { isRunning: t.is_running, timeStr: formatClock(t.total_secs) }).catch(ignore);
    }
    liveClock.rearm();
    redraw(0);
  }

  const liveClock = useLiveClock(
    m.running && !m.onBreak,
    () => (b.frozen || !m.running || m.onBreak ? null : { total: b.baseTotal, moment: b.baseMoment }),
    (secs) => {
      if (secs === m.todayTotal) return;
      m.todayTotal = secs;
      redraw(0);
    },
  );

  // --- the member's actions ---------------------------------------------------------------------

  function start(): void {
    const selected = m.selected;
    if (!selected || m.starting) return;
    if (!m.projects.some((p) => p.remote_id === selected.remote_id)) {
      select(chooseProject(selected, null, m.projects));
      redraw(0);
      return;
    }
    m.starting = true;
    redraw(0);
    invoke("start_worker_timer", { projectId: selected.remote_id }).then(
      () => {
        if (b.gone) return;
        cancelStartCheck();
        b.startCheck = setTimeout(() => {
          b.startCheck = null;
          invoke("cmd_get_timer_state")
            .then((state) => {
              if (b.gone || !isObject(state) || !state.is_running) return;
              setRunning(true);
              m.onBreak = state.on_break === true;
            }, ignore)
            .finally(() => {
              if (b.gone) return;
              m.starting = false;
              redraw(0);
            });
        }, START_CHECK_MS);
      },
      (e) => {
        if (b.gone) return;
        const reason = errorReason(e);
        if (lookupNotice(policyNotices, reason)) m.policyCode = reason!;
        else {
          console.error("start_worker_timer failed:", e);
          saves.startFailed(errorText(e));
        }
        m.starting = false;
        redraw(0);
      },
    );
  }

  function freezeClock(): void {
    b.frozen = true;
    m.todayTotal = b.baseTotal + elapsedSinceBase();
    redraw(0);
  }

  function stopPressed(): void {
    freezeClock();
    stopTimer((e) => console.error("stop_worker_timer failed:", e));
  }

  function breakPressed(): void {
    freezeClock();
    invoke("break_worker_timer").catch((e) => console.error("break_worker_timer failed:", e));
  }

  function pickProject(id: string): void {
    const picked = m.projects.find((p) => p.remote_id === id) ?? null;
    select(picked);
    storeLastProject(id);
    redraw(0);
  }

  function retry(): void {
    m.loaded = false;
    redraw(0);
    invoke("cmd_refresh_projects")
      .catch(ignore)
      .then(() => {
        if (!b.gone) load("retry");
      });
  }

  function openNotes(): void {
    if (!m.selected) return;
    invoke("cmd_open_notes_window", { projectId: m.selected.remote_id }).catch((e) =>
      console.error("[notes] open window failed", e),
    );
  }

  function setCompact(compact: boolean): void {
    m.compact = compact;
    redraw(0);
    invoke("cmd_set_compact_mode", { compact }).catch(() => {
      if (b.gone) return;
      m.compact = !compact;
      redraw(0);
    });
  }

  function toggleLaunchAtLogin(): void {
    const enable = !m.launchAtLogin;
    invoke(enable ? "cmd_autostart_enable" : "cmd_autostart_disable").then(
      () => {
        if (b.gone) return;
        m.launchAtLogin = enable;
        redraw(0);
      },
      (e) => console.error(`${enable ? "cmd_autostart_enable" : "cmd_autostart_disable"} failed:`, e),
    );
  }

  function signOut(): void {
    invoke("cmd_logout").then(
      () => {
        if (!b.gone) onLogoutRef.current();
      },
      (e) => console.error("cmd_logout failed:", e),
    );
  }

  function closeAllNotices(): void {
    m.policyCode = null;
    m.refusalCode = null;
    m.projectGone = false;
    m.signOutConfirm = false;
    saves.close();
    redraw(0);
  }

  const anyNoticeOpen = () =>
    m.policyCode !== null || m.refusalCode !== null || m.projectGone || m.signOutConfirm || saves.isOpen();

  // --- start and leave --------------------------------------------------------------------------

  useEffect(() => {
    load("start");
    invoke("cmd_get_client_prefs").then((prefs) => {
      if (b.gone || !isObject(prefs)) return;
      m.compact = prefs.compact_mode === true;
      redraw(0);
    }, ignore);
    invoke("cmd_autostart_is_enabled").then((v) => {
      if (b.gone) return;
      m.launchAtLogin = v === true;
      redraw(0);
    }, ignore);
    askRequireNotes();
    return () => {
      b.gone = true;
      cancelStartCheck();
      for (const token of b.loads) token.dropped = true;
      b.loads.clear();
    };
  }, []);

  // --- events -----------------------------------------------------------------------------------

  subscribeEvent("timer-tick", (t) => isObject(t) && onTick(t));
  // The activity figure is drawn only in the compact layout while the clock runs, and only then
  // heard: each one the core sends is a delivery to the page.
  const showsActivity = m.compact && m.running && !m.onBreak;
  if (!showsActivity) m.activityPercent = null;
  subscribeEvent(
    "activity-tick",
    (p) => {
      if (isObject(p) && typeof p.percent === "number") {
        m.activityPercent = p.percent;
        redraw(0);
      }
    },
    undefined,
    showsActivity,
  );
  subscribeEvent("idle-active", (active) => {
    const now = active === true;
    if (now && !m.idleActive) b.idleSince = Date.now();
    if (!now) m.idleElapsed = 0;
    m.idleActive = now;
    redraw(0);
  });
  subscribeEvent("compact-mode-changed", (compact) => {
    m.compact = compact === true;
    redraw(0);
  });
  subscribeEvent("sync-completed", (at) => {
    m.lastSync = typeof at === "string" ? at : null;
    m.syncError = false;
    redraw(0);
  });
  subscribeEvent("sync-failed", (count) => {
    if (typeof count === "number" && count >= 3) {
      m.syncError = true;
      redraw(0);
    }
  });
  subscribeEvent("sync-recovered", () => {
    m.syncError = false;
    m.periodLocked = false;
    redraw(0);
  });
  subscribeEvent(
    "connectivity-changed",
    (online) => {
      if (typeof online !== "boolean") return;
      m.online = online;
      redraw(0);
    },
    () => {
      invoke("cmd_get_online_status").then((online) => {
        if (b.gone || typeof online !== "boolean" || m.online !== null) return;
        m.online = online;
        redraw(0);
      }, ignore);
    },
  );
  subscribeEvent("period-locked", () => {
    m.periodLocked = true;
    redraw(0);
  });
  subscribeEvent("projects-updated", () => load("projects-updated"));
  subscribeEvent("project-access-revoked", () => {
    invoke("cmd_refresh_projects")
      .catch(ignore)
      .then(() => invoke("cmd_get_projects"))
      .then((projects) => {
        if (b.gone || !Array.isArray(projects)) return;
        m.projects = projects;
        if (isTrackedProjectGone(m.running, m.selected?.remote_id, projects)) {
          stopTimer();
          m.projectGone = true;
          select(chooseProject(m.selected, null, projects));
        }
        redraw(0);
      }, ignore);
  });
  subscribeEvent("tracking-policy-refused", (p) => {
    const reason = isObject(p) ? p.reason : undefined;
    if (lookupNotice(serverRefusalNotices, reason)) m.refusalCode = reason as string;
    else console.warn("unknown tracking-policy-refused reason", reason);
    if (m.running) stopTimer();
    redraw(0);
  });
  subscribeEvent("tracking-stopped-by-policy", (code) => {
    if (lookupNotice(policyNotices, code)) m.policyCode = code as string;
    else console.warn("unknown tracking-stopped-by-policy reason", code);
    redraw(0);
  });

  // --- idle overlay timer -----------------------------------------------------------------------

  useEffect(() => {
    if (!m.idleActive) return;
    const timer = setInterval(() => {
      m.idleElapsed = Date.now() - b.idleSince;
      redraw(0);
    }, IDLE_TICK_MS);
    return () => clearInterval(timer);
  }, [m.idleActive]);

  // --- focus ------------------------------------------------------------------------------------

  useEffect(() => {
    const onFocus = () => {
      askSessionNotes();
      const now = Date.now();
      if (b.lastFocusRefresh !== null && now - b.lastFocusRefresh < FOCUS_REFRESH_MS) return;
      b.lastFocusRefresh = now;
      load("focus");
      invoke("cmd_refresh_projects").then(() => {
        if (!b.gone) load("focus");
      }, ignore);
      invoke("cmd_refresh_settings").then(() => {
        if (!b.gone) askRequireNotes();
      }, ignore);
    };
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, []);

  // --- keyboard ---------------------------------------------------------------------------------

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        // The notices are not drawn in the compact layout, so they cannot be dismissed there.
        if (anyNoticeOpen() && !m.compact) closeAllNotices();
        else if (m.accountMenuOpen) {
          m.accountMenuOpen = false;
          redraw(0);
        }
        return;
      }
      const mod = e.ctrlKey || e.metaKey;
      if (mod && (e.key === "r" || e.key === "R")) {
        if (!m.loadFailed) return;
        e.preventDefault();
        m.loaded = false;
        load("reload-key");
        return;
      }
      const space = e.key === " " && !mod && !e.altKey;
      const ctrlEnter = e.key === "Enter" && mod;
      if (!space && !ctrlEnter) return;
      const target = e.target as HTMLElement | null;
      if (target && target.closest("button, select, input, textarea")) return;
      e.preventDefault();
      if (m.running) stopTimer((err) => console.error("stop_worker_timer failed:", err));
      else start();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  // A press outside the account menu closes it.
  const menuRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!m.accountMenuOpen) return;
    const onDown = (e: MouseEvent) => {
      if (menuRef.current && !menuRef.current.contains(e.target as Node)) {
        m.accountMenuOpen = false;
        redraw(0);
      }
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [m.accountMenuOpen]);

  // --- drawing ----------------------------------------------------------------------------------

  if (!m.loaded) {
    return (
      <div class="dark-loading" data-testid="tracker-loading">
        <Spinner />
      </div>
    );
  }

  const selectedId = m.selected ? m.selected.remote_id : null;
  const projectSecs = projectTimeToday(m.todayTotal, m.todayByProject, selectedId);
  const notesDot = m.notesRequired && !m.noteSinceStart;
  const canStart = m.selected !== null && !m.starting;

  const idleOverlay = m.idleActive ? (
    <div class={`idle-overlay ${m.compact ? "idle-overlay--compact" : ""}`}>
      <div class="idle-pill">
        <span class="dot dot--amber" />
        {idleOverlayText(m.idleElapsed)}
      </div>
    </div>
  ) : null;

  if (m.compact) {
    return (
      <div class={`tracker-compact ${m.onBreak ? "tracker-compact--break" : ""}`} data-layout="compact">
        <div class="compact-row">
          {m.onBreak ? (
            <span class="compact-break-label">
              <CupIcon /> On break
            </span>
          ) : (
            <span class="compact-project">{m.selected ? m.selected.name : "No project"}</span>
          )}
          <span class="compact-right">
            {m.onBreak && <span class="compact-today">Today {formatHoursMinutes(m.todayTotal)}</span>}
            {m.running && !m.onBreak && m.activityPercent !== null && (
              <span class="compact-activity" title="Activity">
                {m.activityPercent}%
              </span>
            )}
            <LayoutSwitch compact onSwitch={setCompact} />
          </span>
        </div>
        <div class="compact-row">
          {m.onBreak ? (
            <span class="compact-clock compact-clock--break">
              <Clock text={formatCountdown(m.breakRemaining)} />
              <small>remaining</small>
            </span>
          ) : (
            <span class="compact-clock">
              <Clock text={formatClock(projectSecs)} />
            </span>
          )}
          <span class="compact-controls">
            {m.onBreak ? (
              <button type="button" class="btn btn--dark" onClick={stopPressed}>
                Stop
              </button>
            ) : m.running ? (
              <>
                <button
                  type="button"
                  class="round round--break round--compact"
                  aria-label="Take a break"
                  data-tip="Take a break"
                  data-tip-at="above"
                  onClick={breakPressed}
                >
                  <CupIcon />
                </button>
                <button type="button" class="btn btn--stop" onClick={stopPressed}>
                  Stop
                </button>
              </>
            ) : (
              <button type="button" class="btn btn--start" disabled={!canStart} onClick={start}>
                {m.starting ? <Spinner class="spinner--light" /> : "Start"}
              </button>
            )}
          </span>
        </div>
        {idleOverlay}
      </div>
    );
  }

  const initial = (user.name?.charAt(0) ?? "").toUpperCase();
  const policy = lookupNotice(policyNotices, m.policyCode);
  const refusal = lookupNotice(serverRefusalNotices, m.refusalCode);

  return (
    <div class={`tracker ${showUpdateBanner ? "tracker--banner" : ""}`} data-layout="full">
      <header class="tracker-header">
        <div class="brand">
          <img src="/playstore.png" alt="" width={28} height={28} />
          <span class="wordmark">Tembrel</span>
        </div>
        <div class="account" ref={menuRef}>
          <button
            type="button"
            class="account-button"
            aria-label="Account menu"
            aria-expanded={m.accountMenuOpen}
            onClick={() => {
              m.accountMenuOpen = !m.accountMenuOpen;
              redraw(0);
            }}
          >
            {user.avatar ? (
              <img class="avatar" src={user.avatar} alt="" width={32} height={32} />
            ) : (
              <span class="avatar avatar--letter">{initial}</span>
            )}
            <span class="account-name">{user.name}</span>
            <svg class={`chevron ${m.accountMenuOpen ? "chevron--open" : ""}`} viewBox="0 0 12 12" aria-hidden="true">
              <path d="M3 4.5l3 3 3-3" />
            </svg>
          </button>
          {m.accountMenuOpen && (
            <div class="account-menu" role="menu">
              <button type="button" role="menuitemcheckbox" aria-checked={m.launchAtLogin} class="menu-item" onClick={toggleLaunchAtLogin}>
                <span class={`tickbox ${m.launchAtLogin ? "tickbox--on" : ""}`} aria-hidden="true" />
                Launch at login
              </button>
              <div class="menu-separator" role="separator" />
              <button
                type="button"
                role="menuitem"
                class="menu-item"
                onClick={() => {
                  m.accountMenuOpen = false;
                  m.signOutConfirm = true;
                  redraw(0);
                }}
              >
                Sign out
              </button>
            </div>
          )}
        </div>
      </header>

      <section class="project-area">
        <div class="caption">Current project</div>
        {m.loadFailed ? (
          <div class="project-message">
            <span class="failure">Couldn't load projects — check your connection</span>{" "}
            <button type="button" class="link" onClick={retry}>
              Retry
            </button>
          </div>
        ) : m.projects.length === 0 ? (
          <div class="project-message">
            <div>No projects assigned.</div>
            <div class="muted">Contact your manager to get access.</div>
            <button type="button" class="link" onClick={retry}>
              Retry
            </button>
          </div>
        ) : (
          <div class="project-select">
            <FolderIcon />
            <select
              aria-label="Project"
              value={selectedId ?? ""}
              disabled={m.running || m.onBreak}
              onChange={(e) => pickProject((e.currentTarget as HTMLSelectElement).value)}
            >
              {m.projects.map((p) => (
                <option key={p.remote_id} value={p.remote_id}>
                  {projectLabel(p)}
                </option>
              ))}
            </select>
            <svg class="project-select__arrow" viewBox="0 0 12 12" aria-hidden="true">
              <path d="M3 4.5l3 3 3-3" />
            </svg>
          </div>
        )}
      </section>

      <section class={`clock-area ${m.onBreak ? "clock-area--break" : ""}`}>
        {m.onBreak ? (
          <BreakRing remaining={m.breakRemaining} length={m.breakLength} />
        ) : (
          <div class="clock-face">
            <div class="glow" aria-hidden="true" />
            <div class="clock" data-testid="clock">
              <Clock text={formatClock(projectSecs)} />
            </div>
          </div>
        )}
        <div class="today" data-testid="today">
          Today {formatHoursMinutes(m.todayTotal)}
        </div>
      </section>

      <section class="controls">
        {m.onBreak ? (
          <button type="button" class="btn btn--dark" aria-label="Stop timer" onClick={stopPressed}>
            Stop
          </button>
        ) : m.running ? (
          <>
            <button type="button" class="round round--break" aria-label="Take a break" data-tip="Take a break" onClick={breakPressed}>
              <CupIcon />
            </button>
            <button type="button" class="round round--stop" aria-label="Stop timer" data-tip="Stop timer" onClick={stopPressed}>
              <svg viewBox="0 0 24 24" aria-hidden="true">
                <rect x="7" y="7" width="10" height="10" rx="2" />
              </svg>
            </button>
            <button type="button" class="round round--note" aria-label="Add work note" data-tip="Add work note" onClick={openNotes}>
              <NoteIcon />
              {notesDot && <span class="notes-dot" title={NOTES_REQUIRED_TIP} data-testid="notes-dot" />}
            </button>
          </>
        ) : (
          <button
            type="button"
            class={`round round--start ${m.starting ? "round--starting" : ""}`}
            aria-label="Start timer"
            data-tip="Start timer"
            disabled={!canStart}
            onClick={start}
          >
            {m.starting ? (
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

      <footer class="tracker-footer">
        <SyncStatus online={m.online} syncError={m.syncError} periodLocked={m.periodLocked} lastSync={m.lastSync} />
        <LayoutSwitch compact={false} onSwitch={setCompact} />
      </footer>

      {idleOverlay}

      {saves.element}
      {policy && (
        <NoticeDialog
          severity={policy.severity}
          title={policy.title}
          onDismiss={() => ((m.policyCode = null), redraw(0))}
          actions={[{ label: "Got it", onClick: () => ((m.policyCode = null), redraw(0)) }]}
        >
          <p>{policy.body}</p>
        </NoticeDialog>
      )}
      {refusal && (
        <NoticeDialog
          severity="kept"
          title={refusal.title}
          onDismiss={() => ((m.refusalCode = null), redraw(0))}
          actions={[{ label: "Got it", onClick: () => ((m.refusalCode = null), redraw(0)) }]}
        >
          <p>{refusal.body}</p>
          <p class="saved-line">
            <svg viewBox="0 0 16 16" aria-hidden="true">
              <path d="M3.5 8.5l3 3 6-7" />
            </svg>
            {SAVED_LOCALLY_LINE}
          </p>
        </NoticeDialog>
      )}
      {m.projectGone && (
        <NoticeDialog
          severity="error"
          title={projectGoneNotice.title}
          onDismiss={() => ((m.projectGone = false), redraw(0))}
          actions={[{ label: "Got it", onClick: () => ((m.projectGone = false), redraw(0)) }]}
        >
          <p>{m.projects.length === 0 ? projectGoneNotice.bodyNoProjects : projectGoneNotice.bodyOthersLeft}</p>
        </NoticeDialog>
      )}
      {m.signOutConfirm && (
        <NoticeDialog
          severity={signOutNotice.severity}
          title={signOutNotice.title}
          onDismiss={() => ((m.signOutConfirm = false), redraw(0))}
          actions={[
            { label: "Sign out", tone: "destructive", onClick: signOut },
            { label: "Cancel", tone: "quiet", onClick: () => ((m.signOutConfirm = false), redraw(0)) },
          ]}
        >
          <p>{signOutNotice.body}</p>
        </NoticeDialog>
      )}
    </div>
  );
}

function SyncStatus(props: { online: boolean | null; syncError: boolean; periodLocked: boolean; lastSync: string | null }) {
  let content;
  if (props.online === null) {
    content = (
      <>
        <span class="spinner spinner--small" aria-hidden="true" />
        Connecting…
      </>
    );
  } else if (props.online && props.syncError) {
    content = (
      <>
        <span class="dot dot--yellow" />
        Sync error — retrying
      </>
    );
  } else if (props.online && props.periodLocked) {
    content = (
      <span title={PERIOD_LOCKED_TIP}>
        <span class="dot dot--yellow" />
        Period closed — time waiting to upload
      </span>
    );
  } else if (props.online) {
    content = (
      <>
        <svg class="tick" viewBox="0 0 16 16" aria-hidden="true">
          <path d="M3.5 8.5l3 3 6-7" />
        </svg>
        {props.lastSync === null ? "Up to date" : `Last sync: ${formatSyncTime(props.lastSync)}`}
      </>
    );
  } else {
    content = (
      <span class="failure">
        <span class="dot dot--red" />
        Offline
      </span>
    );
  }
  return (
    <div class="sync-status" data-testid="sync-status">
      {content}
    </div>
  );
}

/** The switch to the other layout: expand at the compact strip's top right, compact in the footer. */
function LayoutSwitch({ compact, onSwitch }: { compact: boolean; onSwitch: (compact: boolean) => void }) {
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

/** Clock figures with their colons drawn in the accent colour. */
function Clock({ text }: { text: string }) {
  const pieces: (string | JSX.Element)[] = [];
  text.split(":").forEach((p, i) => {
    if (i > 0) pieces.push(<span class="colon">:</span>);
    pieces.push(p);
  });
  return (
    <span class="figures" aria-label={text}>
      {pieces}
    </span>
  );
}

const RING_RADIUS = 88;
const RING_LENGTH = 2 * Math.PI * RING_RADIUS;

function BreakRing({ remaining, length }: { remaining: number; length: number }) {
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

function CupIcon() {
  return (
    <svg class="icon" viewBox="0 0 24 24" aria-hidden="true">
      <path d="M4 9h12v5a5 5 0 0 1-5 5H9a5 5 0 0 1-5-5zM16 10h1.5a2.5 2.5 0 0 1 0 5H16M8 3v3M12 3v3" />
    </svg>
  );
}

function FolderIcon() {
  return (
    <svg class="icon folder" viewBox="0 0 24 24" aria-hidden="true">
      <path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z" />
    </svg>
  );
}

function NoteIcon() {
  return (
    <svg class="icon" viewBox="0 0 24 24" aria-hidden="true">
      <path d="M6 3h9l4 4v14H6zM9 11h7M9 15h7M9 7h3" />
    </svg>
  );
}

function CompactIcon() {
  return (
    <svg class="icon" viewBox="0 0 24 24" aria-hidden="true">
      <path d="M9 4v5H4M15 4v5h5M9 20v-5H4M15 20v-5h5" />
    </svg>
  );
}

function ExpandIcon() {
  return (
    <svg class="icon" viewBox="0 0 24 24" aria-hidden="true">
      <path d="M4 9V4h5M20 9V4h-5M4 15v5h5M20 15v5h-5" />
    </svg>
  );
}
