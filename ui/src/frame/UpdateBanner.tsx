import { Spinner } from "../components/Spinner";
import { progressPercent, type UpdateProgress } from "./frameLogic";

interface Props {
  version: string;
  installing: boolean;
  progress: UpdateProgress | null;
  error: string | null;
  onInstall: () => void;
  onDismiss: () => void;
}

function DismissButton({ onDismiss }: { onDismiss: () => void }) {
  return (
    <button type="button" class="update-banner__dismiss" aria-label="Dismiss" onClick={onDismiss}>
      ×
    </button>
  );
}

/** The card at the bottom of the main window that offers, installs or reports an update. */
export function UpdateBanner({ version, installing, progress, error, onInstall, onDismiss }: Props) {
  if (installing) {
    const percent = progressPercent(progress);
    return (
      <div class="update-banner update-banner--installing" role="status">
        <div class="update-banner__text">
          <div class="update-banner__row">
            <Spinner class="spinner--small" />
            <strong class="update-banner__title">Installing update</strong>
            <p class="update-banner__caps">App will restart automatically</p>
            {percent !== null && <span class="update-banner__percent">{percent}%</span>}
          </div>
          <p class="update-banner__line">{percent !== null ? "Downloading the latest desktop build." : "Preparing update files."}</p>
        </div>
        <div class="update-banner__bar" aria-hidden="true">
          <div class="update-banner__fill" style={{ width: `${percent === null ? 100 : Math.min(100, Math.max(0, percent))}%` }} />
        </div>
      </div>
    );
  }
  if (error !== null) {
    return (
      <div class="update-banner update-banner--failed" role="alert">
        <div class="update-banner__text">
          <strong class="update-banner__title update-banner__title--failed">Update failed</strong>
          <p class="update-banner__line" title={error}>
            {error}
          </p>
        </div>
        <button type="button" class="btn btn--primary update-banner__action" onClick={onInstall}>
          Retry
        </button>
        <DismissButton onDismiss={onDismiss} />
      </div>
    );
  }
  return (
    <div class="update-banner" role="status">
      <div class="update-banner__text">
        <strong class="update-banner__title">New version v{version} available</strong>
        <p class="update-banner__line">A fresh desktop build is ready to install.</p>
      </div>
      <button type="button" class="btn btn--primary update-banner__action" onClick={onInstall}>
        Update now
      </button>
      <DismissButton onDismiss={onDismiss} />
    </div>
  );
}
