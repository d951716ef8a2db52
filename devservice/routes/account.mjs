// Accounts: the web site's sign-in page (it sends the browser back to the desktop app's loopback
// callback), the token exchange, refresh and logout, the user record, organisations, membership
// and effective tracking settings. Tests shape the data through /__control/account.
import crypto from 'node:crypto';

const DEFAULT_ORG = '123e4567-e89b-12d3-a456-426614174000';

function base64url(buf) {
  return buf.toString('base64').replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function freshState() {
  return {
    user: { id: 'user-1', email: 'member@example.com', name: 'Test Member', role: 'USER', createdAt: '2024-01-01T00:00:00Z' },
    organizations: [{ id: DEFAULT_ORG, name: 'Example Org' }],
    members: { [DEFAULT_ORG]: { id: 'member-1', projects: [{ id: 'project-1', name: 'Project One', status: 'ACTIVE' }] } },
    settings: { [DEFAULT_ORG]: {} },
    signIn: { deny: null },
    expiresIn: 3600,
    refreshExpiresIn: 2592000,
    codes: new Map(), // code -> challenge
    access: new Set(),
    refresh: new Set(),
    revoked: [],
    issued: 0,
  };
}

export function register(ctx) {
  let st = freshState();
  ctx.onReset(() => {
    st = freshState();
  });

  const issue = () => {
    st.issued += 1;
    const access = `access-${st.issued}-${crypto.randomBytes(8).toString('hex')}`;
    const refresh = `refresh-${st.issued}-${crypto.randomBytes(8).toString('hex')}`;
    st.access.add(access);
    st.refresh.add(refresh);
    return {
      access_token: access,
      refresh_token: refresh,
      expires_in: st.expiresIn,
      refresh_token_expires_in: st.refreshExpiresIn,
    };
  };
  const bearer = (req) => {
    const h = req.headers.authorization || '';
    return h.startsWith('Bearer ') ? h.slice(7) : null;
  };
  const authorized = (req) => st.access.has(bearer(req));
  const unauthorized = { status: 401, json: { code: 'UNAUTHORIZED', message: 'access token not accepted' } };
  // For the other route modules: whether a request carries a live access token, and the
  // projects the member may track time on.
  ctx.account = {
    authorized,
    unauthorized: () => unauthorized,
    projectIds: () => new Set(Object.values(st.members).flatMap((m) => (m.projects ?? []).map((p) => p.id))),
  };

  // The web site: a signed-in browser is sent straight back to the app with a code, or an error.
  ctx.route('GET', '/desktop/sign-in', (req) => {
    const { challenge, state, port } = req.query;
    if (!challenge || !state || !/^\d+$/.test(port || '')) return { status: 400, body: 'missing parameters' };
    const back = new URL(`http://127.0.0.1:${port}/auth/success`);
    back.searchParams.set('state', state);
    if (st.signIn.deny) {
      back.searchParams.set('error', st.signIn.deny);
    } else {
      const code = crypto.randomBytes(32).toString('hex');
      st.codes.set(code, challenge);
      back.searchParams.set('code', code);
    }
    return { status: 302, headers: { location: back.toString() }, body: '' };
  });
  ctx.route('GET', '/desktop/signed-in', () => ({
    headers: { 'content-type': 'text/html; charset=utf-8' },
    body: '<!doctype html><title>Signed in</title><h1>You are signed in</h1>',
  }));

  ctx.route('POST', '/api/v1/auth/desktop/token', (req) => {
    const b = req.json();
    const challenge = st.codes.get(b.code);
    if (typeof b.code !== 'string' || typeof b.codeVerifier !== 'string' || challenge === undefined)
      return { status: 400, json: { code: 'INVALID_CODE', message: 'unknown code' } };
    st.codes.delete(b.code);
    if (base64url(crypto.createHash('sha256').update(b.codeVerifier, 'ascii').digest()) !== challenge)
      return { status: 400, json: { code: 'PKCE_MISMATCH', message: 'verifier does not match' } };
    return { json: { ...issue(), user: st.user } };
  });
  ctx.route('POST', '/api/v1/auth/refresh', (req) => {
    const b = req.json();
    if (!st.refresh.has(b.refreshToken)) return { status: 401, json: { code: 'INVALID_REFRESH_TOKEN', message: 'refused' } };
    st.refresh.delete(b.refreshToken);
    return { json: issue() };
  });
  ctx.route('POST', '/api/v1/auth/logout', (req) => {
    if (!authorized(req)) return unauthorized;
    const b = req.json();
    st.refresh.delete(b.refreshToken);
    st.access.delete(bearer(req));
    st.revoked.push(b.refreshToken);
    return { status: 204, body: '' };
  });
  ctx.route('GET', '/api/v1/users/:id', (req) => {
    if (!authorized(req)) return unauthorized;
    if (req.params.id !== st.user.id) return { status: 403, json: { code: 'FORBIDDEN', message: 'another user' } };
    return { json: st.user };
  });
  ctx.route('GET', '/api/v1/organizations', (req) => (authorized(req) ? { json: st.organizations } : unauthorized));
  ctx.route('GET', '/api/v1/organizations/:orgId/members/me', (req) => {
    if (!authorized(req)) return unauthorized;
    const m = st.members[req.params.orgId];
    return m ? { json: m } : { status: 404, json: { code: 'NOT_A_MEMBER' } };
  });
  ctx.route('GET', '/api/v1/organizations/:orgId/members/settings/me', (req) => {
    if (!authorized(req)) return unauthorized;
    const s = st.settings[req.params.orgId];
    return s ? { json: s } : { status: 404, json: { code: 'NOT_A_MEMBER' } };
  });

  // Control: replace parts of the account data; expire every access token; read what happened.
  ctx.control('POST', 'account', (req) => {
    const b = req.json();
    for (const k of ['user', 'organizations', 'members', 'settings', 'expiresIn', 'refreshExpiresIn']) if (k in b) st[k] = b[k];
    if ('signIn' in b) st.signIn = { deny: null, ...b.signIn };
    return { json: { ok: true } };
  });
  // A token pair without the browser round trip, for tests of the calls behind the sign-in.
  ctx.control('POST', 'account/issue', () => ({ json: issue() }));
  ctx.control('POST', 'account/expire-access', () => {
    st.access.clear();
    return { json: { ok: true } };
  });
  ctx.control('GET', 'account/state', () => ({
    json: { issued: st.issued, revoked: st.revoked, liveRefreshTokens: st.refresh.size, pendingCodes: st.codes.size },
  }));
}
