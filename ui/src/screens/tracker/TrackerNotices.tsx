// The notices over the tracker, in the order they stack: unsaved time and a failed Start, a policy
// stop, a refusal of the service, a project that went away, and the question before signing out.
import type { ComponentChildren } from "preact";

import { formatClock } from "../../format";
import { NoticeDialog } from "../../notices/NoticeDialog";
import {
  lookupNotice,
  policyNotices,
  projectGoneNotice,
  SAVED_LOCALLY_LINE,
  serverRefusalNotices,
  signOutNotice,
} from "../../notices/texts";
import type { Notice } from "./controller";

interface Props {
  /** The notices of unsaved time, drawn first. */
  saves: ComponentChildren;
  policyCode: string | null;
  refusalCode: string | null;
  projectGone: boolean;
  /** Whether any project is left, for what the project-gone notice says. */
  projectsLeft: boolean;
  signOutConfirm: boolean;
  /** Tracked seconds not sent yet (null while unknown). */
  unsentSecs: number | null;
  dismiss: (notice: Notice) => void;
  signOut: () => void;
}

export function TrackerNotices(props: Props) {
  const { dismiss } = props;
  const policy = lookupNotice(policyNotices, props.policyCode);
  const refusal = lookupNotice(serverRefusalNotices, props.refusalCode);
  const gotIt = (notice: Notice) => [{ label: "Got it", onClick: () => dismiss(notice) }];
  return (
    <>
      {props.saves}
      {policy && (
        <NoticeDialog severity={policy.severity} title={policy.title} onDismiss={() => dismiss("policy")} actions={gotIt("policy")}>
          <p>{policy.body}</p>
        </NoticeDialog>
      )}
      {refusal && (
        <NoticeDialog severity="kept" title={refusal.title} onDismiss={() => dismiss("refusal")} actions={gotIt("refusal")}>
          <p>{refusal.body}</p>
          <p class="saved-line">
            <svg viewBox="0 0 16 16" aria-hidden="true">
              <path d="M3.5 8.5l3 3 6-7" />
            </svg>
            {SAVED_LOCALLY_LINE}
          </p>
        </NoticeDialog>
      )}
      {props.projectGone && (
        <NoticeDialog
          severity="error"
          title={projectGoneNotice.title}
          onDismiss={() => dismiss("projectGone")}
          actions={gotIt("projectGone")}
        >
          <p>{props.projectsLeft ? projectGoneNotice.bodyOthersLeft : projectGoneNotice.bodyNoProjects}</p>
        </NoticeDialog>
      )}
      {props.signOutConfirm && (
        <NoticeDialog
          severity={signOutNotice.severity}
          title={signOutNotice.title}
          onDismiss={() => dismiss("signOut")}
          actions={[
            { label: "Sign out", tone: "destructive", onClick: props.signOut },
            { label: "Cancel", tone: "quiet", onClick: () => dismiss("signOut") },
          ]}
        >
          <p>{props.unsentSecs ? signOutNotice.unsentLine(formatClock(props.unsentSecs)) : signOutNotice.body}</p>
        </NoticeDialog>
      )}
    </>
  );
}
