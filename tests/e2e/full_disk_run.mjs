// A Stop while the data folder is full, on the real program against the service stand-in: the data
// folder is a small file system of its own, filled up while the member tracks. The Stop stops the
// timer at once and the tracker says that the time is not saved yet and why; once space is back a
// Start works, the first session is stored and uploaded from its Start to its Stop, and every
// tracked second reaches the stand-in exactly once. Then once more, and the program is killed while
// the time waits: the next start, with room, stores it from the kept-time file, once. The Starts
// and Stops are the program's own audit records. Run by ctest inside tests/e2e/netns-run.sh (its own
// mount namespace: the file system is seen by nothing else). Without the right to mount the run is
// skipped.
import { execFileSync } from "node:child_process";
import { closeSync, fsyncSync, mkdirSync, openSync, readFileSync, rmSync, writeSync } from "node:fs";
import { join } from "node:path";

import {
  ARTIFACTS,
  auditTimes,
  check,
  control,
  dataDir,
  DEVSERVICE,
  fatal,
  finish,
  firstStart,
  installFakeBrowser,
  log,
  pageAt,
  painted,
  PROGRAM,
  quitFromTray,
  ROOT,
  screenshot,
  sh,
  sleep,
  sql,
  startProgram,
  startStandIn,
  until,
} from "./lib.mjs";

const ORG = "123e4567-e89b-12d3-a456-426614174000";
const FOLDER_MB = 96;

/** The data folder as a file system of its own; false when this machine does not let us mount. */
function mountDataFolder() {
  mkdirSync(dataDir(), { recursive: true });
  try {
    execFileSync("mount", ["-t", "tmpfs", "-o", `size=${FOLDER_MB}m,mode=700`, "tembrel-data", dataDir()], { stdio: "ignore" });
  } catch {
    return false;
  }
  // Everything ends with the run; the folder is let go even when the run fails part-way.
  process.on("exit", () => {
    try {
      execFileSync("umount", ["-l", dataDir()], { stdio: "ignore" });
    } catch {
      /* gone with the namespace */
    }
  });
  return true;
}

/** Fills the data folder until the file system refuses another byte. */
function fillDataFolder() {
  const filler = join(dataDir(), "filler");
  const fd = openSync(filler, "w");
  for (const size of [1 << 20, 1 << 16, 1 << 12, 512]) {
    const block = Buffer.alloc(size, 0x5a);
    try {
      for (;;) writeSync(fd, block);
    } catch (e) {
      if (e.code !== "ENOSPC") throw e;
    }
  }
  fsyncSync(fd);
  closeSync(fd);
  return filler;
}

const isRunning = (tracker) => tracker.eval("return !!document.querySelector('[aria-label=\"Stop timer\"]');");
const isStopped = (tracker) => tracker.eval("return !!document.querySelector('[aria-label=\"Start timer\"]');");

async function press(tracker, label) {
  await tracker.eval(`document.querySelector('[aria-label="${label}"]').click(); return true;`);
}

const closed = () => sql("SELECT client_id, synced, duration_secs, started_at, ended_at FROM time_slots WHERE is_break = 0 AND synced != 2");
const span = (e) => [Date.parse(e.startedAt), Date.parse(e.endedAt)];
const secs = (xs) => xs.reduce((a, e) => a + e.durationSeconds, 0);

/**
 * The stand-in's entries of the session from `start` to `stop` (the program's audit records):
 * they must follow one another from its Start to its Stop, within the second the records and
 * the stored times are cut to.
 */
function checkSession(name, entries, start, stop) {
  const own = entries.filter((e) => span(e)[0] >= start - 1000 && span(e)[0] < stop);
  const follow = own.every((e, i) => i === 0 || span(e)[0] === span(own[i - 1])[1]);
  log(`${name}:`, JSON.stringify(own.map((e) => [e.startedAt, e.endedAt, e.durationSeconds])));
  check(
    `${name} is uploaded from its Start to its Stop, every second once`,
    own.length > 0 && follow && Math.abs(span(own[0])[0] - start) <= 1000 && Math.abs(span(own.at(-1))[1] - stop) <= 1000 &&
      secs(own) === (span(own.at(-1))[1] - span(own[0])[0]) / 1000,
    JSON.stringify({ start: new Date(start), stop: new Date(stop), own: own.map((e) => [e.startedAt, e.endedAt]) }),
  );
}

/** Waits until every closed slot is at the stand-in; its entries in time order, checked for doubles. */
async function everythingUploaded() {
  await until("every slot to be uploaded", async () => closed().length > 0 && closed().every((s) => s.synced === 1), 180000);
  const st = await control("GET", "sync/state");
  const local = closed();
  const entries = [...st.entries].sort((a, b) => Date.parse(a.startedAt) - Date.parse(b.startedAt));
  const overlaps = entries.filter((e, i) => i > 0 && span(e)[0] < span(entries[i - 1])[1]);
  check("no second reached the stand-in twice", overlaps.length === 0 && st.deduped === 0, JSON.stringify({ overlaps, deduped: st.deduped }));
  const ids = (xs, key) => xs.map((x) => x[key]).sort();
  check("each slot reached the stand-in exactly once", JSON.stringify(ids(st.entries, "clientId")) === JSON.stringify(ids(local, "client_id")));
  check("the stand-in holds the stored time", secs(st.entries) === local.reduce((a, s) => a + s.duration_secs, 0));
  return entries;
}

/** The Stop on a full disk: stopped at once, and the member told why the time is not saved. */
async function stopOnAFullDisk(tracker, mainWindow, shot) {
  await press(tracker, "Stop timer");
  check("the Stop on a full disk stops the timer at once", !!(await until("the timer to stop", async () => isStopped(tracker), 10000)));
  const told = await until("the notice that the time is not saved", async () =>
    tracker.eval("return document.querySelector('[data-testid=unsaved-time]')?.textContent ?? null;"),
  );
  check("the member is told the time is not saved yet and why", told.includes("could not be saved yet: the disk is full"), told);
  await painted(tracker);
  await screenshot(shot, mainWindow.id);
  return told;
}

async function main() {
  for (const [k, v] of Object.entries({ PROGRAM, ARTIFACTS, DEVSERVICE, ROOT }))
    if (!v) throw new Error(`missing setting ${k}`);
  if (!mountDataFolder()) {
    console.log("full-disk run: cannot mount a file system here; skipped");
    process.exit(77);
  }
  await startStandIn();
  // The sessions hold quiet spans of over a minute: an idle timeout far beyond the run's length,
  // so that no idle prompt comes into it.
  await control("POST", "account", {
    members: { [ORG]: { id: "member-1", projects: [{ id: "project-1", name: "Project One", status: "ACTIVE" }] } },
    settings: { [ORG]: { idleTimeoutSeconds: 3600 } },
  });
  const opened = installFakeBrowser();
  const program = startProgram();
  const { tracker, mainWindow } = await firstStart(opened, "full-disk-");

  // 1. Tracking, with a progress save before the disk fills and seconds after it.
  await press(tracker, "Start timer");
  await until("the timer to run", async () => isRunning(tracker));
  await sleep(65000);
  const filler = fillDataFolder();
  log("data folder full:", sh("df", ["-k", dataDir()]).split("\n").pop());
  await sleep(20000);

  // 2. The Stop on the full disk.
  await stopOnAFullDisk(tracker, mainWindow, "full-disk-stopped");
  await sleep(3000);
  check("the timer stays stopped while the disk is full", await isStopped(tracker));
  check("nothing of the session was uploaded while it could not be saved", (await control("GET", "sync/state")).entries.length === 0);

  // 3. Space is back: a Start works, and the first session is stored up to its Stop.
  rmSync(filler);
  await press(tracker, "Start timer");
  await until("the Start after space came back to run", async () => isRunning(tracker), 20000);
  await until("the notice to go once the time is saved", async () =>
    tracker.eval("return document.querySelector('[data-testid=unsaved-time]') === null;"),
  );
  await sleep(15000);
  await press(tracker, "Stop timer");
  await until("the second session to stop", async () => isStopped(tracker));

  // 4. Everything reaches the stand-in, once.
  let entries = await everythingUploaded();
  await until("the two sessions' audit records", async () => auditTimes("STOP_TRACKING").length === 2);
  let starts = auditTimes("START_TRACKING");
  let stops = auditTimes("STOP_TRACKING");
  checkSession("the first session", entries, starts[0], stops[0]);
  checkSession("the session after space came back", entries, starts[1], stops[1]);
  await painted(tracker);
  await screenshot("full-disk-after", mainWindow.id);

  // 5. Once more on a full disk, and the program is killed while the time waits: the kept time is
  //    on the disk all the same, and the next start, with room, stores it.
  await press(tracker, "Start timer");
  await until("the third session to run", async () => isRunning(tracker));
  await sleep(20000);
  const filler2 = fillDataFolder();
  await sleep(10000);
  const told = await stopOnAFullDisk(tracker, mainWindow, "full-disk-stopped-again");
  check("the member is told the time is safe meanwhile", !told.includes("keep Tembrel running"), told);
  check("the kept time is in its file", readFileSync(join(dataDir(), "unsaved-time"), "utf8").trim() !== "");
  tracker.close();
  program.kill("SIGKILL");
  await program.exited;
  rmSync(filler2);
  const again = startProgram();
  const page = await pageAt("/index.html");
  await until("the tracker after the restart", async () => page.eval("return !!document.querySelector('[data-layout=full]');"), 60000);
  entries = await everythingUploaded();
  starts = auditTimes("START_TRACKING");
  stops = auditTimes("STOP_TRACKING");
  check("the killed session has its records", starts.length === 3 && stops.length === 3, JSON.stringify({ starts, stops }));
  checkSession("the session kept across the kill", entries, starts[2], stops[2]);
  check("the kept-time file is empty again", readFileSync(join(dataDir(), "unsaved-time"), "utf8").trim() === "");

  page.close();
  await quitFromTray(again);
}

main().then(finish, (e) => fatal(e instanceof Error ? e.stack ?? e.message : String(e)));
