import { render } from "preact";

import { applyPalette } from "./colors";
import { ErrorGuard } from "./components/ErrorGuard";
import { isStandby, screenOf, type ScreenKey } from "./routes";
import { AboutScreen, UpdateCheckScreen } from "./screens/InfoScreens";
import { IdleScreen } from "./screens/Idle";
import { MainFrame } from "./screens/MainFrame";
import { Placeholder } from "./screens/Placeholder";
import { PreferencesScreen } from "./screens/Preferences";
import { PrivacyScreen } from "./screens/Privacy";
import { NotesForm, ReportForm } from "./screens/TextForms";
import { WelcomeScreen } from "./screens/Welcome";
import "./styles.css";

// Screens still to come show a placeholder with their window's subject.
const PLACEHOLDERS: Partial<Record<ScreenKey, string>> = {};

function Screen({ screen }: { screen: ScreenKey }) {
  if (screen === "tracker") return <MainFrame />;
  if (screen === "welcome") return <WelcomeScreen />;
  if (screen === "privacy") return <PrivacyScreen />;
  if (screen === "notes") return <NotesForm />;
  if (screen === "report-error") return <ReportForm />;
  if (screen === "check-updates") return <UpdateCheckScreen />;
  if (screen === "about") return <AboutScreen />;
  if (screen === "preferences") return <PreferencesScreen />;
  if (screen === "idle") return <IdleScreen />;
  return <Placeholder screen={screen} title={PLACEHOLDERS[screen] ?? ""} />;
}

function start(): void {
  const root = document.getElementById("root");
  if (!root) return;
  applyPalette(document.documentElement);
  const screen = screenOf(location.pathname);
  // A window built hidden at start shows nothing until the core points it at its screen, by a new
  // page (idle) or in place, with its address replaced and "popstate" sent (the windows kept ready).
  if (isStandby(location.search)) {
    addEventListener("popstate", function opened() {
      if (isStandby(location.search)) return;
      removeEventListener("popstate", opened);
      start();
    });
    return;
  }
  document.documentElement.dataset.screen = screen;
  render(
    <ErrorGuard>
      <Screen screen={screen} />
    </ErrorGuard>,
    root,
  );
}

start();
