// The footer's line about the connection and the uploads.
import { formatSyncTime } from "../../format";

const PERIOD_LOCKED_TIP =
  "Some tracked time falls in a period your organization has closed. It stays saved and uploads once a manager unlocks the period.";

export function SyncStatus(props: { online: boolean | null; syncError: boolean; periodLocked: boolean; lastSync: string | null }) {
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
