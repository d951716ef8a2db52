// Presence: the member's heartbeat, answered with the organisation's members as the stand-in
// knows them. Tests set the list through /__control/presence and read what was posted.
export function register(ctx) {
  let presence = [];
  ctx.onReset(() => {
    presence = [];
  });

  ctx.route('POST', '/api/v1/users/heartbeat', (req) => {
    if (!ctx.account.authorized(req)) return ctx.account.unauthorized();
    const beat = req.json();
    if (typeof beat?.isTimerRunning !== 'boolean' || typeof beat?.timestamp !== 'string') {
      return { status: 400, json: { code: 'INVALID_HEARTBEAT', message: 'isTimerRunning and timestamp are required' } };
    }
    if (beat.projectId != null && !ctx.account.projectIds().has(beat.projectId)) {
      return { status: 400, json: { code: 'BAD_REQUEST', message: 'Project not found' } };
    }
    return { json: { presence } };
  });

  ctx.control('POST', 'presence', (req) => {
    const body = req.json();
    presence = Array.isArray(body.presence) ? body.presence : [];
    return { json: { ok: true } };
  });
}
