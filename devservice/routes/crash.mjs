// The crash-report ingest endpoint (Sentry envelope protocol). Stores every event with its
// attachments; tests read them through GET /__control/crash/events.
import { EnvelopeError, parseEnvelope, sentryKeyOf } from '../lib/envelope.mjs';

export function register(ctx) {
  let events = [];
  ctx.onReset(() => { events = []; });

  ctx.route('POST', '/api/:project/envelope', (req) => {
    const key = sentryKeyOf(req.headers['x-sentry-auth']) ?? req.query.sentry_key ?? null;
    if (!key) return { status: 401, json: { detail: 'missing authentication' } };
    let env;
    try {
      env = parseEnvelope(req.body);
    } catch (e) {
      if (e instanceof EnvelopeError) return { status: 400, json: { detail: e.message } };
      throw e;
    }
    const eventItem = env.items.find((i) => i.header.type === 'event');
    let event = null;
    if (eventItem) {
      try {
        event = JSON.parse(eventItem.payload.toString('utf8'));
      } catch {
        return { status: 400, json: { detail: 'event payload is not JSON' } };
      }
    }
    const attachments = env.items
      .filter((i) => i.header.type === 'attachment')
      .map((i) => ({
        filename: i.header.filename ?? null,
        content_type: i.header.content_type ?? null,
        attachment_type: i.header.attachment_type ?? null,
        size: i.payload.length,
        data_base64: i.payload.toString('base64'),
      }));
    const eventId = env.header.event_id ?? event?.event_id ?? null;
    events.push({
      project: req.params.project, sentry_key: key, event_id: eventId, envelope_header: env.header,
      event, attachments, item_types: env.items.map((i) => i.header.type), received_at: new Date().toISOString(),
    });
    return { json: { id: eventId } };
  });

  ctx.control('GET', 'crash/events', () => ({ json: { events } }));
}
