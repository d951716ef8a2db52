// The two informational windows of the tray menu: the update check and About.
import { useEffect, useState } from "preact/hooks";

import { closeWindow, invoke } from "../bridge";
import { Spinner } from "../components/Spinner";
import type { UpdateCheck } from "../protocol";
import "./info.css";

declare const __MAKER_NAME__: string;
declare const __MAKER_ADDRESS__: string;

export const MAKER_NAME = __MAKER_NAME__;
export const MAKER_ADDRESS = __MAKER_ADDRESS__;
/** The first year of the program; the footer's range runs from it to the current year. */
export const FIRST_YEAR = 2025;

export function copyrightYears(now: Date): string {
  const year = now.getFullYear();
  return year > FIRST_YEAR ? `${FIRST_YEAR}–${year}` : String(FIRST_YEAR);
}

type CheckState =
  | { kind: "checking" }
  | { kind: "result"; answer: UpdateCheck }
  | { kind: "installing" }
  | { kind: "error"; message: string };

const textOr = (e: unknown, fallback: string) => (typeof e === "string" ? e : fallback);

export function UpdateCheckScreen() {
  const [state, setState] = useState<CheckState>({ kind: "checking" });

  const check = () => {
    setState({ kind: "checking" });
    invoke("cmd_check_for_updates").then(
      (answer) =>
        setState(
          answer !== null && typeof answer === "object"
            ? { kind: "result", answer }
            : { kind: "error", message: "Couldn't check for updates." },
        ),
      (e) => setState({ kind: "error", message: textOr(e, "Couldn't check for updates.") }),
    );
  };

  const install = () => {
    setState({ kind: "installing" });
    // After a successful installation the program restarts; until then the spinner stays.
    invoke("cmd_download_and_install").catch((e) => setState({ kind: "error", message: textOr(e, "Update failed.") }));
  };

  useEffect(() => {
    check();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") closeWindow();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  let body;
  if (state.kind === "checking" || state.kind === "installing") {
    body = (
      <div class="info-busy" role="status">
        <Spinner />
        <p>{state.kind === "checking" ? "Checking for updates…" : "Downloading & installing…"}</p>
      </div>
    );
  } else if (state.kind === "error") {
    body = (
      <>
        <h1>Couldn't check for updates</h1>
        <p class="info-line info-line--error">{state.message}</p>
        <div class="info-buttons">
          <button type="button" class="btn btn--white" onClick={() => closeWindow()}>
            Close
          </button>
          <button type="button" class="btn btn--primary" onClick={check}>
            Try Again
          </button>
        </div>
      </>
    );
  } else if (state.answer.updateAvailable) {
    body = (
      <>
        <h1>A new version is available</h1>
        <p class="info-line">
          {"Tembrel " + state.answer.newVersion + " is available (you have" + " " + state.answer.currentVersion + ")."}
        </p>
        <div class="info-buttons">
          <button type="button" class="btn btn--white" onClick={() => closeWindow()}>
            Later
          </button>
          <button type="button" class="btn btn--primary info-buttons__double" onClick={install}>
            Download &amp; Install
          </button>
        </div>
      </>
    );
  } else {
    body = (
      <>
        <h1>You're up to date!</h1>
        <p class="info-line">{"Tembrel " + state.answer.currentVersion + " is currently the newest version available."}</p>
        <div class="info-buttons">
          <button type="button" class="btn btn--primary" onClick={() => closeWindow()}>
            OK
          </button>
        </div>
      </>
    );
  }

  return (
    <main class="info info--updates" data-state={state.kind}>
      <img class="info-logo" src="/playstore.png" alt="" width={64} height={64} />
      {body}
    </main>
  );
}

interface Component {
  name: string;
  version?: string;
  license: string;
}

function entries(value: unknown): Component[] {
  return Array.isArray(value) ? value.filter((e) => e !== null && typeof e === "object" && typeof e.name === "string") : [];
}

/** The core's components first, then the interface's. */
export async function readComponents(): Promise<Component[]> {
  const list = await (await fetch("/licenses.json")).json();
  return [...entries(list?.core), ...entries(list?.ui)];
}

export function AboutScreen() {
  const version = new URLSearchParams(location.search).get("version") ?? "";
  const [components, setComponents] = useState<Component[] | null>(null);

  useEffect(() => {
    readComponents().then(setComponents, (e) => {
      console.warn("[about] reading the licence list failed:", e);
      setComponents([]);
    });
  }, []);

  return (
    <main class="info info--about">
      <img class="info-logo" src="/playstore.png" alt="" width={64} height={64} />
      <h1>Tembrel</h1>
      <p class="info-line">Version {version}</p>
      <section class="licenses" aria-label="Open-source libraries">
        <h2>
          Open-source libraries
          {components !== null && components.length > 0 ? ` (${components.length})` : ""}
        </h2>
        {components === null ? (
          <p class="licenses__loading">Loading…</p>
        ) : (
          <ul>
            {components.map((c, i) => (
              <li key={i}>
                <span class="licenses__name">
                  {c.name}
                  {c.version ? " " + c.version : ""}
                </span>
                <span class="licenses__license">{c.license}</span>
              </li>
            ))}
          </ul>
        )}
      </section>
      <footer class="info-footer">
        <p>
          © {copyrightYears(new Date())} {MAKER_NAME}
        </p>
        <p>{MAKER_ADDRESS}</p>
      </footer>
    </main>
  );
}
