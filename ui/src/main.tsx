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
// The shared sheet, then the main window's own beside their components: after every other
// screen's sheet and in this order, which the cascade of their rules relies on.
import "./styles.css";
import "./screens/tracker/tracker.css";
import "./notices/notices.css";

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

/** Draws the screen of the page's address; nothing on standby. */
function show(root: HTMLElement): void {
  if (isStandby(location.search)) {
    delete document.documentElement.dataset.screen;
    render(null, root);
    return;
  }
  const screen = screenOf(location.pathname);
  document.documentElement.dataset.screen = screen;
  render(
    <ErrorGuard>
      <Screen screen={screen} />
    </ErrorGuard>,
    root,
  );
}

function start(): void {
  const root = document.getElementById("root");
  if (!root) return;
  applyPalette(document.documentElement);
  // A window built hidden at start (idle, and the windows kept ready) shows nothing until the core
  // points it at its screen: idle by a new page, the others in place, with the address replaced
  // and "popstate" sent, which also sends them back to standby when they close.
  show(root);
  addEventListener("popstate", () => show(root));
}

start();
