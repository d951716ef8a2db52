// The project area of the tracker: the list of the member's projects, or why there is none.
import { projectLabel, type Project } from "../trackerLogic";
import { FolderIcon } from "./icons";

interface Props {
  projects: Project[];
  selectedId: string | null;
  loadFailed: boolean;
  /** No other project while the timer runs or rests on a break. */
  locked: boolean;
  onPick: (id: string) => void;
  onRetry: () => void;
}

export function ProjectPicker({ projects, selectedId, loadFailed, locked, onPick, onRetry }: Props) {
  return (
    <section class="project-area">
      <div class="caption">Current project</div>
      {loadFailed ? (
        <div class="project-message">
          <span class="failure">Couldn't load projects — check your connection</span>{" "}
          <button type="button" class="link" onClick={onRetry}>
            Retry
          </button>
        </div>
      ) : projects.length === 0 ? (
        <div class="project-message">
          <div>No projects assigned.</div>
          <div class="muted">Contact your manager to get access.</div>
          <button type="button" class="link" onClick={onRetry}>
            Retry
          </button>
        </div>
      ) : (
        <div class="project-select">
          <FolderIcon />
          <select
            aria-label="Project"
            value={selectedId ?? ""}
            disabled={locked}
            onChange={(e) => onPick((e.currentTarget as HTMLSelectElement).value)}
          >
            {projects.map((p) => (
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
  );
}
