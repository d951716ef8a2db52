// The uploads of tracked work: time entries (sync-v2), idle periods, screenshots (multipart) and
// notes. Like the service it deduplicates by client id, answers 409 for a screenshot or note it
// already holds, and refuses time on projects the member does not have. Tests read what was
// stored and script per-entry refusals through /__control/sync.
import crypto from 'node:crypto';

function freshState() {
  return {
    entries: new Map(), // clientId -> stored entry (with its server id)
    entriesById: new Map(),
    idlePeriods: new Map(), // clientIdleId -> stored period
    screenshots: new Map(), // clientScreenshotId -> stored screenshot
    notes: new Map(), // clientNoteId -> stored note
    refuse: {}, // clientId -> entry error code answered instead of storing the entry
    tooLarge: new Set(), // clientIds whose request, whatever else it holds, is answered 413
    extraProjects: [],
    nextId: 1,
    deduped: 0, // entries answered from what was stored before (the client sent them again)
    duplicates: { screenshots: 0, notes: 0 }, // refused with 409: the client sent them again
    reverse: false, // answer the entries of a batch in reverse order
    delayMs: 0, // hold the answer back after storing (a client that dies meanwhile)
  };
}

const badRequest = (message) => ({ status: 400, json: { code: 'VALIDATION_ERROR', message } });

// A multipart/form-data body as a list of parts {name, filename, contentType, data (Buffer)}.
export function parseMultipart(body, contentType) {
  const m = /boundary=([^;]+)/.exec(contentType ?? '');
  if (!m) throw new Error('no boundary');
  const delimiter = Buffer.from(`--${m[1]}`);
  const parts = [];
  let pos = body.indexOf(delimiter);
  if (pos !== 0) throw new Error('body does not start with the boundary');
  for (;;) {
    pos += delimiter.length;
    if (body.subarray(pos, pos + 2).toString() === '--') break;
    if (body.subarray(pos, pos + 2).toString() !== '\r\n') throw new Error('bad delimiter line');
    pos += 2;
    const headerEnd = body.indexOf('\r\n\r\n', pos);
    if (headerEnd < 0) throw new Error('part without header end');
    const headers = body.subarray(pos, headerEnd).toString('utf8').split('\r\n');
    const next = body.indexOf(Buffer.concat([Buffer.from('\r\n'), delimiter]), headerEnd + 4);
    if (next < 0) throw new Error('part without end');
    const part = { name: null, filename: null, contentType: null, data: body.subarray(headerEnd + 4, next) };
    for (const h of headers) {
      const [k, ...rest] = h.split(':');
      const v = rest.join(':').trim();
      if (k.toLowerCase() === 'content-disposition') {
        part.name = /name="([^"]*)"/.exec(v)?.[1] ?? null;
        part.filename = /filename="([^"]*)"/.exec(v)?.[1] ?? null;
      } else if (k.toLowerCase() === 'content-type') {
        part.contentType = v;
      }
    }
    parts.push(part);
    pos = next + 2;
  }
  return parts;
}

export function register(ctx) {
  let st = freshState();
  ctx.onReset(() => {
    st = freshState();
  });
  const auth = ctx.account;
  const knownProject = (id) => auth.projectIds().has(id) || st.extraProjects.includes(id);
  const newId = (kind) => `${kind}-${st.nextId++}`;
  const clientFields = (b) =>
    typeof b.deviceId === 'string' && typeof b.clientVersion === 'string' && typeof b.os === 'string';

  ctx.route('POST', '/api/v1/desktop/time-entries/sync-v2', async (req) => {
    if (!auth.authorized(req)) return auth.unauthorized();
    const b = req.json();
    if (!clientFields(b) || !Array.isArray(b.entries)) return badRequest('deviceId, clientVersion, os and entries are required');
    if (b.entries.some((e) => st.tooLarge.has(e.clientId)))
      return { status: 413, json: { code: 'PAYLOAD_TOO_LARGE', message: 'request entity too large' } };
    let synced = 0;
    let failed = 0;
    const results = b.entries.map((e) => {
      const refusal = (code, message) => {
        failed += 1;
        return { clientId: e.clientId ?? '', status: 'FAILED', startedAt: e.startedAt ?? '', error: { code, message } };
      };
      if (typeof e.clientId === 'string' && st.refuse[e.clientId]) return refusal(st.refuse[e.clientId], 'refused by test script');
      if (typeof e.projectId !== 'string' || !knownProject(e.projectId)) return refusal('PROJECT_NOT_FOUND', 'unknown project');
      if (!Number.isInteger(e.durationSeconds) || e.durationSeconds <= 0) return refusal('INVALID_DURATION', 'duration must be positive');
      if (!(Date.parse(e.startedAt) < Date.parse(e.endedAt))) return refusal('INVALID_TIME_RANGE', 'start must come before end');
      const known = typeof e.clientId === 'string' ? st.entries.get(e.clientId) : undefined;
      synced += 1;
      if (known) st.deduped += 1;
      if (known) return { clientId: e.clientId, timeEntryId: known.id, status: 'SYNCED', deduped: true, startedAt: e.startedAt };
      const stored = { ...e, id: newId('te'), deviceId: b.deviceId };
      if (typeof e.clientId === 'string') st.entries.set(e.clientId, stored);
      st.entriesById.set(stored.id, stored);
      return { clientId: e.clientId ?? '', timeEntryId: stored.id, status: 'SYNCED', deduped: false, startedAt: e.startedAt };
    });
    if (st.reverse) results.reverse();
    if (st.delayMs > 0) await new Promise((r) => setTimeout(r, st.delayMs));
    return { json: { entries: results, synced, failed, requestId: crypto.randomUUID() } };
  });

  ctx.route('POST', '/api/v1/desktop/time-entries/:id/idle-periods', (req) => {
    if (!auth.authorized(req)) return auth.unauthorized();
    if (!st.entriesById.has(req.params.id)) return { status: 404, json: { code: 'TIME_ENTRY_NOT_FOUND', message: 'no such time entry' } };
    const b = req.json();
    if (!clientFields(b) || typeof b.clientIdleId !== 'string' || !Number.isInteger(b.durationSeconds))
      return badRequest('clientIdleId and durationSeconds are required');
    const known = st.idlePeriods.get(b.clientIdleId);
    if (known) return { json: { idlePeriodId: known.id, deduped: true, normalizedDurationSeconds: known.durationSeconds } };
    const stored = { ...b, id: newId('idle'), timeEntryId: req.params.id };
    st.idlePeriods.set(b.clientIdleId, stored);
    return { status: 201, json: { idlePeriodId: stored.id, deduped: false, normalizedDurationSeconds: b.durationSeconds } };
  });

  ctx.route('POST', '/api/v1/desktop/time-entries/:id/screenshots', (req) => {
    if (!auth.authorized(req)) return auth.unauthorized();
    if (!st.entriesById.has(req.params.id)) return { status: 404, json: { code: 'TIME_ENTRY_NOT_FOUND', message: 'no such time entry' } };
    let parts;
    try {
      parts = parseMultipart(req.body, req.headers['content-type']);
    } catch (e) {
      return badRequest(`unreadable multipart body: ${e.message}`);
    }
    const field = (name) => parts.find((p) => p.name === name);
    const file = field('file');
    const text = (name) => field(name)?.data.toString('utf8');
    if (!file || !file.filename) return badRequest('the file part is required');
    if (crypto.createHash('sha256').update(file.data).digest('hex') !== text('sha256'))
      return badRequest('sha256 does not match the file');
    const id = text('clientScreenshotId');
    if (!id) return badRequest('clientScreenshotId is required');
    if (st.screenshots.has(id)) {
      st.duplicates.screenshots += 1;
      return { status: 409, json: { code: 'DUPLICATE_SCREENSHOT', message: 'screenshot already stored' } };
    }
    const stored = {
      id: newId('shot'),
      timeEntryId: req.params.id,
      order: parts.map((p) => p.name),
      filename: file.filename,
      contentType: file.contentType,
      bytes: file.data.length,
      sha256: text('sha256'),
      fields: Object.fromEntries(parts.filter((p) => p !== file).map((p) => [p.name, p.data.toString('utf8')])),
    };
    st.screenshots.set(id, stored);
    return { status: 201, json: { url: `${ctx.origin()}/screenshots/${stored.id}.jpg`, deduped: false, canonicalTakenAt: text('takenAt') } };
  });

  ctx.route('POST', '/api/v1/desktop/notes', (req) => {
    if (!auth.authorized(req)) return auth.unauthorized();
    const b = req.json();
    if (!clientFields(b) || typeof b.clientNoteId !== 'string' || typeof b.content !== 'string')
      return badRequest('clientNoteId and content are required');
    if (!knownProject(b.projectId)) return { status: 404, json: { code: 'PROJECT_NOT_FOUND', message: 'unknown project' } };
    if (st.notes.has(b.clientNoteId)) {
      st.duplicates.notes += 1;
      return { status: 409, json: { code: 'DUPLICATE_NOTE', message: 'note already stored' } };
    }
    const stored = { ...b, id: newId('note') };
    st.notes.set(b.clientNoteId, stored);
    return { status: 201, json: { noteId: stored.id, deduped: false } };
  });

  // Control: {refuse: {clientId: code}, tooLarge: [clientIds], projects: [extra project ids], reverse,
  // delayMs}; the stored uploads and how many entries were answered from what was stored before.
  ctx.control('POST', 'sync', (req) => {
    const b = req.json();
    if (b.refuse) st.refuse = { ...st.refuse, ...b.refuse };
    if (Array.isArray(b.tooLarge)) st.tooLarge = new Set(b.tooLarge);
    if (Array.isArray(b.projects)) st.extraProjects = b.projects;
    if ('reverse' in b) st.reverse = Boolean(b.reverse);
    if ('delayMs' in b) st.delayMs = Number(b.delayMs) || 0;
    return { json: { ok: true } };
  });
  ctx.control('GET', 'sync/state', () => ({
    json: {
      entries: [...st.entriesById.values()],
      idlePeriods: [...st.idlePeriods.values()],
      screenshots: [...st.screenshots.values()],
      notes: [...st.notes.values()],
      deduped: st.deduped,
      duplicates: st.duplicates,
    },
  }));
}
