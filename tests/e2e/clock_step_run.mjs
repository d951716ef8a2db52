// The wall clock set back an hour while a member tracks, on the real program against the service
// stand-in: the chunk closed at the last tick before the step lies ahead of the clock and waits,
// whole, while the time tracked after the step goes up; once the clock has passed it again it goes
// up unchanged, and every tracked second is at the stand-in exactly once. The program alone runs
// with its wall clock shifted by the seconds in a file (TEMBREL_WALL_CLOCK_SHIFT, a preloaded
// library of the tests; its monotonic clock, timers and sleeps are untouched). Run by ctest inside
// tests/e2e/netns-run.sh.
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import {
  check,
  control,
  env,
  fatal,
  finish,
  firstStart,
  installFakeBrowser,
  log,
  PROGRAM,
  ROOT,
  sleep,
  sql,
  startProgram,
  startStandIn,
  until,
  within,
} from "./lib.mjs";

const ORG = "123e4567-e89b-12d3-a456-426614174000";
const BEFORE_STEP_SECS = 70;
const AFTER_STEP_SECS = 60;
const STEP_SECS = 3600;

const closedSlots = () =>
  sql("SELECT id, client_id, started_at, ended_at, duration_secs, synced, sync_attempts FROM time_slots WHERE is_break = 0 AND synced != 2 ORDER BY id");

function programLog() {
  const file = join(env.XDG_STATE_HOME, "io.tembrel.app", "logs", "Tembrel.log");
  return existsSync(file) ? readFileSync(file, "utf8") : "";
}

async function main() {
  const SHIFT = env.TEMBREL_WALL_CLOCK_SHIFT;
  for (const [k, v] of Object.entries({ PROGRAM, ROOT, SHIFT })) if (!v) throw new Error(`missing setting ${k}`);
  await startStandIn();
  await control("POST", "account", {
    members: { [ORG]: { id: "member-1", projects: [{ id: "project-1", name: "Project One", status: "ACTIVE" }] } },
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

  // 1. Tracking, the clock set back an hour, tracking on, stop.
  await tracker.eval("document.querySelector('[aria-label=\"Start timer\"]').click(); return true;");
  await until("the timer to run", async () => tracker.eval("return !!document.querySelector('[aria-label=\"Stop timer\"]');"));
  const started = Date.now();
  await sleep(BEFORE_STEP_SECS * 1000);
  writeFileSync(offsetFile, `-${STEP_SECS}\n`);
  await until("the program to see the clock set back", async () => programLog().includes("[timer] wall clock stepped back"), 20000);
  await sleep(AFTER_STEP_SECS * 1000);
  await tracker.eval("document.querySelector('[aria-label=\"Stop timer\"]').click(); return true;");
  await until("the timer to stop", async () => tracker.eval("return !!document.querySelector('[aria-label=\"Start timer\"]');"));
  const tracked = Math.round((Date.now() - started) / 1000);

  // 2. While the clock is behind: the time after the step goes up, the chunk before it waits as it is.
  const slots = closedSlots();
  check("the session is stored as two chunks, one on each side of the step", slots.length === 2, JSON.stringify(slots));
  const [ahead, after] = slots;
  await until("the chunk after the step to reach the stand-in", async () => closedSlots()[1]?.synced === 1, 120000);
  // Each cycle begins with a probe of the service's base address: two more probes, one more
  // whole cycle.
  const probes = async () => (await control("GET", "requests?path=/api/v1")).requests.length;
  const seen = await probes();
  const more = await within(async () => (await probes()) >= seen + 2, 150000);
  if (!more) {
    const paths = (await control("GET", "requests")).requests.map((r) => `${r.method} ${r.path}`);
    log("requests so far:", JSON.stringify(paths.slice(-30)), "probes seen", seen);
    fatal("one more sync cycle while the clock is behind");
  }
  const waiting = closedSlots()[0];
  check("the chunk ahead of the clock waits, unchanged and uncharged",
    waiting.synced === 0 && waiting.sync_attempts === 0 && waiting.started_at === ahead.started_at &&
      waiting.ended_at === ahead.ended_at && waiting.duration_secs === ahead.duration_secs, JSON.stringify(waiting));
  const named = (programLog().match(new RegExp(`\\[sync\\] slot ${ahead.id} lies ahead of the clock`, "g")) ?? []).length;
  check("the waiting chunk is named once", named === 1, `named ${named} times`);
  const partway = await control("GET", "sync/state");
  check("only the chunk after the step is at the stand-in", partway.entries.length === 1 && partway.entries[0].clientId === after.client_id,
    JSON.stringify(partway.entries.map((e) => e.clientId)));

  // 3. The clock back where it belongs: the waiting chunk goes up as it was written.
  writeFileSync(offsetFile, "0\n");
  await until("every chunk at the stand-in", async () => closedSlots().every((s) => s.synced === 1), 180000);
  const st = await control("GET", "sync/state");
  const local = closedSlots();
  const ids = (xs, key) => xs.map((x) => x[key]).sort();
  check("each chunk reached the stand-in exactly once",
    JSON.stringify(ids(st.entries, "clientId")) === JSON.stringify(ids(local, "client_id")) && st.deduped === 0,
    JSON.stringify({ sent: ids(st.entries, "clientId"), local: ids(local, "client_id"), deduped: st.deduped }));
  const sentAhead = st.entries.find((e) => e.clientId === ahead.client_id);
  check("the chunk before the step went up whole",
    sentAhead && sentAhead.durationSeconds === ahead.duration_secs &&
      Date.parse(sentAhead.startedAt) === Date.parse(ahead.started_at) && Date.parse(sentAhead.endedAt) === Date.parse(ahead.ended_at),
    JSON.stringify({ sentAhead, ahead }));
  const total = st.entries.reduce((a, e) => a + e.durationSeconds, 0);
  check("every tracked second is at the stand-in", Math.abs(total - tracked) <= 3, `stand-in ${total} s, tracked ${tracked} s`);
  log("tracked", tracked, "s in", local.length, "chunks; at the stand-in", total, "s");
  tracker.close();
  program.kill("SIGTERM");
  await Promise.race([program.exited, sleep(15000)]);
}

main().then(finish, (e) => fatal(e instanceof Error ? e.stack ?? e.message : String(e)));
