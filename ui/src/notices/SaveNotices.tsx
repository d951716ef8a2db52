import { useReducer, useRef } from "preact/hooks";

import { subscribeEvent } from "../events";
import { NoticeDialog } from "./NoticeDialog";
import { startFailedNotice, unsavedTimeNotice, type Severity } from "./texts";

function CoreTextNotice(props: { notice: { severity: Severity; title: string }; text: string; testId?: string; onClose: () => void }) {
  return (
    <NoticeDialog
      severity={props.notice.severity}
      title={props.notice.title}
      onDismiss={props.onClose}
      actions={[{ label: "Got it", onClick: props.onClose }]}
    >
      <p data-testid={props.testId}>{props.text}</p>
    </NoticeDialog>
  );
}

interface Shown {
  unsaved: string | null;
  startFailed: string | null;
}

/**
 * The tracker's notices about time the core could not save: a Stop whose time waits for the store
 * ("tracked-time-unsaved" with the core's text, closed again by "tracked-time-saved") and a Start
 * the core answered as failed. Every function reads the current state, so a handler kept from an
 * earlier drawing still sees it.
 */
export function useSaveNotices() {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const shown = useRef<Shown>({ unsaved: null, startFailed: null });
  const s = shown.current;
  subscribeEvent("tracked-time-unsaved", (p) => {
    const message = p !== null && typeof p === "object" ? p.message : undefined;
    s.unsaved = typeof message === "string" && message !== "" ? message : unsavedTimeNotice.fallbackBody;
    redraw(0);
  });
  subscribeEvent("tracked-time-saved", () => {
    s.unsaved = null;
    redraw(0);
  });
  const closeUnsaved = () => ((s.unsaved = null), redraw(0));
  const closeStartFailed = () => ((s.startFailed = null), redraw(0));
  return {
    isOpen: () => s.unsaved !== null || s.startFailed !== null,
    close: () => {
      s.unsaved = null;
      s.startFailed = null;
      redraw(0);
    },
    startFailed: (message: string) => ((s.startFailed = message), redraw(0)),
    element: (
      <>
        {s.unsaved !== null && <CoreTextNotice notice={unsavedTimeNotice} text={s.unsaved} testId="unsaved-time" onClose={closeUnsaved} />}
        {s.startFailed !== null && <CoreTextNotice notice={startFailedNotice} text={s.startFailed} onClose={closeStartFailed} />}
      </>
    ),
  };
}
