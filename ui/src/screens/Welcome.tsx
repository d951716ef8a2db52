import { useState } from "preact/hooks";

import { errorReason, invoke, openUrl } from "../bridge";
import { Spinner } from "../components/Spinner";
import { subscribeEvent } from "../events";
import { keyringCause, keyringState } from "../frame/keyring";

export interface SignInFailure {
  title: string;
  offerLink: boolean;
  /** Why, on a line of its own under the title (a session the keyring could not keep). */
  cause?: string;
}

export const signInErrors: Record<string, SignInFailure> = {
  TIMED_OUT: { title: "The sign-in wasn't completed in the browser. Please try again.", offerLink: true },
  DENIED: { title: "The sign-in was not approved. Please try again.", offerLink: false },
  BROWSER_OPEN_FAILED: {
    title: "Couldn't open your web browser. Copy the link below and open it in a browser on this computer.",
    offerLink: true,
  },
  LISTENER_FAILED: {
    title:
      "Tembrel couldn't listen for the browser's reply on this computer. Check your firewall or security software and try again.",
    offerLink: false,
  },
  CODE_REJECTED: { title: "The sign-in expired or was already used. Please try again.", offerLink: false },
  OFFLINE: { title: "Couldn't reach Tembrel. Check your internet connection and try again.", offerLink: false },
  ALREADY_IN_PROGRESS: {
    title: "A sign-in is already open in your browser. Finish it there, or cancel and try again.",
    offerLink: true,
  },
  SESSION_STORE_FAILED: {
    title: "Signed in, but the session couldn't be saved on this computer. Please try again.",
    offerLink: false,
  },
};

const GENERIC_FAILURE: SignInFailure = { title: "Something went wrong. Please try again.", offerLink: false };

/** The failure to show for a sign-in's error value; none for a cancelled sign-in. */
export function describeSignInError(error: unknown): SignInFailure | null {
  const reason = errorReason(error);
  if (reason === "CANCELLED") return null;
  if (reason !== undefined && Object.prototype.hasOwnProperty.call(signInErrors, reason)) {
    const keyring = error !== null && typeof error === "object" ? (error as { keyring?: unknown }).keyring : undefined;
    const cause = keyring === undefined ? null : keyringCause(keyringState(keyring));
    return cause ? { ...signInErrors[reason], cause } : signInErrors[reason];
  }
  return GENERIC_FAILURE;
}

async function writeClipboard(text: string, field: HTMLInputElement | null): Promise<boolean> {
  if (navigator.clipboard?.writeText) {
    try {
      await navigator.clipboard.writeText(text);
      return true;
    } catch {
      return false;
    }
  }
  // Pages of a custom scheme may lack the asynchronous clipboard; the field's selection still copies.
  if (!field) return false;
  field.select();
  try {
    return document.execCommand("copy");
  } catch {
    return false;
  }
}

export function WelcomeScreen() {
  const [phase, setPhase] = useState<"idle" | "waiting">("idle");
  const [failure, setFailure] = useState<SignInFailure | null>(null);
  const [link, setLink] = useState<string | null>(null);
  const [helpOpen, setHelpOpen] = useState(false);
  const [copied, setCopied] = useState(false);
  const [field, setField] = useState<HTMLInputElement | null>(null);

  subscribeEvent("browser-sign-in-url", (p) => {
    if (p && typeof p === "object" && typeof p.url === "string") {
      setLink(p.url);
      setCopied(false);
    }
  });

  const signIn = () => {
    setFailure(null);
    setLink(null);
    setPhase("waiting");
    invoke("cmd_sign_in_with_browser").then(
      () => {
        setPhase("idle");
        setLink(null);
        setHelpOpen(false);
        setCopied(false);
      },
      (e) => {
        const shown = describeSignInError(e);
        setFailure(shown);
        if (shown?.offerLink) setHelpOpen(true);
        setPhase("idle");
      },
    );
  };

  const cancel = () => void invoke("cmd_cancel_browser_sign_in").catch(() => {});

  const signUp = () =>
    void invoke("cmd_sign_up_url").then(
      (url) => typeof url === "string" && openUrl(url),
      () => {},
    );

  const copy = () => {
    if (link === null) return;
    writeClipboard(link, field).then((ok) => ok && setCopied(true));
  };

  const showLinkBox = link !== null && (phase === "waiting" || failure?.offerLink === true);

  return (
    <main class="welcome">
      <div class="welcome__column">
        <img src="/playstore.png" alt="" width={56} height={56} class="welcome__logo" />
        <h1>Welcome to Tembrel</h1>
        {failure && (
          <p class="welcome__error" role="alert">
            {failure.title}
            {failure.cause && (
              <span class="welcome__error-cause" data-testid="sign-in-cause">
                {failure.cause}
              </span>
            )}
          </p>
        )}
        {phase === "waiting" ? (
          <div class="welcome__waiting">
            <div class="welcome__waiting-line">
              <Spinner />
              <span>Finish signing in in your browser…</span>
            </div>
            <button type="button" class="btn btn--white btn--wide" onClick={cancel}>
              Cancel
            </button>
          </div>
        ) : (
          <button type="button" class="btn btn--primary btn--wide" onClick={signIn}>
            Sign into your account
          </button>
        )}
        <button type="button" class="link welcome__help-toggle" aria-expanded={helpOpen} onClick={() => setHelpOpen(!helpOpen)}>
          Having trouble signing in?
        </button>
        {helpOpen && (
          <div class="welcome__help" data-testid="help-panel">
            <p>
              Signing in opens in your web browser. If it did not open, copy the link and paste it into a browser on this
              computer.
            </p>
            {showLinkBox && (
              <div class="welcome__link-box">
                <input
                  ref={setField}
                  type="text"
                  readOnly
                  aria-label="Sign-in link"
                  value={link ?? ""}
                  onFocus={(e) => e.currentTarget.select()}
                />
                <button type="button" class="btn btn--white" onClick={copy}>
                  {copied ? "Copied" : "Copy link"}
                </button>
              </div>
            )}
          </div>
        )}
        <p class="welcome__signup">
          Don't have an account?{" "}
          <button type="button" class="link" onClick={signUp}>
            Sign up for free
          </button>
        </p>
      </div>
    </main>
  );
}
