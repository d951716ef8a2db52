// The wall clock set back an hour while a member tracks, and put right again later, on the real
// program against the service stand-in: the session's pieces follow one another whatever the
// clock did, so while the clock is behind they wait, whole, ahead of it; once it is right again
// they go up unchanged. The member works through both steps and is never taken for idle: no idle
// window appears. Every second between the Start and the Stop, by the program's own records, is
// at the stand-in exactly once. The program alone runs with its wall clock shifted by the seconds
// in a file (TEMBREL_WALL_CLOCK_SHIFT, a preloaded library of the tests; its monotonic and
// boot-time clocks, timers and sleeps are untouched). Run by ctest inside tests/e2e/netns-run.sh.
import { writeFileSync } from "node:fs";
import { join } from "node:path";

import {
  auditTimes,
  check,
  control,
  env,
  fatal,
  finish,
  firstStart,
  installFakeBrowser,
  inspectorTargets,
  log,
  nudgePointer,
  PROGRAM,
  programLog,
  ROOT,
  sleep,
  sql,
  startProgram,
  startStandIn,
  until,
  within,
} from "./lib.mjs";

const ORG = "123e4567-e89b-12d3-a456-426614174000";
const STEP_SECS = 3600;
// Far beyond the run's quiet spans, far below the step: a step taken for idle time would show.
const IDLE_TIMEOUT_SECS = 900;

const closedSlots = () =>
  sql("SELECT id, client_id, started_at, ended_at, duration_secs, synced, sync_attempts FROM time_slots WHERE is_break = 0 AND synced != 2 ORDER BY started_at");

/** `secs` seconds of the member's work: a hand on the mouse now and then. */
async function work(secs) {
  for (let left = secs; left > 0; left -= 10) {
    nudgePointer();
    await sleep(Math.min(left, 10) * 1000);
  }
}

async function main() {
  const SHIFT = env.TEMBREL_WALL_CLOCK_SHIFT;
  for (const [k, v] of Object.entries({ PROGRAM, ROOT, SHIFT })) if (!v) throw new Error(`missing setting ${k}`);
  await startStandIn();
  await control("POST", "account", {
    members: { [ORG]: { id: "member-1", projects: [{ id: "project-1", name: "Project One", status: "ACTIVE" }] } },
    settings: { [ORG]: { idleTimeoutSeconds: IDLE_TIMEOUT_SECS } },
  });
  const opened = installFakeBrowser();

  // The program's wall clock: the real one shifted by the seconds in this file.
  const offsetFile = join(ROOT, "wall-clock-shift");
  writeFileSync(offsetFile, "0\n");
  const program = startProgram({ LD_PRELOAD: SHIFT, TEMBREL_WALL_CLOCK_SHIFT_FILE: offsetFile });
  const { tracker } = await firstStart(opened, "clock-");
  await until("a project to track", async () =>
    tracker.eval("return [...document.querySelectorAll('select option')].some(o => o.value === 'project-1');"));
  await tracker.eval(`
    const select = document.querySelector('select');
    select.value = 'project-1';
    select.dispatchEvent(new Event('change', { bubbles: true }));
    return true;`);

  // 1. Tracking, the clock set back an hour, tracking on with the member at work.
  await tracker.eval("document.querySelector('[aria-label=\"Start timer\"]').click(); return true;");
  await until("the timer to run", async () => tracker.eval("return !!document.querySelector('[aria-label=\"Stop timer\"]');"));
  await work(70);
  writeFileSync(offsetFile, `-${STEP_SECS}\n`);
  await until("the program to see the clock set back", async () => programLog().includes("[timer] wall clock stepped back"), 20000);

  // 2. While the clock is behind, a sync cycle comes and goes: the session's pieces lie ahead of
  //    it (the time after the step follows the time before it) and wait as they are, each named
  //    once.
  const behind = Date.now();
  const probes = async () => (await control("GET", "requests?path=/api/v1")).requests.length;
  const seen = await probes();
  const cycled = within(async () => (await probes()) >= seen + 2, 150000);
  await work(60);
  if (!(await cycled)) fatal("one more sync cycle while the clock is behind");
  if (Date.now() - behind < 60000) await work(Math.ceil((60000 - (Date.now() - behind)) / 1000));
  const waiting = closedSlots();
  check("the piece before the step is stored", waiting.length >= 1, JSON.stringify(waiting));
  check("while the clock is behind nothing of the session has gone up", (await control("GET", "sync/state")).entries.length === 0);
  check("the pieces wait unchanged and uncharged", waiting.every((s) => s.synced === 0 && s.sync_attempts === 0), JSON.stringify(waiting));
  for (const s of waiting) {
    const named = (programLog().match(new RegExp(`\\[sync\\] slot ${s.id} lies ahead of the clock`, "g")) ?? []).length;
    check(`waiting piece ${s.id} is named once`, named === 1, `named ${named} times`);
  }

  // 3. The clock put right while the member works on: no idle time, no idle window.
  writeFileSync(offsetFile, "0\n");
  await until("the program to see the clock put right", async () => programLog().includes("[timer] wall clock stepped forward"), 20000);
  await work(30);
  const idleWindow = (await inspectorTargets()).find((t) => t.url.includes("/idle?idle_secs="));
  check("no idle window appeared", !idleWindow, idleWindow?.url);
  for (const line of ["[timer] idle: ", "[timer] sleep gap detected", "opening idle window"])
    check(`the program logged no "${line.trim()}"`, !programLog().includes(line));
  check("the timer still runs", await tracker.eval("return !!document.querySelector('[aria-label=\"Stop timer\"]');"));
  await tracker.eval("document.querySelector('[aria-label=\"Stop timer\"]').click(); return true;");
  await until("the timer to stop", async () => tracker.eval("return !!document.querySelector('[aria-label=\"Start timer\"]');"));

  // 4. Every second from the Start to the Stop, as the program recorded them, at the stand-in once.
  await until("every piece at the stand-in", async () => closedSlots().length > 0 && closedSlots().every((s) => s.synced === 1), 180000);
  await until("the Stop's audit record", async () => auditTimes("STOP_TRACKING").length === 1);
  const [started] = auditTimes("START_TRACKING");
  const [stopped] = auditTimes("STOP_TRACKING");
  const st = await control("GET", "sync/state");
  const local = closedSlots();
  const ids = (xs, key) => xs.map((x) => x[key]).sort();
  check("each piece reached the stand-in exactly once",
    JSON.stringify(ids(st.entries, "clientId")) === JSON.stringify(ids(local, "client_id")) && st.deduped === 0,
    JSON.stringify({ sent: ids(st.entries, "clientId"), local: ids(local, "client_id"), deduped: st.deduped }));
  const entries = [...st.entries].sort((a, b) => Date.parse(a.startedAt) - Date.parse(b.startedAt));
  const gaps = entries.filter((e, i) => i > 0 && Date.parse(e.startedAt) !== Date.parse(entries[i - 1].endedAt));
  check("the pieces follow one another: no second twice, none missing", gaps.length === 0,
    JSON.stringify(entries.map((e) => [e.startedAt, e.endedAt])));
  const first = Date.parse(entries[0].startedAt);
  const last = Date.parse(entries.at(-1).endedAt);
  const total = entries.reduce((a, e) => a + e.durationSeconds, 0);
  check("the stand-in holds the time from the Start to the Stop (the program's records, within a second)",
    Math.abs(first - started) <= 1000 && Math.abs(last - stopped) <= 1000 && total === (last - first) / 1000,
    JSON.stringify({ started: new Date(started), stopped: new Date(stopped), first: entries[0].startedAt, last: entries.at(-1).endedAt, total }));
  log("tracked", (stopped - started) / 1000, "s by the audit records in", local.length, "pieces; at the stand-in", total, "s");
  tracker.close();
  program.kill("SIGTERM");
  await Promise.race([program.exited, sleep(15000)]);
}

main().then(finish, (e) => fatal(e instanceof Error ? e.stack ?? e.message : String(e)));
