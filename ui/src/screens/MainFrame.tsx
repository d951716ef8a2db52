import { useEffect, useRef, useState } from "preact/hooks";

import {
  errorReason,
  errorText,
  invoke,
  notificationPermission,
  requestNotificationPermission,
  showNotification,
} from "../bridge";
import { Spinner } from "../components/Spinner";
import { TitleBar, guessDrawsTitleBar } from "../components/TitleBar";
import { subscribeEvent } from "../events";
import { CloseDialog, PermissionsPrompt } from "../frame/FrameDialogs";
import {
  ALL_NOTIFICATIONS,
  markTrayNoticeShown,
  needsCloseDialog,
  pickNotificationChoices,
  readTrayNoticeShown,
  TEXTS,
  type CloseRequest,
  type NotificationChoices,
  type UpdateProgress,
} from "../frame/frameLogic";
import { keyringNotice, keyringState } from "../frame/keyring";
import { UpdateBanner } from "../frame/UpdateBanner";
import "../frame/frame.css";
import type { KeyringStateName, User } from "../protocol";
import { TrackerScreen } from "./Tracker";

// Waits between readings of the member after a failure; the last one repeats without end.
const USER_RETRY_MS = [100, 250, 500, 1000, 2000];

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * Reads the signed-in member, retrying a failed reading until it answers. Gives up without an
 * answer once `gone()` says the caller has left. A sign-in whose tokens cannot be read is not
 * read again (that cannot mend it): `onUnreadable` is told and the answer is null.
 */
export async function readCurrentUser(gone: () => boolean, onUnreadable?: () => void): Promise<User | null | undefined> {
  for (let attempt = 0; ; attempt++) {
    try {
      return await invoke("cmd_get_current_user");
    } catch (e) {
      if (errorReason(e) === "TOKENS_UNREADABLE") {
        onUnreadable?.();
        return null;
      }
      console.warn("[session] reading the current user failed, retrying:", e);
    }
    await sleep(USER_RETRY_MS[Math.min(attempt, USER_RETRY_MS.length - 1)]);
    if (gone()) return undefined;
  }
}

/** Decided once: granted already, or not refused when asked; a failing query does not forbid. */
async function mayNotify(): Promise<boolean> {
  try {
    if ((await notificationPermission()) === "granted") return true;
    return (await requestNotificationPermission()) !== "denied";
  } catch {
    return true;
  }
}

/** Shows the one notice of the first hiding to the tray; mounted only while it has not come yet. */
function TrayNotice({ notify }: { notify: (body: string) => void }) {
  subscribeEvent("hid-to-tray", () => {
    if (readTrayNoticeShown()) return;
    // Set before showing, so the notice comes at most once even when it cannot be shown.
    markTrayNoticeShown();
    notify(TEXTS.trayNotice);
  });
  return null;
}

/** A strip across the top that asks for a restart, or for the keyring. */
function WarningBanner({
  tone,
  text,
  onQuit,
  button = "Quit App",
}: {
  tone: "red" | "amber";
  text: string;
  onQuit: (() => void) | null;
  button?: string;
}) {
  return (
    <div class={`warning-banner warning-banner--${tone}`} role="alert">
      <svg class="warning-banner__icon" viewBox="0 0 24 24" aria-hidden="true">
        <path d="M12 4l9 16H3z" />
        <path d="M12 10v4M12 17v.5" />
      </svg>
      <span class="warning-banner__text">{text}</span>
      {onQuit && (
        <button type="button" class="warning-banner__button" onClick={onQuit}>
          {button}
        </button>
      )}
    </div>
  );
}

/** What the main window shows: its title bar, the tracker of the signed-in member and the notices around it. */
export function MainFrame() {
  const [drawsTitleBar, setDrawsTitleBar] = useState(() => guessDrawsTitleBar(navigator.userAgent));
  const [user, setUser] = useState<User | null>(null);
  const [loading, setLoading] = useState(true);
  const [reading, setReading] = useState(0);
  // Pushed by the core whenever it changes; read once at the start.
  const [keyring, setKeyring] = useState<KeyringStateName>("unlocked");
  const [tokensUnreadable, setTokensUnreadable] = useState(false);

  const [updateVersion, setUpdateVersion] = useState<string | null>(null);
  const [bannerDismissed, setBannerDismissed] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [progress, setProgress] = useState<UpdateProgress | null>(null);
  const [updateError, setUpdateError] = useState<string | null>(null);

  const [closeRequest, setCloseRequest] = useState<CloseRequest | null>(null);
  const [quitting, setQuitting] = useState(false);

  const [inputNeeded, setInputNeeded] = useState(false);
  const [captureNeeded, setCaptureNeeded] = useState(false);
  const [captureRestartNeeded, setCaptureRestartNeeded] = useState(false);
  const [listenerDied, setListenerDied] = useState(false);
  // The tracker's compact strip has no room for the card or a banner: they wait for the full layout.
  const [compact, setCompact] = useState(false);

  // Read by event handlers only; nothing on screen depends on them.
  const notifyAllowed = useRef<boolean | null>(null);
  const choices = useRef<NotificationChoices>({ ...ALL_NOTIFICATIONS });
  const lastRunning = useRef<boolean | null>(null);
  const [trayNoticePending] = useState(() => !readTrayNoticeShown());

  const notify = (body: string, silent = false) => {
    if (notifyAllowed.current !== true) return;
    showNotification(body, silent).catch((e) => console.warn("[notify] showing a notification failed:", e));
  };

  const readChoices = () =>
    invoke("cmd_get_client_prefs").then(
      (prefs) => (choices.current = pickNotificationChoices(prefs)),
      () => {},
    );

  useEffect(() => {
    let gone = false;
    invoke("cmd_draws_own_titlebar").then(
      (v) => setDrawsTitleBar(v === true),
      () => {},
    );
    mayNotify().then((allowed) => {
      if (!gone) notifyAllowed.current = allowed;
    });
    readChoices();
    invoke("cmd_get_keyring_state").then(
      (status) => {
        if (!gone) setKeyring(keyringState(status));
      },
      () => {},
    );
    invoke("cmd_get_pending_update").then(
      (version) => {
        if (gone || version === null || version === undefined) return;
        setUpdateVersion(String(version));
        setBannerDismissed(false);
      },
      () => {},
    );
    invoke("cmd_get_timer_state").then(
      (state) => {
        if (!gone && lastRunning.current === null && state && typeof state.is_running === "boolean")
          lastRunning.current = state.is_running;
      },
      () => {},
    );
    return () => {
      gone = true;
    };
  }, []);

  useEffect(() => {
    let gone = false;
    setTokensUnreadable(false);
    readCurrentUser(
      () => gone,
      () => setTokensUnreadable(true),
    ).then((u) => {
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
  subscribeEvent("keyring-state-changed", (status) => {
    const state = keyringState(status);
    setKeyring(state);
    // A value that could not be read may read now that the keyring answered anew.
    if (state === "unlocked" && tokensUnreadable) setReading((n) => n + 1);
  });

  subscribeEvent("update-available", (version) => {
    setUpdateVersion(String(version));
    setBannerDismissed(false);
  });
  subscribeEvent("update-progress", (p) => setProgress(p));

  subscribeEvent("close-requested-with-unsynced", (request) =>
    setCloseRequest(needsCloseDialog(request) ? request : null),
  );

  subscribeEvent("accessibility-required", () => setInputNeeded(true));
  subscribeEvent("accessibility-granted", () => setInputNeeded(false));
  subscribeEvent("screen-recording-required", () => setCaptureNeeded(true));
  subscribeEvent("screen-recording-needs-restart", () => {
    setCaptureNeeded(false);
    setCaptureRestartNeeded(true);
  });
  subscribeEvent("listener-died", () => setListenerDied(true));

  subscribeEvent("client-prefs-changed", () => void readChoices());
  subscribeEvent("reminder-due", () => notify(TEXTS.reminder));
  subscribeEvent("screenshot-taken", () => {
    if (choices.current.notify_on_screenshot) notify(TEXTS.screenshot, !choices.current.notify_sound);
  });
  subscribeEvent("timer-tick", (tick) => {
    if (!tick || typeof tick.is_running !== "boolean") return;
    const before = lastRunning.current;
    if (before !== null && before !== tick.is_running && choices.current.notify_on_timer_toggle)
      notify(tick.is_running ? TEXTS.timerStarted : TEXTS.timerStopped);
    lastRunning.current = tick.is_running;
  });

  // The member's profile is refreshed whenever a member appears and on every focus while one is.
  const remoteId = user?.remote_id ?? null;
  useEffect(() => {
    if (remoteId === null) return;
    const refresh = () => void invoke("cmd_refresh_user").catch(() => {});
    refresh();
    window.addEventListener("focus", refresh);
    return () => window.removeEventListener("focus", refresh);
  }, [remoteId]);

  const closeDialogOpen = needsCloseDialog(closeRequest);
  const promptOpen = user !== null && (inputNeeded || captureNeeded);

  // Escape closes the frame's own cards before the screen below sees the key.
  const open = useRef({ closeDialogOpen, promptOpen });
  open.current = { closeDialogOpen, promptOpen };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      const { closeDialogOpen: dialog, promptOpen: prompt } = open.current;
      if (!dialog && !prompt) return;
      e.stopImmediatePropagation();
      e.preventDefault();
      setCloseRequest(null);
      setInputNeeded(false);
      setCaptureNeeded(false);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  const install = () => {
    setInstalling(true);
    setProgress(null);
    setUpdateError(null);
    invoke("cmd_download_and_install")
      .catch((e) => setUpdateError(errorText(e)))
      .finally(() => setInstalling(false));
  };

  const quitFromDialog = (cmd: "cmd_stop_and_quit" | "cmd_force_quit") => {
    if (quitting) return;
    setQuitting(true);
    invoke(cmd).catch((e) => {
      console.error(`[close] ${cmd} failed:`, e);
      setQuitting(false);
    });
  };

  const quitFromPrompt = () => void invoke("cmd_stop_and_quit").catch((e) => console.error("[permissions] cmd_stop_and_quit failed:", e));
  const quitFromBanner = () => void invoke("cmd_stop_and_quit").catch(() => {});
  const openSettings = (cmd: "cmd_open_accessibility_settings" | "cmd_open_screen_recording_settings") => () => void invoke(cmd).catch((e) => console.error(`[permissions] ${cmd} failed:`, e));

  const showBanner = updateVersion !== null && !bannerDismissed && !compact;
  const keyringStrip = tokensUnreadable ? keyringNotice("unreadable") : user ? keyringNotice(keyring) : null;
  const askKeyring = () => void invoke("cmd_unlock_keyring").catch((e) => console.error("[keyring] cmd_unlock_keyring failed:", e));

  return (
    <div class={`frame ${drawsTitleBar ? "frame--titlebar" : ""}`}>
      {drawsTitleBar && <TitleBar />}
      <div class="frame__content">
        {compact ? null : listenerDied ? (
          <WarningBanner tone="red" text={TEXTS.listenerDied} onQuit={quitFromBanner} />
        ) : captureRestartNeeded ? (
          <WarningBanner tone="amber" text={TEXTS.captureRestart} onQuit={quitFromBanner} />
        ) : keyringStrip ? (
          <WarningBanner
            tone="amber"
            text={keyringStrip.text}
            onQuit={keyringStrip.action ? askKeyring : null}
            button={keyringStrip.action ?? undefined}
          />
        ) : null}
        {loading ? (
          <div class="dark-loading">
            <Spinner />
          </div>
        ) : user ? (
          <TrackerScreen
            key={user.remote_id}
            user={user}
            onLogout={() => setUser(null)}
            showUpdateBanner={showBanner}
            onCompactChange={setCompact}
          />
        ) : null}
        {showBanner && (
          <UpdateBanner
            version={updateVersion}
            installing={installing}
            progress={progress}
            error={updateError}
            onInstall={install}
            onDismiss={() => setBannerDismissed(true)}
          />
        )}
        {promptOpen && (
          <PermissionsPrompt
            inputNeeded={inputNeeded}
            captureNeeded={captureNeeded}
            onSkip={() => {
              setInputNeeded(false);
              setCaptureNeeded(false);
            }}
            onOpenInput={openSettings("cmd_open_accessibility_settings")}
            onOpenCapture={openSettings("cmd_open_screen_recording_settings")}
            onQuit={quitFromPrompt}
          />
        )}
        {closeDialogOpen && (
          <CloseDialog
            request={closeRequest}
            quitting={quitting}
            onStopAndQuit={() => quitFromDialog("cmd_stop_and_quit")}
            onGoBack={() => setCloseRequest(null)}
            onForceQuit={() => quitFromDialog("cmd_force_quit")}
          />
        )}
      </div>
      {trayNoticePending && <TrayNotice notify={(body) => notify(body)} />}
    </div>
  );
}
