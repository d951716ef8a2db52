import type { Answer } from "./harness";

export const member = { id: 1, remote_id: "u-1", name: "dana", email: "dana@example.org", avatar: null };

const project = (n: number, remote_id: string, name: string, org_id: string | null, org_name: string | null) => ({
  id: n,
  user_id: 1,
  remote_id,
  name,
  is_active: 1,
  created_at: "2026-03-01T08:00:00Z",
  org_id,
  org_name,
});

export const projects = [
  project(1, "p-a", "Alpha", "org-1", "Acme"),
  project(2, "p-b", "Beta", "org-1", "Acme"),
  project(3, "p-c", "Gamma", "org-2", null),
];

export const stopped = { is_running: false, project_id: null, on_break: false };

/** A signed-in member with three projects, an hour tracked today and the timer stopped. */
export function trackerAnswers(overrides: Record<string, Answer> = {}): Record<string, Answer> {
  return {
    cmd_draws_own_titlebar: { value: true },
    cmd_get_current_user: { value: member },
    cmd_get_projects: { value: projects },
    cmd_get_today_secs: { value: 3600 },
    cmd_get_unsent_secs: { value: 0 },
    cmd_get_timer_state: { value: stopped },
    cmd_get_preference: { value: "p-a" },
    cmd_get_today_secs_by_project: { value: { "p-a": 1200, "p-b": 600 } },
    cmd_get_client_prefs: { value: { compact_mode: false } },
    cmd_autostart_is_enabled: { value: false },
    cmd_get_require_notes: { value: false },
    cmd_get_online_status: { value: null },
    cmd_list_session_notes: { value: [] },
    ...overrides,
  };
}

export function tick(fields: Partial<{ is_running: boolean; project_id: string | null; on_break: boolean; total_secs: number; break_secs: number }>) {
  return { is_running: true, project_id: "p-a", on_break: false, total_secs: 3600, break_secs: 0, ...fields };
}
