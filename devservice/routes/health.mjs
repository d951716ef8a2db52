// Liveness of the stand-in.
export function register(ctx) {
  ctx.route('GET', '/health', () => ({ json: { status: 'ok' } }));
}
