import type { ComponentChildren } from "preact";
import { useEffect, useId, useRef } from "preact/hooks";

import { severityWord, type Severity } from "./texts";

export type ButtonTone = "primary" | "destructive" | "quiet";

export interface DialogAction {
  label: string;
  tone?: ButtonTone;
  onClick: () => void;
}

export function DialogButton({ label, tone = "primary", onClick }: DialogAction) {
  return (
    <button type="button" class={`dialog-button dialog-button--${tone}`} onClick={onClick}>
      {label}
    </button>
  );
}

function SeverityIcon({ severity }: { severity: Severity }) {
  switch (severity) {
    case "info": // a clock with a stroke through it
      return (
        <svg viewBox="0 0 24 24" aria-hidden="true">
          <circle cx="12" cy="12" r="8" />
          <path d="M12 8v4l2.5 2.5M4 4l16 16" />
        </svg>
      );
    case "kept": // a shield with a tick
      return (
        <svg viewBox="0 0 24 24" aria-hidden="true">
          <path d="M12 3l7 3v5c0 4.5-3 8-7 10-4-2-7-5.5-7-10V6z" />
          <path d="M8.5 12l2.5 2.5 4.5-5" />
        </svg>
      );
    case "error": // a person with a cross
      return (
        <svg viewBox="0 0 24 24" aria-hidden="true">
          <circle cx="10" cy="8" r="3.5" />
          <path d="M3.5 20c0-3.6 2.9-6.5 6.5-6.5 1.4 0 2.7.4 3.7 1.2M16 15l5 5M21 15l-5 5" />
        </svg>
      );
    case "danger": // a door with an arrow leaving it
      return (
        <svg viewBox="0 0 24 24" aria-hidden="true">
          <path d="M14 4H6v16h8M10 12h11M18 9l3 3-3 3" />
        </svg>
      );
  }
}

interface Props {
  severity: Severity;
  title: string;
  children: ComponentChildren;
  actions: DialogAction[];
  onDismiss: () => void;
}

/** A modal notice over the tracker screen; a press on the scrim outside it dismisses it. */
export function NoticeDialog({ severity, title, children, actions, onDismiss }: Props) {
  const titleId = useId();
  const dialog = useRef<HTMLDivElement>(null);
  useEffect(() => {
    dialog.current?.focus();
  }, []);
  return (
    <div
      class="notice-scrim"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onDismiss();
      }}
    >
      <div
        ref={dialog}
        class={`notice notice--${severity}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        data-severity={severity}
      >
        <div class="notice__main">
          <div class={`notice__badge notice__badge--${severity}`}>
            <SeverityIcon severity={severity} />
          </div>
          <div class="notice__text">
            <h2 class="notice__title" id={titleId}>
              <span class="visually-hidden">{severityWord[severity]}: </span>
              {title}
            </h2>
            <div class="notice__body">{children}</div>
          </div>
        </div>
        <div class="notice__actions">
          {actions.map((a) => (
            <DialogButton key={a.label} {...a} />
          ))}
        </div>
      </div>
    </div>
  );
}
