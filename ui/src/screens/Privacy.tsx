import { useState } from "preact/hooks";

import { invoke, openUrl } from "../bridge";

declare const __PRIVACY_POLICY_URL__: string;
declare const __PRIVACY_CONTACT_EMAIL__: string;

/** The policy version the member consents to; the core stores the same number. */
export const PRIVACY_POLICY_VERSION = 1;
export const PRIVACY_EFFECTIVE_DATE = "26 June 2026";
export const PRIVACY_POLICY_URL = __PRIVACY_POLICY_URL__;
export const PRIVACY_CONTACT_EMAIL = __PRIVACY_CONTACT_EMAIL__;

const CONSENT_FAILED = "Could not save your consent. Please try again, or restart the app if this keeps happening.";

const COLLECTED: [string, string][] = [
  ["Time worked", "When you start and stop the timer, recorded in 10-minute blocks."],
  ["Activity level", "Whether there was keyboard and mouse input in each second — never which keys you pressed."],
  ["Screenshots", "Periodic captures of your screen, if your organization enables them; never during idle time or breaks."],
  [
    "Application & website usage",
    "The active application and website domain while you are active; full addresses only if your organization enables them.",
  ],
  ["Idle time", "Periods without input, which are not counted as work unless you confirm them."],
  [
    "Network",
    "Only with your organization's location-based tracking: your public IP address and your router's hardware address, recorded with each block of time to tell office from remote work. No physical location. You can see it under Preferences → Data Collection.",
  ],
];

export function PrivacyScreen() {
  const [ticked, setTicked] = useState(false);
  const [pending, setPending] = useState<"accept" | "decline" | null>(null);
  const [error, setError] = useState<string | null>(null);

  const accept = () => {
    if (!ticked || pending !== null) return;
    setPending("accept");
    setError(null);
    invoke("cmd_accept_privacy").catch((e) => {
      console.error("cmd_accept_privacy failed", e);
      setError(CONSENT_FAILED);
      setPending(null);
    });
  };

  const decline = () => {
    if (pending !== null) return;
    setPending("decline");
    invoke("cmd_decline_privacy").catch(() => setPending(null));
  };

  const contact = (
    <button type="button" class="link" onClick={() => openUrl(`mailto:${PRIVACY_CONTACT_EMAIL}`)}>
      {PRIVACY_CONTACT_EMAIL}
    </button>
  );

  return (
    <div class="privacy">
      <header class="privacy__header">
        <img src="/playstore.png" alt="" width={28} height={28} />
        <div>
          <h1>Privacy Policy</h1>
          <p class="privacy__version">
            Version {PRIVACY_POLICY_VERSION} · Effective {PRIVACY_EFFECTIVE_DATE}
          </p>
        </div>
      </header>
      <div class="privacy__body">
        <p>
          Tembrel is a workplace time-tracking application. While the timer is running, it collects the following data
          from this device:
        </p>
        <ul>
          {COLLECTED.map(([name, text]) => (
            <li key={name}>
              <strong>{name}</strong> — {text}
            </li>
          ))}
        </ul>
        <p>
          This data is collected only while the timer runs and is shared with your organization's administrators for
          time tracking and payroll. Crash and error diagnostics (which can include log files) and update checks happen
          regardless of the timer.
        </p>
        <h2>Who is responsible</h2>
        <p>
          Your employer is the controller of the tracking data; the maker of Tembrel processes it on your employer's
          behalf. Questions about your data can go to {contact}.
        </p>
        <h2>Where data is stored</h2>
        <p>Data is sent over an encrypted connection and stored on servers in Germany (European Union).</p>
        <h2>Your rights</h2>
        <p>Under the GDPR you have the right to:</p>
        <ul>
          <li>access your data;</li>
          <li>have it corrected or erased;</li>
          <li>restrict or object to its processing, and receive a portable copy;</li>
          <li>withdraw your consent;</li>
          <li>complain to a data protection supervisory authority.</li>
        </ul>
        <p>You exercise these rights through your organization's administrator or at {contact}.</p>
        <p>
          The complete policy, with retention periods and sub-processors, is available online.{" "}
          <button type="button" class="link" onClick={() => openUrl(PRIVACY_POLICY_URL)}>
            Read the full privacy policy →
          </button>
        </p>
      </div>
      <footer class="privacy__footer">
        <label class="privacy__consent">
          <input type="checkbox" checked={ticked} onChange={(e) => setTicked(e.currentTarget.checked)} />
          <span>I have read and agree to the Privacy Policy and consent to the collection of the data described above.</span>
        </label>
        {error && (
          <p class="privacy__error" role="alert">
            {error}
          </p>
        )}
        <div class="privacy__buttons">
          <button type="button" class="btn btn--decline" disabled={pending !== null} onClick={decline}>
            {pending === "decline" ? "Quitting…" : "Decline & Quit"}
          </button>
          <button type="button" class="btn btn--primary" disabled={pending !== null || !ticked} onClick={accept}>
            {pending === "accept" ? "Continuing…" : "Agree & Continue"}
          </button>
        </div>
      </footer>
    </div>
  );
}
