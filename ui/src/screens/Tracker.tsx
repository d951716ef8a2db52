// The tracker screen of the main window: the controller decides, the parts draw.
import { useLayoutEffect } from "preact/hooks";

import { Spinner } from "../components/Spinner";
import { formatClock, formatHoursMinutes } from "../format";
import { useSaveNotices } from "../notices/SaveNotices";
import type { User } from "../protocol";
import { AccountMenu } from "./tracker/AccountMenu";
import { BreakRing, Clock } from "./tracker/ClockFace";
import { CompactTracker } from "./tracker/CompactTracker";
import { LayoutSwitch, TimerControls } from "./tracker/Controls";
import { IdleOverlay } from "./tracker/IdleOverlay";
import { ProjectPicker } from "./tracker/ProjectPicker";
import { SyncStatus } from "./tracker/SyncStatus";
import { TrackerNotices } from "./tracker/TrackerNotices";
import { useTracker } from "./tracker/useTracker";
import { projectTimeToday } from "./trackerLogic";

interface Props {
  user: User;
  onLogout: () => void;
  showUpdateBanner: boolean;
  /** Told the layout whenever it changes: the frame draws nothing over the compact strip. */
  onCompactChange: (compact: boolean) => void;
}

export function TrackerScreen({ user, onLogout, showUpdateBanner, onCompactChange }: Props) {
  const saves = useSaveNotices();
  const c = useTracker(saves, onLogout);
  const m = c.model;
  const compact = m.compact;
  // Before the strip is painted, so the frame never draws over it even for a frame.
  useLayoutEffect(() => onCompactChange(compact), [compact]);
  useLayoutEffect(() => () => onCompactChange(false), []);

  if (!m.loaded) {
    return (
      <div class="dark-loading" data-testid="tracker-loading">
        <Spinner />
      </div>
    );
  }

  const selectedId = m.selected ? m.selected.remote_id : null;
  const projectSecs = projectTimeToday(m.todayTotal, m.todayByProject, selectedId);
  const canStart = m.selected !== null && !m.starting;
  const idleOverlay = m.idleActive ? <IdleOverlay elapsedMs={m.idleElapsed} compact={m.compact} /> : null;

  if (m.compact) {
    return (
      <CompactTracker
        selected={m.selected}
        running={m.running}
        onBreak={m.onBreak}
        starting={m.starting}
        canStart={canStart}
        projectSecs={projectSecs}
        todayTotal={m.todayTotal}
        breakRemaining={m.breakRemaining}
        activityPercent={m.activityPercent}
        setCompact={c.setCompact}
        start={c.start}
        stopPressed={c.stopPressed}
        breakPressed={c.breakPressed}
      >
        {idleOverlay}
      </CompactTracker>
    );
  }

  return (
    <div class={`tracker ${showUpdateBanner ? "tracker--banner" : ""}`} data-layout="full">
      <header class="tracker-header">
        <div class="brand">
          <img src="/playstore.png" alt="" width={28} height={28} />
          <span class="wordmark">Tembrel</span>
        </div>
        <AccountMenu
          user={user}
          open={m.accountMenuOpen}
          launchAtLogin={m.launchAtLogin}
          onToggle={c.toggleAccountMenu}
          onClose={c.closeAccountMenu}
          onLaunchAtLogin={c.toggleLaunchAtLogin}
          onSignOut={c.askSignOut}
        />
      </header>

      <ProjectPicker
        projects={m.projects}
        selectedId={selectedId}
        loadFailed={m.loadFailed}
        locked={m.running || m.onBreak}
        onPick={c.pickProject}
        onRetry={c.retry}
      />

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

      <TimerControls
        running={m.running}
        onBreak={m.onBreak}
        starting={m.starting}
        canStart={canStart}
        notesDot={m.notesRequired && !m.noteSinceStart}
        start={c.start}
        stopPressed={c.stopPressed}
        breakPressed={c.breakPressed}
        openNotes={c.openNotes}
      />

      <footer class="tracker-footer">
        <SyncStatus online={m.online} syncError={m.syncError} periodLocked={m.periodLocked} lastSync={m.lastSync} />
        <LayoutSwitch compact={false} onSwitch={c.setCompact} />
      </footer>

      {idleOverlay}

      <TrackerNotices
        saves={saves.element}
        policyCode={m.policyCode}
        refusalCode={m.refusalCode}
        projectGone={m.projectGone}
        projectsLeft={m.projects.length > 0}
        signOutConfirm={m.signOutConfirm}
        unsentSecs={m.unsentSecs}
        dismiss={c.dismiss}
        signOut={c.signOut}
      />
    </div>
  );
}
