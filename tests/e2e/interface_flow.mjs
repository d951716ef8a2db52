// The real program's first run as a member meets it, against the service stand-in: the privacy
// window first, consent, the welcome window, sign-in through the web site (a fake browser opens the
// address), the tracker with the stand-in's projects, Start, a work note, the dialog before closing,
// Stop writing a time slot, the compact strip, an idle prompt, the banners of the main window,
// then each window of the tray menu (preferences, about, update check, error report). Drives the
// pages in WebKitGTK itself through its inspector server, and types as a member does (XTEST keys
// to the window in front, no click first); keeps a screenshot of each window and state. Run by
// ctest inside tests/e2e/netns-run.sh (own network, own desktop).
import { readFileSync } from "node:fs";
import { join } from "node:path";

import * as lib from "./lib.mjs";
import {
  ARTIFACTS,
  check,
  clickAt,
  clickButton,
  commandAvailable,
  coreEvent,
  desktopTooltips,
  DEVSERVICE,
  fatal,
  log,
  finish,
  firstStart,
  greys,
  inFront,
  inspectorTargets,
  installFakeBrowser,
  InspectedPage,
  movePointer,
  notAvailable,
  pageAt,
  pageOrigin,
  painted,
  pressKeys,
  PROGRAM,
  ROOT,
  screenshot,
  scrolling,
  sh,
  shotWhen,
  sleep,
  STAND_IN_PORT,
  startProgram,
  startStandIn,
  trayClick,
  trayShows,
  trayWindow,
  typeInto,
  typeText,
  unreachable,
  until,
  visibleWindows,
  within,
} from "./lib.mjs";
import { aboutAboveMainOnTop, compactStrip, enterStartsThenStops, screenAround, TITLE_BAR } from "./main_window_steps.mjs";

const STAND_IN_ORG = "123e4567-e89b-12d3-a456-426614174000"; // the stand-in's one organisation
// An idle timeout far beyond any quiet span of the run.
const LONG_IDLE_TIMEOUT_SECS = 3600;
const SHOW_ITEM = ["Hide Timer", "Show Tembrel"];

/**
 * Presses Escape in the window in front and waits for it to close: gone, not just out of sight, or
 * for a window kept ready (`parked`), out of sight with its page back on standby.
 */
async function escapeCloses(win, what, parked = null) {
  await inFront(win);
  pressKeys("Escape");
  const closed = parked
    ? async () => !visibleWindows(`^${win.name}$`).some((w) => w.id === win.id) && (await parked.eval("return location.search.includes('standby');"))
    : async () => sh("xdotool", ["getwindowname", win.id]) === "";
  check(`Escape closes ${what}`, !!(await within(closed, 10000)));
}

/**
 * Opens a window as the member does (`open`) and types `text` 300 ms later, without waiting to
 * see it come up. Answers what its field got ("whole", or the text it holds), how many keys the
 * main window's page saw meanwhile (none may reach its controls), the window and its page.
 */
async function typedAsItOpens(tracker, open, title, route, text) {
  await tracker.eval(`
    if (!window.__keysSeen) addEventListener("keydown", () => window.__keysSeen.count++, true);
    window.__keysSeen = { count: 0 };
    return true;`);
  await open();
  await sleep(300);
  typeText(text);
  const win = await until(`the window ${title}`, async () => visibleWindows(`^${title}$`)[0], 20000);
  const page = await pageAt(route);
  await until(`the field of ${title}`, async () => page.eval("return !!document.querySelector('textarea');"));
  const whole = await within(async () => page.eval(`return document.querySelector('textarea').value === ${JSON.stringify(text)};`), 5000);
  const typed = whole ? "whole" : await page.eval("return document.querySelector('textarea').value;");
  return { typed, keysInMain: await tracker.eval("return window.__keysSeen.count;"), win, page };
}

// --- steps of their own -------------------------------------------------------------------------

// The first Tab of the consent window (no click first) reaches its first link.
async function firstTabInPrivacy(privacy, privacyWindow) {
  await inFront(privacyWindow);
  pressKeys("Tab");
  const reached = await within(
    async () => privacy.eval("return document.activeElement === document.querySelector('.privacy__body .link');"),
    5000,
  );
  check("the first Tab in the privacy window reaches its first link", !!reached, await privacy.eval("return document.activeElement.outerHTML.slice(0, 80);"));
}

// The welcome window while the browser takes its time, its help and the link open: no scroll bar.
async function welcomeWhileWaiting(welcome, welcomeWindow) {
  await until("the welcome window to wait for the browser", async () =>
    (await welcome.eval("return document.body.innerText;")).includes("Finish signing in in your browser"),
  );
  await welcome.eval("[...document.querySelectorAll('button')].find(b => b.textContent.trim() === 'Having trouble signing in?').click(); return true;");
  await until("the sign-in link in the help", async () => welcome.eval("return !!document.querySelector('.welcome__link-box input')?.value;"), 10000);
  await painted(welcome);
  await screenshot("2a-welcome-waiting-help", welcomeWindow.id);
  const over = await scrolling(welcome);
  check("the welcome window holds its waiting state and help without a scroll bar", over.length === 0, JSON.stringify(over));
}

// The tray's show item follows the main window: on screen, minimised, back.
async function showItemFollowsMain(pid, mainWindow) {
  check("the tray offers to hide the main window the sign-in put on screen", (await within(async () => trayShows(pid, ...SHOW_ITEM) === "Hide Timer", 5000)) !== null, trayShows(pid, ...SHOW_ITEM));
  sh("xdotool", ["windowminimize", mainWindow.id]);
  check("the tray offers to show the minimised main window", (await within(async () => trayShows(pid, ...SHOW_ITEM) === "Show Tembrel", 10000)) !== null, trayShows(pid, ...SHOW_ITEM));
  sh("xdotool", ["windowactivate", mainWindow.id]);
  check("the tray offers to hide it again once it is back", (await within(async () => trayShows(pid, ...SHOW_ITEM) === "Hide Timer", 10000)) !== null, trayShows(pid, ...SHOW_ITEM));
  await inFront(mainWindow);
}

// Started from the tray while the pointer rests on Start: no tooltip of Start stays behind.
async function startFromTrayUnderThePointer(pid, tracker, mainWindow) {
  sh("xdotool", ["windowactivate", mainWindow.id]);
  await inFront(mainWindow);
  const origin = pageOrigin(mainWindow);
  const start = await tracker.eval("const r = document.querySelector('[aria-label=\"Start timer\"]').getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];");
  movePointer(origin.x + start[0], origin.y + start[1]);
  await sleep(1500); // a tooltip of the desktop would be up by now
  await until("the tray's Start Timer", async () => trayClick(pid, "Start Timer"));
  await until("the timer to run from the tray", async () => tracker.eval("return !!document.querySelector('[aria-label=\"Stop timer\"]');"));
  await sleep(1500);
  screenAround(mainWindow, "9a-started-from-the-tray-under-the-pointer");
  const tooltips = desktopTooltips();
  check("no tooltip stays over the Stop button after a Start from the tray", tooltips.length === 0, tooltips.join(" "));
  movePointer(1, 1);
  await tracker.eval("document.querySelector('[aria-label=\"Stop timer\"]').click(); return true;");
  await until("the timer to stop", async () => tracker.eval("return !!document.querySelector('[aria-label=\"Start timer\"]');"));
}

// An idle prompt: the timer runs, nothing moves for over the organisation's idle minute, then the
// pointer moves. The idle window holds its project chooser without a scroll bar.
// The organisation's idle timeout set on the stand-in, and told to the program until it holds it.
async function idleTimeoutInProgram(secs) {
  await lib.control("POST", "account", { settings: { [STAND_IN_ORG]: { idleTimeoutSeconds: secs } } });
  await until(`the idle timeout of ${secs}s in the program`, async () => (await lib.control("POST", "realtime/emit", { event: "organization.settings.updated", data: { organizationId: STAND_IN_ORG } })).sessions > 0 && lib.sql("SELECT settings_json FROM tracking_settings_cache").some((r) => r.settings_json.includes(`"idle_timeout_seconds":${secs}`)), 60000);
}

async function idlePrompt(tracker, mainWindow) {
  await idleTimeoutInProgram(60);
  await tracker.eval("document.querySelector('[aria-label=\"Start timer\"]').click(); return true;");
  await until("the timer to run", async () => tracker.eval("return !!document.querySelector('[aria-label=\"Stop timer\"]');"));
  log("no input for over a minute, for the idle prompt");
  await sleep(66000);
  movePointer(300, 300);
  const target = await until("the idle prompt's page", async () => (await inspectorTargets()).find((t) => t.url.includes("/idle?idle_secs=")), 30000);
  const idle = await InspectedPage.open(target.path);
  await until("the idle screen", async () => idle.eval("return !!document.querySelector('.idle-column button');"));
  const idleWindow = await until("the idle window", async () => visibleWindows("^Tembrel$").find((w) => w.id !== mainWindow.id), 20000);
  await idle.eval("[...document.querySelectorAll('button')].find(b => b.textContent.includes('Track on different project')).click(); return true;");
  await until("the project chooser", async () => idle.eval("return !!document.querySelector('.idle-chooser select');"));
  await painted(idle);
  await screenshot("9e-idle-chooser", idleWindow.id);
  const over = await scrolling(idle);
  check("the idle window holds its project chooser without a scroll bar", over.length === 0, JSON.stringify(over));
  // The idle window stands over the main window: the picture is of the screen, both in it.
  await painted(tracker);
  screenAround(mainWindow, "9f-idle-window-over-the-tracker");
  await clickButton(idle, "Cancel");
  await until("the chooser to close", async () => idle.eval("return !document.querySelector('.idle-chooser');"));
  await clickButton(idle, "Stop timer");
  await until("the idle window to go", async () => !visibleWindows().some((w) => w.id === idleWindow.id));
  idle.close();
  await until("the timer stopped from the idle window", async () => tracker.eval("return !!document.querySelector('[aria-label=\"Start timer\"]') && !document.querySelector('.idle-overlay');"));
  // The later steps have quiet spans of their own: the long idle timeout again.
  await idleTimeoutInProgram(LONG_IDLE_TIMEOUT_SECS);
}

// The update card and the warning banners: the footer and the header stay reachable.
async function banners(tracker, mainWindow) {
  const footer = "[data-testid=sync-status], [aria-label='Compact mode']";
  await coreEvent(tracker, "update-available", "1.10.12");
  await until("the update banner", async () => tracker.eval("return !!document.querySelector('.update-banner');"));
  await painted(tracker);
  await screenshot("9g-update-banner", mainWindow.id);
  let out = await unreachable(tracker, `${footer}, .update-banner button`);
  check("with the update banner the sync status and the compact button stay reachable", out.length === 0, JSON.stringify(out));
  const header = "[aria-label='Account menu'], .warning-banner button, [aria-label='Start timer']";
  for (const [name, event, tone] of [
    ["9h-warning-banner-amber", "screen-recording-needs-restart", "amber"],
    ["9i-warning-banner-red", "listener-died", "red"],
  ]) {
    await coreEvent(tracker, event);
    await until(`the ${tone} banner`, async () => tracker.eval(`return !!document.querySelector('.warning-banner--${tone}');`));
    out = await unreachable(tracker, `${header}, ${footer}`, TITLE_BAR);
    check(`with the ${tone} banner the header, the controls and the footer stay reachable`, out.length === 0, JSON.stringify(out));
    await tracker.eval("document.querySelector('[aria-label=\"Account menu\"]').click(); return true;");
    await until("the account menu", async () => tracker.eval("return !!document.querySelector('[role=menu]');"));
    out = await unreachable(tracker, "[role=menu] button", TITLE_BAR);
    check(`with the ${tone} banner launch at login and sign-out stay reachable`, out.length === 0, JSON.stringify(out));
    await painted(tracker);
    await screenshot(name, mainWindow.id);
    await tracker.eval("document.querySelector('[aria-label=\"Account menu\"]').click(); return true;");
  }
}

// --- the run ------------------------------------------------------------------------------------

async function main() {
  for (const [k, v] of Object.entries({ PROGRAM, ARTIFACTS, DEVSERVICE, ROOT }))
    if (!v) throw new Error(`missing setting ${k}`);
  await startStandIn();
  // An idle timeout far beyond the run's quiet spans; the idle prompt's part asks for the idle minute.
  await lib.control("POST", "account", { settings: { [STAND_IN_ORG]: { idleTimeoutSeconds: LONG_IDLE_TIMEOUT_SECS } } });
  // The browser takes a few seconds, as a member signing in does: the welcome window waits.
  const opened = installFakeBrowser(6);

  const dataDir = lib.dataDir();
  const program = startProgram();
  const { tracker, mainWindow } = await firstStart(opened, "", { privacy: firstTabInPrivacy, waiting: welcomeWhileWaiting });
  await showItemFollowsMain(program.pid, mainWindow);

  // The pages ran under the program's content policy so far; it is in force: an inline script
  // does not run, and the stand-in's own port on this machine is out of a page's reach.
  const policy = await tracker.eval(`
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true;';
    document.head.append(s);
    const fetched = await fetch('http://127.0.0.1:${STAND_IN_PORT}/policy-probe').then(() => 'reached', () => 'refused');
    return { inline: window.__inlineRan === true, fetched };`);
  check("an inline script does not run in the program's pages", policy.inline === false, JSON.stringify(policy));
  check("a page's request to another port of this machine is refused", policy.fetched === "refused", JSON.stringify(policy));
  const probes = (await (await fetch(`http://127.0.0.1:${STAND_IN_PORT}/__control/requests?path=/policy-probe`)).json()).requests;
  check("the request never reached the stand-in", probes.length === 0, JSON.stringify(probes));

  // 5. Start, wait, Stop writes a time slot.
  await tracker.eval("document.querySelector('[aria-label=\"Start timer\"]').click(); return true;");
  await until("the timer to run", async () => tracker.eval("return !!document.querySelector('[aria-label=\"Stop timer\"]');"));
  await sleep(3500);
  await painted(tracker);
  await screenshot("5-tracker-running", mainWindow.id);
  const shownWhileRunning = await tracker.eval("return document.querySelector('[data-testid=clock] .figures').getAttribute('aria-label');");
  check("the clock moves while running", shownWhileRunning !== "00:00:00", shownWhileRunning);
  // The project list cannot be changed while the timer runs, and looks it: faint text on grey.
  const list = await tracker.eval("const r = document.querySelector('.project-select').getBoundingClientRect(); return { x: r.x + 40, y: r.y + 5, width: r.width - 80, height: r.height - 10 };");
  const [enabled, disabled] = [greys("4-tracker", list), greys("5-tracker-running", list)];
  check(
    "the project list looks disabled while the timer runs",
    disabled.darkest >= 0.5 && enabled.darkest <= 0.2 && disabled.mean <= enabled.mean - 0.03,
    `stopped ${JSON.stringify(enabled)}, running ${JSON.stringify(disabled)}`,
  );

  // 6. A work note for the running project through the tracker's button, typed on the keyboard:
  //    the new window takes the keys without a click. The member starts typing 300 ms after the
  //    click, without waiting to see the window, and no key reaches the main window's page
  //    meanwhile; three times, closing it with Escape in between, as the time a window takes to
  //    come up varies from one opening to the next.
  const note = "Wrote the quarterly report";
  const rounds = [];
  let notes = null;
  let notesWindow = null;
  for (let round = 1; round <= 3; round++) {
    await inFront(mainWindow);
    const clickNote = () => clickAt(tracker, mainWindow, "document.querySelector('[aria-label=\"Add work note\"]')");
    const r = await typedAsItOpens(tracker, clickNote, "Add Work Notes", "/notes", note);
    rounds.push(r);
    ({ win: notesWindow, page: notes } = r);
    if (round === 3) break;
    await inFront(notesWindow);
    pressKeys("Escape");
    await until("the notes window to close on Escape", async () => !visibleWindows("^Add Work Notes$").length, 10000);
    notes.close();
  }
  const typedEachTime = rounds.map((r) => r.typed);
  check("text typed 300 ms after the click on Add work note arrives whole, each of three times", typedEachTime.every((t) => t === "whole"), JSON.stringify(typedEachTime));
  check("none of the keys typed as the notes window comes up reaches the main window's page", rounds.every((r) => r.keysInMain === 0), JSON.stringify(rounds.map((r) => r.keysInMain)));
  check("the timer still runs: none of the keys went to the main window", await tracker.eval("return !!document.querySelector('[aria-label=\"Stop timer\"]');"));
  movePointer(1, 1);
  await painted(notes);
  await screenshot("7-notes", notesWindow.id);
  // Keys lost: the page takes the text, so the rest of the run goes on.
  if (typedEachTime[2] !== "whole") await typeInto(notes, "textarea", note);
  if (await commandAvailable(notes, "cmd_list_session_notes", { since: "2000-01-01T00:00:00Z" })) {
    await clickButton(notes, "Add Note");
    await until("the notes window to close after the note", async () => !visibleWindows("^Add Work Notes$").length);
    const stored = sh("sqlite3", [join(dataDir, "tembrel.db"), "SELECT project_id || '|' || content FROM notes"]);
    check("the note is stored for the running project", stored === `project-1|${note}`, stored);
  } else {
    notAvailable("adding a work note");
    await clickButton(notes, "Cancel");
    await until("the notes window to close on Cancel", async () => !visibleWindows("^Add Work Notes$").length);
  }
  notes.close();
  // From the tray, and gone again at Escape.
  await until("the tray's Add a note", async () => trayClick(program.pid, "Add a note"));
  const trayNotes = await within(async () => visibleWindows("^Add Work Notes$")[0], 15000);
  if (trayNotes) {
    const page = await pageAt("/notes");
    await until("the note's field", async () => page.eval("return !!document.querySelector('textarea');"));
    await escapeCloses(trayNotes, "the notes window", page);
    page.close();
  } else notAvailable("the notes window from the tray");

  // 7. Closing the main window while the timer runs asks first.
  log("closing the main window while the timer runs");
  await tracker.eval("document.querySelector('[aria-label=\"Close window\"]').click(); return true;");
  await until("the dialog before closing", async () => tracker.eval("return !!document.querySelector('.frame-card');"));
  await painted(tracker);
  await screenshot("8-close-dialog", mainWindow.id);
  check(
    "the dialog tells that the timer runs",
    await tracker.eval("return document.querySelector('.frame-card').innerText.includes('Timer is still running');"),
  );
  await clickButton(tracker, "Go back");
  await until("the dialog to close", async () => tracker.eval("return !document.querySelector('.frame-card');"));

  await tracker.eval("document.querySelector('[aria-label=\"Stop timer\"]').click(); return true;");
  await until("the timer to stop", async () => tracker.eval("return !!document.querySelector('[aria-label=\"Start timer\"]');"));
  await painted(tracker);
  await screenshot("9-tracker-stopped", mainWindow.id);
  const slots = await until("a time slot in the store", async () => {
    const out = sh("sqlite3", ["-json", join(dataDir, "tembrel.db"), "SELECT project_id, duration_secs, ended_at FROM time_slots"]);
    const rows = out ? JSON.parse(out) : [];
    return rows.length ? rows : null;
  });
  check("the slot is on the stand-in's project", slots.every((r) => r.project_id === "project-1"), JSON.stringify(slots));
  check("the slot holds the tracked seconds", slots.reduce((a, r) => a + r.duration_secs, 0) >= 3, JSON.stringify(slots));

  // 8. The main window's other states: a Start from the tray, the compact strip, an idle prompt, the banners.
  await startFromTrayUnderThePointer(program.pid, tracker, mainWindow);
  await compactStrip(tracker, mainWindow);
  await enterStartsThenStops(tracker, mainWindow);
  await idlePrompt(tracker, mainWindow);
  await banners(tracker, mainWindow);

  // 9. The windows of the tray menu.
  {
    const { page, win } = await trayWindow(program.pid, "Preferences\u2026", "/preferences", "Preferences", "!!document.querySelector('.prefs-section')");
    await shotWhen("10-preferences-general", page, win, "true");
    // A change is saved at once into the settings file, the other preferences as they were.
    await page.eval("[...document.querySelectorAll('.prefs-box')].find(l => l.textContent === 'Always on top').querySelector('input').click(); return true;");
    const saved = await until("the change in settings.json", async () => {
      const client = JSON.parse(readFileSync(join(dataDir, "settings.json"), "utf8")).client ?? {};
      return client.always_on_top === true ? client : null;
    });
    check("the preferences keep the rest as read", saved.privacy_accepted_version === 1 && saved.notify_on_screenshot === true, JSON.stringify(saved));
    await aboutAboveMainOnTop(program.pid, mainWindow);
    // Back off again, for the pictures of the windows on their own.
    await page.eval("[...document.querySelectorAll('.prefs-box')].find(l => l.textContent === 'Always on top').querySelector('input').click(); return true;");
    await until("always on top off again", async () => JSON.parse(readFileSync(join(dataDir, "settings.json"), "utf8")).client?.always_on_top === false);
    await clickButton(page, "▤Data Collection");
    await shotWhen("11-preferences-data", page, win, "document.querySelectorAll('.prefs-box').length === 5 || !!document.querySelector('.prefs-loading')");
    if (await page.eval("return !!document.querySelector('.prefs-loading');")) notAvailable("the data collection status");
    await clickButton(page, "◉Automations");
    await shotWhen("12-preferences-automations", page, win, "!document.querySelectorAll('.prefs-box input')[1].disabled");
    page.close();
  }
  {
    const { page, win } = await trayWindow(program.pid, "About Tembrel", "/about", "About Tembrel", "document.querySelectorAll('.licenses li').length > 0");
    await shotWhen("13-about", page, win, "true");
    check("About names the program's version", await page.eval("return document.querySelector('.info-line').textContent === 'Version 1.0.36';"));
    const cut = await page.eval("return [...document.querySelectorAll('.licenses__license')].filter((e) => e.scrollWidth > e.clientWidth).map((e) => e.textContent);");
    check("About shows every licence whole", cut.length === 0, JSON.stringify(cut));
    page.close();
  }
  {
    const { page, win } = await trayWindow(program.pid, "Check for Updates\u2026", "/check-updates", "Check for Updates", "document.querySelector('main').dataset.state !== 'checking'");
    await shotWhen("14-check-updates", page, win, "true");
    page.close();
    await escapeCloses(win, "the update check");
  }
  {
    // Kept ready like the notes window: typed into 300 ms after the tray's item, main in front.
    sh("xdotool", ["windowactivate", mainWindow.id]);
    await inFront(mainWindow);
    const openReport = () => until("the tray item Report an Error", async () => trayClick(program.pid, "Report an Error"));
    const { typed, keysInMain, page, win } = await typedAsItOpens(tracker, openReport, "Report an Error", "/report-error", "The clock stood still.");
    check("text typed 300 ms after Report an Error in the tray arrives whole", typed === "whole", JSON.stringify(typed));
    check("none of the keys typed as the report window comes up reaches the main window's page", keysInMain === 0, String(keysInMain));
    await escapeCloses(win, "the error report", page);
    page.close();
  }
  {
    const { page, win } = await trayWindow(program.pid, "Report an Error", "/report-error", "Report an Error", "!!document.querySelector('textarea')");
    await typeInto(page, "textarea", "The clock stood still after waking up.");
    await shotWhen("15-report", page, win, "!document.querySelector('.text-form .btn--primary').disabled");
    await clickButton(page, "Send");
    const outcome = await until("the report to be sent or refused", async () =>
      !visibleWindows("^Report an Error$").length ? "sent" : await page.eval("return document.querySelector('[role=alert]')?.textContent ?? null;"),
    );
    if (outcome === "sent") {
      check("the report window closes once the report is taken", true);
      // A build without a crash-report address sends nothing anywhere.
      if (process.env.TEMBREL_E2E_CRASH_DSN) {
        const received = await until("the stand-in to receive the error report", async () =>
          JSON.stringify(await (await fetch(`http://127.0.0.1:${STAND_IN_PORT}/__control/crash/events`)).json()).includes("The clock stood still after waking up."),
        );
        check("the stand-in received the error report", !!received);
      } else notAvailable("the error report at the stand-in (this build has no crash-report address)");
    } else if (outcome.includes("not available in this build")) notAvailable("sending an error report");
    else check("the error report is sent", false, outcome);
    page.close();
  }
  tracker.close();
}

main().then(finish, (e) => fatal(e instanceof Error ? e.stack ?? e.message : String(e)));
