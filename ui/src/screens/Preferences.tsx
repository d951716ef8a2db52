import { Fragment, type ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";

import { invoke } from "../bridge";
import { minutesToTimeText, timeTextToMinutes } from "../format";
import {
  dataTypes,
  defaultUiPrefs,
  MANAGED_NOTE,
  NETWORK_NOTE,
  NO_NETWORK_NOTE,
  parseThreshold,
  pickUiPrefs,
  type DataCollectionStatus,
  type Reminders,
  type UiPrefs,
} from "./prefsLogic";
import "./preferences.css";

type Tab = "general" | "data" | "automations";

const TABS: { key: Tab; label: string; icon: string }[] = [
  { key: "general", label: "General", icon: "⚙︎" },
  { key: "data", label: "Data Collection", icon: "▤" },
  { key: "automations", label: "Automations", icon: "◉" },
];

const DAY_NAMES = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];

const UNSAVED = "Your preferences could not be read, so this change was not saved. Please try again.";

type Update = (p: UiPrefs) => UiPrefs;

function Section({ label, children }: { label: string; children: ComponentChildren }) {
  return (
    <div class="prefs-section" role="group" aria-label={label}>
      <div class="prefs-section__label">{label}:</div>
      <div class="prefs-section__controls">{children}</div>
    </div>
  );
}

function Box({
  label,
  checked,
  disabled = false,
  indent = false,
  onChange,
}: {
  label: string;
  checked: boolean;
  disabled?: boolean;
  indent?: boolean;
  onChange?: (checked: boolean) => void;
}) {
  return (
    <label class={`prefs-box ${disabled ? "prefs-box--disabled" : ""} ${indent ? "prefs-box--indent" : ""}`}>
      <input type="checkbox" checked={checked} disabled={disabled} onChange={(e) => onChange?.(e.currentTarget.checked)} />
      <span>{label}</span>
    </label>
  );
}

/** A field whose entry is taken only when it reads; otherwise it shows the stored value again. */
function ParsedField({
  label,
  value,
  show,
  parse,
  disabled,
  type,
  onValue,
}: {
  label: string;
  value: number;
  show: (v: number) => string;
  parse: (text: string) => number | null;
  disabled: boolean;
  type: "text" | "number";
  onValue: (v: number) => void;
}) {
  const [draft, setDraft] = useState(show(value));
  useEffect(() => setDraft(show(value)), [value]);
  const commit = (text: string) => {
    const v = parse(text);
    if (v === null || v === value) setDraft(show(value));
    else onValue(v);
  };
  return (
    <input
      class={`prefs-field prefs-field--${type}`}
      type={type}
      aria-label={label}
      value={draft}
      disabled={disabled}
      inputMode="numeric"
      min={type === "number" ? 1 : undefined}
      step={type === "number" ? 1 : undefined}
      maxLength={type === "text" ? 5 : undefined}
      placeholder={type === "text" ? "HH:MM" : undefined}
      onInput={(e) => setDraft(e.currentTarget.value)}
      onChange={(e) => commit(e.currentTarget.value)}
    />
  );
}

function GeneralTab({ prefs, unsaved, change }: { prefs: UiPrefs | null; unsaved: boolean; change: (u: Update) => void }) {
  if (prefs === null) return <p class="prefs-loading">Loading…</p>;
  const set = (patch: Partial<UiPrefs>) => change((p) => ({ ...p, ...patch }));
  const setReminders = (patch: Partial<Reminders>) => change((p) => ({ ...p, reminders: { ...p.reminders, ...patch } }));
  const r = prefs.reminders;
  const off = !r.enabled;
  return (
    <>
      {unsaved && (
        <p class="prefs-failure" role="alert">
          {UNSAVED}
        </p>
      )}
      <Section label="Timer Window">
        <Box label="Always on top" checked={prefs.always_on_top} onChange={(v) => set({ always_on_top: v })} />
      </Section>
      <Section label="Notifications">
        <Box
          label="Show notification when screenshot is taken"
          checked={prefs.notify_on_screenshot}
          onChange={(v) => set({ notify_on_screenshot: v })}
        />
        <Box
          label="Play sound"
          indent
          checked={prefs.notify_sound}
          disabled={!prefs.notify_on_screenshot}
          onChange={(v) => set({ notify_sound: v })}
        />
        <Box
          label="Show notification when starting or stopping the timer"
          checked={prefs.notify_on_timer_toggle}
          onChange={(v) => set({ notify_on_timer_toggle: v })}
        />
      </Section>
      <Section label="Reminders">
        <Box label="Remind me to track time" checked={r.enabled} onChange={(v) => setReminders({ enabled: v })} />
        <div class={`prefs-reminders ${off ? "prefs-reminders--off" : ""}`}>
          <div class="prefs-line">
            {(["from", "to"] as const).map((word) => (
              <Fragment key={word}>
                <span>{word}</span>
                <ParsedField
                  label={word}
                  type="text"
                  value={r[`${word}_minutes`]}
                  show={minutesToTimeText}
                  parse={timeTextToMinutes}
                  disabled={off}
                  onValue={(v) => setReminders({ [`${word}_minutes`]: v })}
                />
              </Fragment>
            ))}
          </div>
          <div class="prefs-line">on these days:</div>
          <div class="prefs-days">
            {DAY_NAMES.map((name, i) => (
              <Box
                key={name}
                label={name}
                checked={r.days[i] === true}
                disabled={off}
                onChange={(v) =>
                  change((p) => ({ ...p, reminders: { ...p.reminders, days: p.reminders.days.map((d, j) => (j === i ? v : d)) } }))
                }
              />
            ))}
          </div>
          <div class="prefs-line">
            <span>if I haven't tracked time in</span>
            <ParsedField
              label="minutes"
              type="number"
              value={r.idle_threshold_minutes}
              show={String}
              parse={parseThreshold}
              disabled={off}
              onValue={(v) => setReminders({ idle_threshold_minutes: v })}
            />
            <span>minutes.</span>
          </div>
        </div>
      </Section>
    </>
  );
}

function DataTab({ status }: { status: DataCollectionStatus | null }) {
  return (
    <>
      <p class="prefs-text">You are in control. The following data can only be collected when you start the timer.</p>
      <p class="prefs-text">
        The organizations you belong to may not have the settings enabled to collect this data. What is shown here reflects
        your current organization's policy.
      </p>
      <Section label="Data types">
        {status === null ? (
          <p class="prefs-loading">Loading…</p>
        ) : (
          dataTypes(status).map(([label, on]) => <Box key={label} label={label} checked={on === true} disabled />)
        )}
      </Section>
      <p class="prefs-note">
        {MANAGED_NOTE}
        {status?.network_info === true ? NETWORK_NOTE : NO_NETWORK_NOTE}
      </p>
    </>
  );
}

function AutomationsTab({ launch, onLaunch }: { launch: boolean | null; onLaunch: (on: boolean) => void }) {
  return (
    <>
      <Section label="Automatic start">
        <Box label="Automatically start the timer" checked={false} disabled />
        <p class="prefs-hint">No auto start/stop rules have been defined. Rule-based automatic start is not available yet.</p>
      </Section>
      <Section label="Startup">
        <Box label="Launch Tembrel on startup" checked={launch === true} disabled={launch === null} onChange={onLaunch} />
      </Section>
    </>
  );
}

export function PreferencesScreen() {
  const [tab, setTab] = useState<Tab>("general");
  const [prefs, setPrefsState] = useState<UiPrefs | null>(null);
  const [unsaved, setUnsaved] = useState(false);
  const [status, setStatus] = useState<DataCollectionStatus | null>(null);
  const [launch, setLaunch] = useState<boolean | null>(null);

  // The preferences as last shown, so that quick changes build on each other.
  const shown = useRef<UiPrefs | null>(null);
  // Whether the stored preferences were read: before that, nothing is saved, so that defaults
  // standing in for an unreadable file never overwrite what the member chose earlier.
  const stored = useRef(false);
  const waiting = useRef<Update[]>([]);
  const rereading = useRef(false);
  const tabVisit = useRef(0);

  const show = (p: UiPrefs) => {
    shown.current = p;
    setPrefsState(p);
  };

  const readStored = () => invoke("cmd_get_client_prefs").then(pickUiPrefs);

  const save = (p: UiPrefs) => {
    invoke("cmd_set_ui_prefs", { patch: p }).catch((e) => {
      console.warn("[preferences] saving failed, showing the stored preferences:", e);
      readStored().then(show, () => {});
    });
  };

  useEffect(() => {
    readStored().then(
      (p) => {
        stored.current = true;
        show(p);
      },
      (e) => {
        console.warn("[preferences] reading failed, showing the defaults:", e);
        show(defaultUiPrefs);
      },
    );
  }, []);

  // A change made before the stored preferences could be read waits for a second reading and is
  // then made on what was stored; when that reading fails too, the change is not saved.
  const rereadThenSave = () => {
    rereading.current = true;
    readStored().then(
      (p) => {
        rereading.current = false;
        stored.current = true;
        const next = waiting.current.reduce((acc, u) => u(acc), p);
        waiting.current = [];
        setUnsaved(false);
        show(next);
        save(next);
      },
      (e) => {
        rereading.current = false;
        console.warn("[preferences] reading failed again, the change is not saved:", e);
        waiting.current = [];
        show(defaultUiPrefs);
        setUnsaved(true);
      },
    );
  };

  const change = (update: Update) => {
    const current = shown.current;
    if (current === null) return;
    const next = update(current);
    show(next);
    if (stored.current) {
      save(next);
      return;
    }
    waiting.current.push(update);
    if (!rereading.current) rereadThenSave();
  };

  const choose = (t: Tab) => {
    if (t === tab) return;
    setTab(t);
    const visit = ++tabVisit.current;
    if (t === "data") {
      setStatus(null);
      invoke("cmd_get_data_collection_status").then(
        (s) => {
          if (visit === tabVisit.current && s !== null && typeof s === "object") setStatus(s);
        },
        (e) => console.warn("[preferences] reading the data collection status failed:", e),
      );
    } else if (t === "automations") {
      setLaunch(null);
      invoke("cmd_autostart_is_enabled").then(
        (on) => {
          if (visit === tabVisit.current) setLaunch(on === true);
        },
        () => {
          if (visit === tabVisit.current) setLaunch(false);
        },
      );
    }
  };

  const onLaunch = (on: boolean) => {
    const before = launch;
    setLaunch(on);
    invoke(on ? "cmd_autostart_enable" : "cmd_autostart_disable").catch((e) => {
      console.warn("[preferences] changing launch at login failed:", e);
      setLaunch(before);
    });
  };

  return (
    <div class="prefs">
      <div class="prefs-tabs" role="tablist">
        {TABS.map((t) => (
          <button
            key={t.key}
            type="button"
            role="tab"
            aria-selected={tab === t.key}
            class={`prefs-tab ${tab === t.key ? "prefs-tab--chosen" : ""}`}
            onClick={() => choose(t.key)}
          >
            <span class="prefs-tab__icon" aria-hidden="true">
              {t.icon}
            </span>
            <span>{t.label}</span>
          </button>
        ))}
      </div>
      <div class="prefs-body" role="tabpanel" aria-label={TABS.find((t) => t.key === tab)!.label}>
        {tab === "general" && <GeneralTab prefs={prefs} unsaved={unsaved} change={change} />}
        {tab === "data" && <DataTab status={status} />}
        {tab === "automations" && <AutomationsTab launch={launch} onLaunch={onLaunch} />}
      </div>
    </div>
  );
}
