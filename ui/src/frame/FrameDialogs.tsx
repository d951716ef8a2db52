// The frame's own modal cards: the permissions prompt and the dialog before closing the window.
import type { ComponentChildren } from "preact";
import { useEffect, useId, useRef } from "preact/hooks";

import { Spinner } from "../components/Spinner";
import { unsyncedCount, unsyncedText, type CloseRequest } from "./frameLogic";

function FrameCard({ width, labelId, kind, children }: { width: number; labelId: string; kind: string; children: ComponentChildren }) {
  return (
    <div class="notice-scrim frame-scrim">
      <div class={`notice frame-card frame-card--${kind}`} style={{ width: `${width}px` }} role="dialog" aria-modal="true" aria-labelledby={labelId}>
        {children}
      </div>
    </div>
  );
}

/** Gives the element the focus when it appears. */
function useFocusOnMount<T extends HTMLElement>(wanted: boolean) {
  const ref = useRef<T>(null);
  useEffect(() => {
    if (wanted) ref.current?.focus();
  }, [wanted]);
  return ref;
}

interface PermissionsProps {
  inputNeeded: boolean;
  captureNeeded: boolean;
  onSkip: () => void;
  onOpenInput: () => void;
  onOpenCapture: () => void;
  onQuit: () => void;
}

export function PermissionsPrompt({ inputNeeded, captureNeeded, onSkip, onOpenInput, onOpenCapture, onQuit }: PermissionsProps) {
  const titleId = useId();
  const inputOpen = useFocusOnMount<HTMLButtonElement>(inputNeeded);
  const captureOpen = useFocusOnMount<HTMLButtonElement>(captureNeeded && !inputNeeded);
  return (
    <FrameCard width={340} labelId={titleId} kind="permissions">
      <div class="frame-card__head">
        <span class="frame-card__badge frame-card__badge--amber" aria-hidden="true">
          <svg viewBox="0 0 24 24">
            <path d="M12 3l7 3v5c0 4.5-3 8-7 10-4-2-7-5.5-7-10V6z" />
            <path d="M12 8v5M12 16v.5" />
          </svg>
        </span>
        <h2 id={titleId} class="frame-card__title">
          Permissions Required
        </h2>
        <button type="button" class="frame-card__close" aria-label="Skip for now" onClick={onSkip}>
          ×
        </button>
      </div>
      <p class="frame-card__line">Grant the following permissions, then restart the app.</p>
      {inputNeeded && (
        <div class="permission-row" data-permission="accessibility">
          <div>
            <strong>Accessibility</strong>
            <p>Required to track keyboard and mouse activity</p>
          </div>
          <button ref={inputOpen} type="button" class="btn btn--primary permission-row__open" onClick={onOpenInput}>
            Open
          </button>
        </div>
      )}
      {captureNeeded && (
        <div class="permission-row" data-permission="screen-recording">
          <div>
            <strong>Screen Recording</strong>
            <p>Required to capture periodic screenshots</p>
          </div>
          <button ref={captureOpen} type="button" class="btn btn--primary permission-row__open" onClick={onOpenCapture}>
            Open
          </button>
        </div>
      )}
      <p class="frame-card__note">macOS requires an app restart after granting permissions.</p>
      <button type="button" class="dialog-button dialog-button--primary" onClick={onQuit}>
        Quit App
      </button>
    </FrameCard>
  );
}

interface CloseProps {
  request: CloseRequest;
  quitting: boolean;
  onStopAndQuit: () => void;
  onGoBack: () => void;
  onForceQuit: () => void;
}

export function CloseDialog({ request, quitting, onStopAndQuit, onGoBack, onForceQuit }: CloseProps) {
  const titleId = useId();
  const running = request.timer_running === true;
  const count = unsyncedCount(request);
  const stopButton = useFocusOnMount<HTMLButtonElement>(running);
  // "Go back" leads when there is only unsent work to wait for.
  const goBackLeads = !running && count > 0;
  const goBackButton = useFocusOnMount<HTMLButtonElement>(goBackLeads);
  return (
    <FrameCard width={320} labelId={titleId} kind="close">
      <div class="frame-card__head">
        <span class="frame-card__badge frame-card__badge--blue" aria-hidden="true">
          <svg viewBox="0 0 24 24">
            <circle cx="12" cy="12" r="8.5" />
            <path d="M12 7.5v5M12 15.8v.5" />
          </svg>
        </span>
        <h2 id={titleId} class="frame-card__title">
          Before you close
        </h2>
      </div>
      {running && (
        <div class="close-box close-box--timer">
          <strong>Timer is still running</strong>
          <p>The current session will be saved when you stop.</p>
        </div>
      )}
      {count > 0 && (
        <div class="close-box close-box--unsynced">
          <strong>{unsyncedText(count)}</strong>
          <p>They will sync automatically next time you open the app.</p>
        </div>
      )}
      <div class="frame-card__actions">
        {running && (
          <button ref={stopButton} type="button" class="dialog-button dialog-button--primary" disabled={quitting} onClick={onStopAndQuit}>
            {quitting ? (
              <>
                <Spinner class="spinner--small spinner--light" /> Stopping...
              </>
            ) : (
              "Stop timer & close"
            )}
          </button>
        )}
        <button
          ref={goBackButton}
          type="button"
          class={`dialog-button dialog-button--${goBackLeads ? "primary" : "quiet"}`}
          disabled={quitting}
          onClick={onGoBack}
        >
          Go back
        </button>
        <button type="button" class="dialog-button dialog-button--quiet" disabled={quitting} onClick={onForceQuit}>
          Close anyway
        </button>
      </div>
    </FrameCard>
  );
}
