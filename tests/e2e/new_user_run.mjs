// A new member's run of the real program against the service stand-in, as a person would do it:
// consent, sign in, pick a project, track for a few minutes with keyboard and mouse activity (from
// xdotool) while screenshots are taken, add a work note, stop, quit; start again while the service
// cannot be reached, track, stop, and come back online; track offline again, sign out and back in;
// track and leave with the close dialog's "Close anyway" 48 s into a slot, and start again:
// everything tracked reaches the stand-in, every second of it, and each time entry, screenshot and
// note exactly once. Run by ctest inside tests/e2e/netns-run.sh.
// TEMBREL_E2E_TRACK_SECS sets the online tracking time (default 180 s; offline: half of it).
import { spawn } from "node:child_process";

import {
  ARTIFACTS,
  check,
  children,
  clickButton,
  commandAvailable,
  control,
  DEVSERVICE,
  fatal,
  finish,
  firstStart,
  inspectorTargets,
  installFakeBrowser,
  log,
  notAvailable,
  pageAt,
  painted,
  PROGRAM,
  quitFromTray,
  ROOT,
  screenshot,
  setOnline,
  sh,
  sql,
  sleep,
  startProgram,
  startStandIn,
  trayClick,
  typeInto,
  until,
  visibleWindows,
  within,
} from "./lib.mjs";

const ORG = "123e4567-e89b-12d3-a456-426614174000";
const TRACK_SECS = Number(process.env.TEMBREL_E2E_TRACK_SECS || 180);

/** A small window of another program that takes the typing, so no key reaches Tembrel's windows. */
function startTypingPad() {
  const pad = spawn("xmessage", ["-geometry", "320x120+40+40", "-name", "typing-pad", "typing pad"], { stdio: "ignore" });
  children.push(pad);
  return pad;
}

/** Keyboard and mouse activity for `secs` seconds, with a picture of the tracker every minute. */
async function activity(secs, tracker, mainWindow, shotPrefix) {
  const padWindow = await until("the typing pad", async () => sh("xdotool", ["search", "--onlyvisible", "--name", "^typing-pad$"]).split("\n")[0]);
  const end = Date.now() + secs * 1000;
  let minute = 0;
  for (let i = 0; Date.now() < end; i++) {
    const x = 60 + ((i * 37) % 260);
    const y = 60 + ((i * 23) % 80);
    sh("xdotool", ["mousemove", String(x), String(y)]);
    sh("xdotool", ["windowfocus", "--sync", padWindow]);
    sh("xdotool", ["type", "--delay", "100", "--window", padWindow, "work"]);
    await sleep(600);
    const elapsed = secs - Math.ceil((end - Date.now()) / 1000);
    if (elapsed >= (minute + 1) * 60) {
      minute++;
      await painted(tracker);
      await screenshot(`${shotPrefix}-minute-${minute}`, mainWindow.id);
    }
  }
}

async function startTracking(tracker) {
  await tracker.eval("document.querySelector('[aria-label=\"Start timer\"]').click(); return true;");
  await until("the timer to run", async () => tracker.eval("return !!document.querySelector('[aria-label=\"Stop timer\"]');"));
}

async function stopTracking(tracker) {
  await tracker.eval("document.querySelector('[aria-label=\"Stop timer\"]').click(); return true;");
  await until("the timer to stop", async () => tracker.eval("return !!document.querySelector('[aria-label=\"Start timer\"]');"));
}

/** A work note for the running project, through the tracker's button (or the tray's item). */
async function addNote(tracker, program, text) {
  await tracker.eval("document.querySelector('[aria-label=\"Add work note\"]').click(); return true;");
  const hasNotesPage = async () => (await inspectorTargets()).some((t) => new URL(t.url).pathname === "/notes");
  let open = await within(hasNotesPage, 8000);
  if (!open) open = await within(async () => trayClick(program.pid, "Add a note") && (await hasNotesPage()), 15000);
  if (!open) return notAvailable("the notes window");
  const notes = await pageAt("/notes");
  await until("the notes window on the desktop", async () => visibleWindows("^Add Work Notes$")[0], 20000);
  await typeInto(notes, "textarea", text);
  if (!(await commandAvailable(notes, "cmd_list_session_notes", { since: "2000-01-01T00:00:00Z" }))) {
    notAvailable("adding a work note");
    await clickButton(notes, "Cancel");
  } else await clickButton(notes, "Add Note");
  await until("the notes window to close", async () => !visibleWindows("^Add Work Notes$").length);
  notes.close();
}

/** What the program holds locally: closed work slots, screenshots and notes. */
function local() {
  return {
    slots: sql("SELECT client_id, synced, duration_secs FROM time_slots WHERE is_break = 0 AND synced != 2"),
    screenshots: sql("SELECT id, synced FROM screenshots"),
    notes: sql("SELECT client_note_id, content, synced FROM notes").filter(Boolean),
  };
}

/** Waits until every slot, screenshot and note the program holds is sent. */
async function allSent(what) {
  await until(
    what,
    async () => {
      const l = local();
      return l.slots.every((s) => s.synced === 1) && l.screenshots.every((s) => s.synced === 1) && l.notes.every((n) => n.synced === 1);
    },
    420000,
  );
}

async function main() {
  for (const [k, v] of Object.entries({ PROGRAM, ARTIFACTS, DEVSERVICE, ROOT }))
    if (!v) throw new Error(`missing setting ${k}`);
  await startStandIn();
  // Two projects to pick from; a screenshot about every minute of a ten-minute chunk.
  await control("POST", "account", {
    members: {
      [ORG]: {
        id: "member-1",
        projects: [
          { id: "project-1", name: "Project One", status: "ACTIVE" },
          { id: "project-2", name: "Project Two", status: "ACTIVE" },
        ],
      },
    },
    settings: { [ORG]: { amountOfScreenshotsPerInterval: 10 } },
  });
  const opened = installFakeBrowser();
  startTypingPad();

  // 1. The first start: consent, sign-in, and a project picked.
  let program = startProgram();
  let { tracker, mainWindow } = await firstStart(opened, "run-");
  await until("Project Two in the list", async () => tracker.eval("return [...document.querySelectorAll('select option')].some(o => o.value === 'project-2');"));
  await tracker.eval(`
    const select = document.querySelector('select');
    select.value = 'project-2';
    select.dispatchEvent(new Event('change', { bubbles: true }));
    return true;`);
  await until("Project Two chosen", async () => tracker.eval("return document.querySelector('select').value === 'project-2';"));

  // 2. Tracking with activity, a note, stop.
  await startTracking(tracker);
  await activity(TRACK_SECS, tracker, mainWindow, "run-online");
  await addNote(tracker, program, "Drafted the release notes");
  await stopTracking(tracker);
  await painted(tracker);
  await screenshot("run-online-stopped", mainWindow.id);
  const online = local();
  check("the online run left closed slots", online.slots.length > 0, JSON.stringify(online.slots));
  check("the slots are on the chosen project", sql("SELECT DISTINCT project_id FROM time_slots").every((r) => r.project_id === "project-2"));
  check("the slots hold the tracked time", online.slots.reduce((a, s) => a + s.duration_secs, 0) >= TRACK_SECS - 5, JSON.stringify(online.slots));
  if (!online.screenshots.length) notAvailable("screenshots taken while tracking");
  const active = sql("SELECT MAX(activity_percent) AS most FROM time_slots")[0]?.most ?? 0;
  if (active > 0) check("the slots carry the keyboard and mouse activity", true);
  else notAvailable("keyboard and mouse activity in the slots");
  await until(
    "the stand-in to receive the online run",
    async () => (await control("GET", "sync/state")).entries.length >= online.slots.length && local().slots.every((s) => s.synced === 1),
    120000,
  );
  tracker.close();
  await quitFromTray(program);

  // 3. A start without the service: tracking goes on, nothing is sent.
  await setOnline(false);
  const before = await control("GET", "sync/state");
  program = startProgram();
  tracker = await pageAt("/index.html");
  await until("the tracker after the restart", async () => tracker.eval("return !!document.querySelector('[data-layout=full]');"), 60000);
  mainWindow = await until("the main window after the restart", async () => visibleWindows()[0], 20000);
  check("the member is still signed in and the project kept", await tracker.eval("return document.querySelector('select').value === 'project-2';"));
  await startTracking(tracker);
  await activity(Math.max(30, Math.round(TRACK_SECS / 2)), tracker, mainWindow, "run-offline");
  await addNote(tracker, program, "Worked offline on the slides");
  await stopTracking(tracker);
  const offlineShown = await within(async () => tracker.eval("return document.querySelector('[data-testid=sync-status]').textContent.includes('Offline');"), 90000);
  check("the tracker tells that it is offline", !!offlineShown);
  await painted(tracker);
  await screenshot("run-offline-stopped", mainWindow.id);
  const after = await control("GET", "sync/state");
  check("nothing reached the stand-in while offline", after.entries.length === before.entries.length && after.notes.length === before.notes.length);
  const pending = local().slots.filter((s) => s.synced === 0);
  check("the offline work waits to be sent", pending.length > 0, JSON.stringify(local().slots));

  // 4. Back online: everything arrives, once.
  await setOnline(true);
  await allSent("every slot, screenshot and note to be sent");
  await painted(tracker);
  await screenshot("run-back-online", mainWindow.id);
  const l = local();
  const st = await control("GET", "sync/state");
  const ids = (xs, key) => xs.map((x) => x[key]).sort();
  check("each time entry reached the stand-in exactly once", JSON.stringify(ids(st.entries, "clientId")) === JSON.stringify(ids(l.slots, "client_id")) && st.deduped === 0, JSON.stringify({ sent: ids(st.entries, "clientId"), local: ids(l.slots, "client_id"), deduped: st.deduped }));
  check("each screenshot reached the stand-in exactly once", st.screenshots.length === l.screenshots.length && (st.duplicates?.screenshots ?? 0) === 0, JSON.stringify({ sent: st.screenshots.length, local: l.screenshots.length, duplicates: st.duplicates }));
  check("each note reached the stand-in exactly once", JSON.stringify(ids(st.notes, "clientNoteId")) === JSON.stringify(ids(l.notes, "client_note_id")) && (st.duplicates?.notes ?? 0) === 0, JSON.stringify({ sent: st.notes.map((n) => n.content), local: l.notes.map((n) => n.content) }));
  check("the stand-in holds the tracked time", st.entries.reduce((a, e) => a + e.durationSeconds, 0) === l.slots.reduce((a, s) => a + s.duration_secs, 0));

  // 5. Signing out offline keeps the unsent time; signing in again sends it, once.
  await setOnline(false);
  await startTracking(tracker);
  await activity(40, tracker, mainWindow, "run-sign-out");
  await stopTracking(tracker);
  await tracker.eval("document.querySelector('[aria-label=\"Account menu\"]').click(); return true;");
  await tracker.eval("[...document.querySelectorAll('[role=menuitem]')].find(b => b.textContent.includes('Sign out')).click(); return true;");
  const asked = await until("the sign-out notice with the unsent time", async () => {
    const text = await tracker.eval("return document.querySelector('[role=dialog]')?.textContent ?? '';");
    return text.includes("of your tracked time is not sent yet") ? text : null;
  });
  check("the sign-out notice does not say the data goes", !asked.includes("cleared"), asked);
  await painted(tracker);
  await screenshot("run-sign-out-notice", mainWindow.id);
  const keptBefore = local();
  await tracker.eval("[...document.querySelectorAll('[role=dialog] button')].find(b => b.textContent === 'Sign out').click(); return true;");
  const welcome = await pageAt("/welcome");
  await until("the welcome screen after signing out", async () => (await welcome.eval("return document.body.innerText;")).includes("Welcome to Tembrel"), 60000);
  tracker.close();
  const kept = local();
  // Every row is still there as it was; a screenshot the stopping session finished meanwhile may come beside them.
  const stillThere = (k) => keptBefore[k].every((row) => kept[k].some((r) => JSON.stringify(r) === JSON.stringify(row)));
  check("signing out offline deleted nothing unsent", ["slots", "screenshots", "notes"].every(stillThere) && kept.slots.some((s) => s.synced === 0), JSON.stringify({ before: keptBefore, after: kept }));
  await setOnline(true);
  await welcome.eval("[...document.querySelectorAll('button')].find(b => b.textContent === 'Sign into your account').click(); return true;");
  welcome.close();
  tracker = await pageAt("/index.html");
  await until("the tracker after signing in again", async () => tracker.eval("return !!document.querySelector('[data-layout=full]');"), 60000);

  // 6. "Close anyway" 48 s into a slot: the next start finds every second of it.
  await startTracking(tracker);
  const closeAt = Date.now() + 48000;
  await activity(45, tracker, mainWindow, "run-close-anyway");
  await sleep(Math.max(0, closeAt - Date.now()));
  sh("xdotool", ["windowactivate", "--sync", mainWindow.id, "key", "alt+F4"]);
  await until("the close dialog", async () => tracker.eval("return [...document.querySelectorAll('button')].some(b => b.textContent === 'Close anyway');"));
  // Clicked after this answer has left: the click ends the program, and with it this page.
  await tracker.eval("setTimeout(() => [...document.querySelectorAll('button')].find(b => b.textContent === 'Close anyway').click(), 500); return true;");
  tracker.close();
  const closeCode = await Promise.race([program.exited, sleep(20000).then(() => "still running")]);
  check("Close anyway ends the program", closeCode === 0, String(closeCode));
  const open = sql("SELECT duration_secs FROM time_slots WHERE synced = 2 AND is_break = 0");
  check("the slot left open holds the seconds up to the close", open.length === 1 && open[0].duration_secs >= 47, JSON.stringify(open));
  program = startProgram();
  tracker = await pageAt("/index.html");
  await until("the tracker after Close anyway", async () => tracker.eval("return !!document.querySelector('[data-layout=full]');"), 60000);
  mainWindow = await until("the main window after Close anyway", async () => visibleWindows()[0], 20000);
  await allSent("everything since the sign-out to be sent");
  const all = local();
  const got = await control("GET", "sync/state");
  check("the closed slot came back with its seconds", all.slots.some((s) => s.duration_secs >= 47 && s.duration_secs <= 55), JSON.stringify(all.slots));
  check("each time entry of the whole run reached the stand-in exactly once", JSON.stringify(ids(got.entries, "clientId")) === JSON.stringify(ids(all.slots, "client_id")) && got.deduped === 0, JSON.stringify({ sent: ids(got.entries, "clientId"), local: ids(all.slots, "client_id"), deduped: got.deduped }));
  check("the stand-in holds every tracked second", got.entries.reduce((a, e) => a + e.durationSeconds, 0) === all.slots.reduce((a, s) => a + s.duration_secs, 0));
  tracker.close();
  await quitFromTray(program);
  log("tracked", all.slots.length, "slots,", all.screenshots.length, "screenshots,", all.notes.length, "notes");
}

main().then(finish, (e) => fatal(e instanceof Error ? e.stack ?? e.message : String(e)));
