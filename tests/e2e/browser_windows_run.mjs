// Browser addresses of the window in front, as an organisation with URL tracking sees them in the
// usage rows of the real program. Debian's Chromium with two windows and a private one, each
// showing a page of its own, brought in front in turn: each row carries the address of its own
// window's page (Chromium keeps calling a window active that is no longer in front, and its
// private windows' frames are named after the title with " (Incognito)" added). Then Firefox ESR,
// whose address bar is an editable box in its navigation toolbar: its host with full URLs off, the
// whole address with them on. Once with sampling inside the program, once through tembrel-helper
// (TEMBREL_OS_HELPER=1), each pass checked to have sampled as it should. Run by ctest inside tests/e2e/netns-run.sh with TEMBREL_DESKTOP_A11Y=1.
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
  startProgram,
  startStandIn,
  until,
} from "./lib.mjs";
import {
  CHROMIUM_APP,
  FIREFOX_APP,
  checkSampler,
  ORG,
  quit,
  servePages,
  setFullUrls,
  startChromium,
  startFirefox,
  trackWithInFront,
  windowTitled,
} from "./browsers.mjs";

const PAGE_PORT = 47711;
const TITLES = { alpha: "Alpha Page", beta: "Beta Page", secret: "Private Page", fox: "Fox Page" };
const url = (name) => `http://localhost:${PAGE_PORT}/${name}.html`;
// Chromium's bar shows an address without its scheme, Firefox's with it.
const CHROMIUM_SHOWN = (name) => `localhost:${PAGE_PORT}/${name}.html`;

/** The rows of `app` whose title is `title`: every one with `want` as its address. */
function rowsOf(rows, app, title) {
  return rows.filter((r) => r.app_name === app && r.window_title === title);
}

async function checkMode(mode, tracker, windows, program, logFrom) {
  await setFullUrls(true);
  const chromium = [
    { name: "alpha", title: "Alpha Page - Chromium" },
    { name: "beta", title: "Beta Page - Chromium" },
    { name: "secret", title: "Private Page - Chromium" },
  ];
  let rows = await trackWithInFront(tracker, [...chromium.map((c) => windows[c.name]), windows.fox], 16000);
  for (const c of chromium) {
    const mine = rowsOf(rows, CHROMIUM_APP, c.title);
    check(`${mode}: the rows of "${c.title}" carry its own page's address`, mine.length > 0 && mine.every((r) => r.url === CHROMIUM_SHOWN(c.name)), JSON.stringify(rows));
  }
  let fox = rowsOf(rows, FIREFOX_APP, "Fox Page — Mozilla Firefox");
  check(`${mode}: with full URLs on, Firefox's rows carry the whole address`, fox.length > 0 && fox.every((r) => r.url === url("fox")), JSON.stringify(rows));

  await setFullUrls(false);
  rows = await trackWithInFront(tracker, [windows.fox], 16000);
  fox = rowsOf(rows, FIREFOX_APP, "Fox Page — Mozilla Firefox");
  check(`${mode}: with full URLs off, Firefox's rows carry the host`, fox.length > 0 && fox.every((r) => r.url === "localhost"), JSON.stringify(rows));
  checkSampler(mode, program, logFrom);
  await screenshot(`browser-windows-${mode}`, windows.fox);
}

async function main() {
  for (const [k, v] of Object.entries({ PROGRAM, ARTIFACTS, DEVSERVICE, ROOT })) if (!v) throw new Error(`missing setting ${k}`);
  if (!sh("xprop", ["-root", "AT_SPI_BUS"]).includes("unix:")) fatal("no accessibility bus: run with TEMBREL_DESKTOP_A11Y=1");
  await startStandIn();
  await control("POST", "account", { settings: { [ORG]: { appTrackingEnabled: true, fullUrlTrackingEnabled: true } } });
  const opened = installFakeBrowser();
  const pages = await servePages(PAGE_PORT, TITLES);

  // One Chromium: its first window, a second one, and a private one.
  const { profile } = startChromium(url("alpha"));
  const windows = { alpha: await windowTitled("Alpha Page - Chromium") };
  startChromium(url("beta"), { profile, args: ["--new-window"] });
  windows.beta = await windowTitled("Beta Page - Chromium");
  startChromium(url("secret"), { profile, args: ["--incognito"] });
  windows.secret = await windowTitled("Private Page - Chromium");
  startFirefox(url("fox"));
  windows.fox = await windowTitled("Fox Page — Mozilla Firefox");

  let logFrom = programLog().length;
  let program = startProgram();
  let { tracker } = await firstStart(opened, "windows-");
  await checkMode("in-process", tracker, windows, program, logFrom);
  tracker.close();
  await quit(program);

  logFrom = programLog().length;
  program = startProgram({ TEMBREL_OS_HELPER: "1" });
  tracker = await pageAt("/index.html");
  await until("the tracker after the restart", async () => tracker.eval("return !!document.querySelector('[data-layout=full]');"), 60000);
  await checkMode("helper", tracker, windows, program, logFrom);
  tracker.close();
  await quit(program);
  pages.close();
  log("done");
}

main().then(finish, (e) => fatal(e instanceof Error ? e.stack ?? e.message : String(e)));
