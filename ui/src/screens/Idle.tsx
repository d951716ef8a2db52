import { useEffect, useRef, useState } from "preact/hooks";

import { invoke, startDragging } from "../bridge";
import { Spinner } from "../components/Spinner";
import { subscribeEvent } from "../events";
import type { InvokeArgs, Project } from "../protocol";
import { describeIdle, formatIdleAmount, readIdleQuery } from "./idleLogic";
import "./Idle.css";

type Busy = "keeping" | "resuming" | "reassigning" | "stopping";
type IdleDecision = "cmd_keep_idle_time" | "cmd_resume_after_idle" | "cmd_stop_after_idle";

function chooserLabel(p: Project): string {
  return p.org_name ? `${p.org_name} / ${p.name}` : p.name;
}

function TickIcon() {
  return (
    <svg class="idle-icon" viewBox="0 0 16 16" aria-hidden="true">
      <path d="M3 8.5l3 3 7-7" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" />
    </svg>
  );
}

function PlayIcon() {
  return (
    <svg class="idle-icon" viewBox="0 0 16 16" aria-hidden="true">
      <path d="M5 3.5v9l7-4.5z" fill="currentColor" />
    </svg>
  );
}

export function IdleScreen() {
  const [initial] = useState(() => readIdleQuery(location.search));
  const [idleSecs, setIdleSecs] = useState(initial.idleSecs);
  const [reason, setReason] = useState(initial.reason);
  const [projects, setProjects] = useState<Project[]>([]);
  const [chooserOpen, setChooserOpen] = useState(false);
  const [chosen, setChosen] = useState("");
  const [busy, setBusy] = useState<Busy | null>(null);
  // The control that opened or closed the chooser goes with it: the keyboard moves on to the
  // list when it opens and back to its button when it closes.
  const list = useRef<HTMLSelectElement>(null);
  const reassignButton = useRef<HTMLButtonElement>(null);
  const chooserToggled = useRef(false);
  useEffect(() => {
    if (!chooserToggled.current) return;
    (chooserOpen ? list : reassignButton).current?.focus();
  }, [chooserOpen]);
  const toggleChooser = (open: boolean) => {
    chooserToggled.current = true;
    setChooserOpen(open);
    if (!open) setChosen("");
  };

  useEffect(() => {
    // The core counts the prompt as shown only once the screen says it is there.
    invoke("cmd_idle_window_ready").catch(() => {});
    invoke("cmd_get_projects").then(
      (list) => setProjects(Array.isArray(list) ? list : []),
      () => setProjects([]),
    );
  }, []);

  subscribeEvent("timer-idle-update", (p) => {
    if (!p || typeof p !== "object") return;
    if (typeof p.idle_secs === "number" && Number.isFinite(p.idle_secs)) setIdleSecs(Math.max(0, Math.floor(p.idle_secs)));
    if (typeof p.reason === "string" && p.reason !== "") setReason(p.reason);
  });

  const d = describeIdle(reason, idleSecs);
  const amount = formatIdleAmount(idleSecs);
  const disabled = busy !== null;

  // One decision per showing: after a success the core hides the window and the next prompt
  // reloads the page; a failure lets the member choose again.
  const decide = <K extends IdleDecision>(flag: Busy, cmd: K, ...args: InvokeArgs<K>) => {
    if (busy !== null) return;
    setBusy(flag);
    invoke(cmd, ...args).catch((e) => {
      console.error(`[idle] ${cmd} failed:`, e);
      setBusy(null);
    });
  };
  const keep = () => decide("keeping", "cmd_keep_idle_time");
  const resume = () => decide("resuming", "cmd_resume_after_idle");
  const primary = () => (d.primaryContinueUsesKeep ? keep() : resume());
  const reassign = () => {
    if (chosen !== "") decide("reassigning", "cmd_resume_after_idle", { projectId: chosen });
  };
  const stop = () => decide("stopping", "cmd_stop_after_idle");

  const onPointerDown = (e: PointerEvent) => {
    if (e.button !== 0) return;
    const target = e.target as Element | null;
    if (target?.closest("button, select, option")) return;
    startDragging();
  };

  const primaryBusy = d.primaryContinueUsesKeep ? busy === "keeping" : busy === "resuming";
  const showChooser = d.showReassignOption && chooserOpen;

  return (
    <main class="idle-screen" onPointerDown={onPointerDown}>
      <div class="idle-column">
        <h1 class="idle-title">You've been idle</h1>
        <p class="idle-subtitle">{d.subtitle}</p>
        <div class="idle-disc" aria-label="Idle time">
          <div class="idle-disc-inner">
            <span class="idle-primary" data-testid="idle-primary">{amount.primary}</span>
            <span class="idle-secondary" data-testid="idle-secondary">{amount.secondary}</span>
          </div>
        </div>
        <p class="idle-caption">of inactivity detected</p>
        <div class="idle-actions">
          {d.showKeepButton && (
            <button type="button" class="idle-btn idle-keep" autoFocus disabled={disabled} onClick={keep}>
              {busy === "keeping" && !d.primaryContinueUsesKeep ? (
                <>
                  <Spinner /> Keeping…
                </>
              ) : (
                <>
                  <TickIcon /> I was working
                </>
              )}
            </button>
          )}
          <button type="button" class="idle-btn idle-continue" autoFocus={!d.showKeepButton} disabled={disabled} onClick={primary}>
            {primaryBusy ? (
              <>
                <Spinner /> {d.primaryContinueUsesKeep ? "Continuing…" : "Resuming…"}
              </>
            ) : (
              <>
                <PlayIcon /> {d.primaryContinueLabel}
              </>
            )}
          </button>
          {d.showReassignOption && !chooserOpen && (
            <button type="button" class="idle-btn idle-secondary-btn" ref={reassignButton} disabled={disabled} onClick={() => toggleChooser(true)}>
              Track on different project
            </button>
          )}
          {showChooser && (
            <div class="idle-chooser">
              <select
                ref={list}
                class="idle-select"
                aria-label="Project"
                disabled={disabled}
                value={chosen}
                onChange={(e) => setChosen((e.target as HTMLSelectElement).value)}
              >
                <option value="">Select a project…</option>
                {projects.map((p) => (
                  <option key={p.remote_id} value={p.remote_id}>
                    {chooserLabel(p)}
                  </option>
                ))}
              </select>
              <button type="button" class="idle-btn idle-continue" disabled={disabled || chosen === ""} onClick={reassign}>
                {busy === "reassigning" ? (
                  <>
                    <Spinner /> Reassigning…
                  </>
                ) : (
                  "Track on this project"
                )}
              </button>
              <button
                type="button"
                class="idle-cancel"
                disabled={disabled}
                onClick={() => toggleChooser(false)}
              >
                Cancel
              </button>
            </div>
          )}
          {!showChooser && (
            <button type="button" class="idle-btn idle-stop" disabled={disabled} onClick={stop}>
              {busy === "stopping" ? (
                <>
                  <Spinner /> Stopping…
                </>
              ) : (
                "Stop timer"
              )}
            </button>
          )}
        </div>
      </div>
    </main>
  );
}
