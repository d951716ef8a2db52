import { render } from "preact";

import { applyPalette } from "./colors";
import { ErrorGuard } from "./components/ErrorGuard";
import { isIdleStandby, screenOf, type ScreenKey } from "./routes";
import { MainFrame } from "./screens/MainFrame";
import { Placeholder } from "./screens/Placeholder";
import { PrivacyScreen } from "./screens/Privacy";
import { WelcomeScreen } from "./screens/Welcome";
import "./styles.css";

// Screens still to come show a placeholder with their window's subject.
const PLACEHOLDERS: Partial<Record<ScreenKey, string>> = {
  idle: "Idle time",
  notes: "Add a work note",
  "report-error": "Report a problem",
  "check-updates": "Check for updates",
  about: "About Tembrel",
  preferences: "Preferences",
};

function Screen({ screen }: { screen: ScreenKey }) {
  if (screen === "tracker") return <MainFrame />;
  if (screen === "welcome") return <WelcomeScreen />;
  if (screen === "privacy") return <PrivacyScreen />;
  return <Placeholder screen={screen} title={PLACEHOLDERS[screen] ?? ""} />;
}

function start(): void {
  const root = document.getElementById("root");
  if (!root) return;
  applyPalette(document.documentElement);
  const screen = screenOf(location.pathname);
  // The idle window built hidden at start shows nothing until the core points it at a prompt.
  if (screen === "idle" && isIdleStandby(location.search)) return;
  document.documentElement.dataset.screen = screen;
  render(
    <ErrorGuard>
      <Screen screen={screen} />
    </ErrorGuard>,
    root,
  );
}

start();
