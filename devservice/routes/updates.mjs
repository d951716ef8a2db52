// The update feed: one JSON document naming the newest version and, per platform, where its
// package lies and its signature. Tests set the offered version through /__control/updates.
function freshState() {
  return { version: '1.0.36', notes: null, pubDate: '2024-01-01T00:00:00Z', signature: '' };
}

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

  ctx.control('POST', 'updates', (req) => {
    const b = req.json();
    for (const k of ['version', 'notes', 'pubDate', 'signature']) if (k in b) st[k] = b[k];
    return { json: { ok: true } };
  });
}
