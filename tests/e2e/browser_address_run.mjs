// Browser addresses in the usage rows of the real program, as an organisation with URL tracking
// sees them: Debian's Chromium (its accessibility tree on) shows a page of the stand-in in front of
// the throw-away desktop, with the session's accessibility bus running and the toolkits' bridges on
// (the program's own GTK bridge included). While the timer runs, the stored rows of Chromium carry
// the page's host, and with full URLs on the whole address its address bar shows; once with
// sampling inside the program, once through tembrel-helper (TEMBREL_OS_HELPER=1), each pass checked
// to have sampled as it should. The program's own windows stay readable on the accessibility bus
// meanwhile. Run by ctest inside tests/e2e/netns-run.sh with TEMBREL_DESKTOP_A11Y=1.
import {
  ARTIFACTS,
  check,
  control,
  DEVSERVICE,
  fatal,
  finish,
  firstStart,
  installFakeBrowser,
  log,
  pageAt,
  PROGRAM,
  programLog,
  ROOT,
  screenshot,
  sh,
  sql,
  STAND_IN_PORT,
  startProgram,
  startStandIn,
  until,
} from "./lib.mjs";
import { CHROMIUM_APP as APP, checkSampler, ORG, quit, setFullUrls, startChromium, trackWithInFront, windowTitled } from "./browsers.mjs";

// The address bar shows a page's address without its scheme; "localhost" is a host the address
// test accepts (a bare IPv4 address is not).
const PAGE = `http://localhost:${STAND_IN_PORT}/desktop/signed-in?from=browser-address-run`;
const SHOWN = `localhost:${STAND_IN_PORT}/desktop/signed-in?from=browser-address-run`;

// The accessibility bus of the session, as its launcher announces it on the root window.
function a11yBus() {
  return sh("xprop", ["-root", "AT_SPI_BUS"]).match(/"([^"]+)"/)?.[1] ?? "";
}

function a11yCall(dest, path, method, args = []) {
  return sh("gdbus", ["call", "--address", a11yBus(), "--dest", dest, "--object-path", path, "--method", method, ...args]);
}

// The (bus name, path) pairs of a list of objects as gdbus prints it (the type is named once).
const objects = (text) => [...text.matchAll(/\('([^']+)', (?:objectpath )?'([^']+)'\)/g)].map(([, n, p]) => [n, p]);

/** The frames the program's accessibility bridge shows for its process (its windows' names). */
function ownAccessibleWindows(pid) {
  const apps = a11yCall("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root", "org.a11y.atspi.Accessible.GetChildren");
  for (const [name, path] of objects(apps)) {
    const owner = a11yCall("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID", [name]);
    if (owner !== `(uint32 ${pid},)`) continue;
    const frames = a11yCall(name, path, "org.a11y.atspi.Accessible.GetChildren");
    return objects(frames).map(([n, p]) => a11yCall(n, p, "org.freedesktop.DBus.Properties.Get", ["org.a11y.atspi.Accessible", "Name"]));
  }
  return null;
}

async function checkMode(mode, tracker, program, browserWindow, logFrom) {
  await setFullUrls(false);
  let rows = await trackWithInFront(tracker, [browserWindow]);
  let mine = rows.filter((r) => r.app_name === APP);
  check(`${mode}: Chromium's rows carry the page's host`, mine.length > 0 && mine.every((r) => r.url === "localhost"), JSON.stringify(rows));

  await setFullUrls(true);
  rows = await trackWithInFront(tracker, [browserWindow]);
  mine = rows.filter((r) => r.app_name === APP);
  check(`${mode}: with full URLs on, the whole address as the address bar shows it`, mine.length > 0 && mine.every((r) => r.url === SHOWN), JSON.stringify(rows));

  const own = ownAccessibleWindows(program.pid);
  check(`${mode}: the program's own windows are still read through its accessibility bridge`, !!own && own.some((n) => n.includes("Tembrel")), JSON.stringify(own));
  checkSampler(mode, program, logFrom);
  await screenshot(`browser-address-${mode}`, browserWindow);
}

async function main() {
  for (const [k, v] of Object.entries({ PROGRAM, ARTIFACTS, DEVSERVICE, ROOT })) if (!v) throw new Error(`missing setting ${k}`);
  if (!a11yBus()) fatal("no accessibility bus: run inside scripts/desktop-run.sh with TEMBREL_DESKTOP_A11Y=1");
  await startStandIn();
  await control("POST", "account", { settings: { [ORG]: { appTrackingEnabled: true, fullUrlTrackingEnabled: false } } });
  const opened = installFakeBrowser();

  startChromium(PAGE);
  const browserWindow = await windowTitled("Signed in - Chromium");

  // 1. Sampling inside the program, beside its own accessibility bridge.
  let logFrom = programLog().length;
  let program = startProgram();
  let { tracker } = await firstStart(opened, "address-");
  await checkMode("in-process", tracker, program, browserWindow, logFrom);
  tracker.close();
  await quit(program);

  // 2. Through the helper program.
  logFrom = programLog().length;
  program = startProgram({ TEMBREL_OS_HELPER: "1" });
  tracker = await pageAt("/index.html");
  await until("the tracker after the restart", async () => tracker.eval("return !!document.querySelector('[data-layout=full]');"), 60000);
  await checkMode("helper", tracker, program, browserWindow, logFrom);
  tracker.close();
  await quit(program);
  log("rows:", JSON.stringify(sql("SELECT app_name, url, duration_secs FROM app_usage ORDER BY id")));
}

main().then(finish, (e) => fatal(e instanceof Error ? e.stack ?? e.message : String(e)));
