import { useEffect, useState } from "preact/hooks";

import { invoke } from "../bridge";
import { Spinner } from "../components/Spinner";
import { TitleBar, guessDrawsTitleBar } from "../components/TitleBar";
import { subscribeEvent } from "../events";
import { TrackerScreen, type TrackerUser } from "./Tracker";

// Waits between readings of the member after a failure; the last one repeats without end.
const USER_RETRY_MS = [100, 250, 500, 1000, 2000];

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * Reads the signed-in member, retrying a failed reading until it answers. Gives up without an
 * answer once `gone()` says the caller has left.
 */
export async function readCurrentUser(gone: () => boolean): Promise<TrackerUser | null | undefined> {
  for (let attempt = 0; ; attempt++) {
    try {
      return await invoke<TrackerUser | null>("cmd_get_current_user");
    } catch (e) {
      console.warn("[session] reading the current user failed, retrying:", e);
    }
    await sleep(USER_RETRY_MS[Math.min(attempt, USER_RETRY_MS.length - 1)]);
    if (gone()) return undefined;
  }
}

/** What the main window shows: its title bar and, once a member is signed in, the tracker. */
export function MainFrame() {
  const [drawsTitleBar, setDrawsTitleBar] = useState(() => guessDrawsTitleBar(navigator.userAgent));
  const [user, setUser] = useState<TrackerUser | null>(null);
  const [loading, setLoading] = useState(true);
  const [reading, setReading] = useState(0);

  useEffect(() => {
    invoke<boolean>("cmd_draws_own_titlebar").then(
      (v) => setDrawsTitleBar(v === true),
      () => {},
    );
  }, []);

  useEffect(() => {
    let gone = false;
    readCurrentUser(() => gone).then((u) => {
      if (gone || u === undefined) return;
      setUser(u);
      setLoading(false);
    });
    return () => {
      gone = true;
    };
  }, [reading]);

  subscribeEvent("user-updated", () => setReading((n) => n + 1));
  subscribeEvent("session-expired", () => setUser(null));

  // The member's profile is refreshed whenever a member appears and on every focus while one is.
  const remoteId = user?.remote_id ?? null;
  useEffect(() => {
    if (remoteId === null) return;
    const refresh = () => void invoke("cmd_refresh_user").catch(() => {});
    refresh();
    window.addEventListener("focus", refresh);
    return () => window.removeEventListener("focus", refresh);
  }, [remoteId]);

  return (
    <div class={`frame ${drawsTitleBar ? "frame--titlebar" : ""}`}>
      {drawsTitleBar && <TitleBar />}
      <div class="frame__content">
        {loading ? (
          <div class="dark-loading">
            <Spinner />
          </div>
        ) : user ? (
          <TrackerScreen key={user.remote_id} user={user} onLogout={() => setUser(null)} showUpdateBanner={false} />
        ) : null}
      </div>
    </div>
  );
}
