// The update feed: one JSON document naming the newest version and, per platform, where its
// package lies and its signature; and the package itself. Tests set the offered version, the
// signature and the package (with a pause between its pieces, pieceDelayMs) through
// /__control/updates.
function freshState() {
  return {
    version: '1.0.36', notes: null, pubDate: '2024-01-01T00:00:00Z', signature: '',
    packageBase64: '', withLength: true, pieceDelayMs: 0,
  };
}

// A package answered in pieces; without a length it goes out chunked.
const PIECE_BYTES = 16 * 1024;

export function register(ctx) {
  let st = freshState();
  ctx.onReset(() => {
    st = freshState();
  });

  ctx.route('GET', '/updates/latest.json', () => ({
    json: {
      version: st.version,
      notes: st.notes,
      pub_date: st.pubDate,
      platforms: {
        'linux-x86_64': { url: `${ctx.origin()}/updates/tembrel-${st.version}-x86_64.tar.gz`, signature: st.signature },
      },
    },
  }));

  ctx.route('GET', '/updates/:file', (req) => {
    if (req.params.file !== `tembrel-${st.version}-x86_64.tar.gz` || !st.packageBase64) {
      return { status: 404, json: { error: 'no such package' } };
    }
    const body = Buffer.from(st.packageBase64, 'base64');
    const pieces = [];
    for (let at = 0; at < body.length; at += PIECE_BYTES) pieces.push(body.subarray(at, at + PIECE_BYTES));
    const headers = { 'content-type': 'application/octet-stream' };
    if (st.withLength) headers['content-length'] = String(body.length);
    return { status: 200, headers, pieces, pieceDelayMs: st.pieceDelayMs };
  });

  ctx.control('POST', 'updates', (req) => {
    const b = req.json();
    for (const k of ['version', 'notes', 'pubDate', 'signature', 'packageBase64', 'withLength', 'pieceDelayMs']) {
      if (k in b) st[k] = b[k];
    }
    return { json: { ok: true } };
  });
}
