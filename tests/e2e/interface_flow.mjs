// The real program's first run as a member meets it, against the service stand-in: the privacy
// window first, consent, the welcome window, sign-in through the web site (a fake browser opens the
// address), the tracker with the stand-in's projects, Start, a work note, the dialog before closing,
// Stop writing a time slot, then each window of the tray menu (preferences, about, update check,
// error report). Drives the pages in WebKitGTK itself through its inspector server; keeps a
// screenshot of each window. Run by ctest inside tests/e2e/netns-run.sh (own network, own desktop).
import { readFileSync } from "node:fs";
import { join } from "node:path";

import * as lib from "./lib.mjs";
import {
  ARTIFACTS,
  check,
  clickButton,
  commandAvailable,
  DEVSERVICE,
  fatal,
  log,
  finish,
  firstStart,
  inspectorTargets,
  installFakeBrowser,
  notAvailable,
  pageAt,
  painted,
  PROGRAM,
  ROOT,
  screenshot,
  sh,
  shotWhen,
  sleep,
  STAND_IN_PORT,
  startProgram,
  startStandIn,
  trayClick,
  trayWindow,
  typeInto,
  until,
  visibleWindows,
  within,
} from "./lib.mjs";

// --- the run ------------------------------------------------------------------------------------

async function main() {
  for (const [k, v] of Object.entries({ PROGRAM, ARTIFACTS, DEVSERVICE, ROOT }))
    if (!v) throw new Error(`missing setting ${k}`);
  await startStandIn();
  const opened = installFakeBrowser();

  const dataDir = lib.dataDir();
  const program = startProgram();
  const { tracker, mainWindow } = await firstStart(opened);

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

  // 6. A work note for the running project, from the tray.
  const notesOpen = await within(async () => trayClick(program.pid, "Add a note") && (await inspectorTargets()).some((t) => new URL(t.url).pathname === "/notes"), 15000);
  if (notesOpen) {
    const notes = await pageAt("/notes");
    const notesWindow = await until("the notes window", async () => visibleWindows("^Add Work Notes$")[0], 20000);
    await typeInto(notes, "textarea", "Wrote the quarterly report");
    await shotWhen("7-notes", notes, notesWindow, "document.querySelector('.text-form__counter').textContent === '26/500'");
    if (await commandAvailable(notes, "cmd_list_session_notes", { since: "2000-01-01T00:00:00Z" })) {
      await clickButton(notes, "Add Note");
      await until("the notes window to close after the note", async () => !visibleWindows("^Add Work Notes$").length);
      const stored = sh("sqlite3", [join(dataDir, "tembrel.db"), "SELECT project_id || '|' || content FROM notes"]);
      check("the note is stored for the running project", stored === "project-1|Wrote the quarterly report", stored);
    } else {
      notAvailable("adding a work note");
      await clickButton(notes, "Cancel");
      await until("the notes window to close on Cancel", async () => !visibleWindows("^Add Work Notes$").length);
    }
    notes.close();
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

  // 8. The windows of the tray menu.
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
    // Back off again: a main window kept on top would cover the windows pictured next.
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
    page.close();
  }
  {
    const { page, win } = await trayWindow(program.pid, "Check for Updates\u2026", "/check-updates", "Check for Updates", "document.querySelector('main').dataset.state !== 'checking'");
    await shotWhen("14-check-updates", page, win, "true");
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
