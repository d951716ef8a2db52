// Steps of the interface run in the main window as a member meets it: the compact strip with an
// update waiting, the keyboard on the timer's buttons, and a window opened while the main window
// is kept on top. Clicks and keys are the desktop's own (XTEST).
import { mkdirSync } from "node:fs";
import { join } from "node:path";

import {
  ARTIFACTS,
  check,
  clickAt,
  coreEvent,
  inFront,
  movePointer,
  pageAt,
  pageOrigin,
  painted,
  pressKeys,
  screenshot,
  sh,
  stackingOrder,
  trayClick,
  unreachable,
  until,
  visibleWindows,
  windowBox,
  within,
} from "./lib.mjs";

export const TITLE_BAR = 40;
const COMPACT_CONTROLS = "[data-layout=compact] button, [data-layout=compact] .compact-row > span";

/** A picture of the screen around the main window: what stands over it (a tooltip, a window) too. */
export function screenAround(mainWindow, name) {
  const { x, y } = pageOrigin(mainWindow);
  mkdirSync(ARTIFACTS, { recursive: true });
  sh("import", ["-window", "root", "-crop", `490x660+${x - 40}+${y - 40}`, join(ARTIFACTS, `${name}.png`)]);
}

// The compact strip with an update waiting, stopped, running and on a break: every control
// inside the window and found at its centre (the card waits for the full layout), and the
// member's own clicks on Start, the red Stop, the break button and the break's Stop reach them.
export async function compactStrip(tracker, mainWindow) {
  await coreEvent(tracker, "update-available", "1.0.37");
  await until("the update banner", async () => tracker.eval("return !!document.querySelector('.update-banner');"));
  await tracker.eval("document.querySelector('[aria-label=\"Compact mode\"]').click(); return true;");
  await until("the compact strip", async () => tracker.eval("return !!document.querySelector('[data-layout=compact]') && innerHeight === 132;"));
  await inFront(mainWindow);
  // A control by the name it is known by, its label or its text.
  const control = (name) => `[...document.querySelectorAll('[data-layout=compact] button')].find((b) => (b.getAttribute('aria-label') || b.textContent.trim()) === ${JSON.stringify(name)})`;
  const startShown = `!!${control("Start")} && !${control("Start")}.disabled`;
  const runningShown = `!!${control("Take a break")}`;
  const breakShown = "!!document.querySelector('.tracker-compact--break')";
  const look = async (name, state) => {
    movePointer(1, 1); // no tooltip in the picture
    await painted(tracker);
    await screenshot(name, mainWindow.id);
    const out = await unreachable(tracker, `${COMPACT_CONTROLS}, .compact-clock`, TITLE_BAR);
    check(`the compact strip ${state} with an update waiting: every control and the clock inside the window and not covered`, out.length === 0, JSON.stringify(out));
  };
  // The member's click on a control, and the strip it should lead to; when the click misses, the
  // control is pressed from the page, so the run goes on.
  const clickFor = async (name, after, what) => {
    await clickAt(tracker, mainWindow, control(name));
    const reached = await within(async () => tracker.eval(`return ${after};`), 10000);
    check(what, !!reached);
    if (!reached) await tracker.eval(`${control(name)}.click(); return true;`);
    await until(what, async () => tracker.eval(`return ${after};`));
  };
  const waiting = "in the compact strip with an update waiting";
  await until("the compact strip stopped", async () => tracker.eval(`return ${startShown};`));
  await look("9b-compact-stopped-update-waiting", "stopped");
  await clickFor("Start", runningShown, `a click on Start ${waiting} starts the timer`);
  await look("9c-compact-running-update-waiting", "running");
  await clickFor("Stop", startShown, `a click on the red Stop ${waiting} stops the running timer`);
  await clickFor("Start", runningShown, `a click on Start ${waiting} starts the timer again`);
  await clickFor("Take a break", breakShown, `a click on the break button ${waiting} starts a break`);
  await look("9d-compact-break-update-waiting", "on a break");
  await clickFor("Stop", startShown, `a click on Stop ${waiting} stops the timer`);
  await tracker.eval("document.querySelector('[aria-label=\"Exit compact mode\"]').click(); return true;");
  await until("the full layout", async () => tracker.eval("return !!document.querySelector('[data-layout=full]') && innerHeight === 580;"));
  check("the update card is back with the full layout", await tracker.eval("return !!document.querySelector('.update-banner');"));
}

// Enter on Start starts the timer and leaves the keyboard on Stop: the next Enter stops it.
export async function enterStartsThenStops(tracker, mainWindow) {
  await inFront(mainWindow);
  await tracker.eval("document.querySelector('[aria-label=\"Start timer\"]').focus(); return true;");
  pressKeys("Return");
  await until("the timer to run after Enter", async () => tracker.eval("return !!document.querySelector('[aria-label=\"Stop timer\"]');"));
  const focus = await within(async () => tracker.eval("return document.activeElement?.getAttribute('aria-label') === 'Stop timer';"), 5000);
  check("after Enter on Start the keyboard is on Stop", !!focus, await tracker.eval("return document.activeElement?.outerHTML.slice(0, 80);"));
  pressKeys("Return");
  const stopped = await within(async () => tracker.eval("return !!document.querySelector('[aria-label=\"Start timer\"]');"), 10000);
  check("after Enter on Start, the next Enter stops the timer", !!stopped);
  if (!stopped) await tracker.eval("document.querySelector('[aria-label=\"Stop timer\"]').click(); return true;");
  await until("the timer stopped", async () => tracker.eval("return !!document.querySelector('[aria-label=\"Start timer\"]');"));
}

// With the main window kept on top and standing over the middle of the screen, where About comes
// up, About opens in sight: above it in the desktop's stacking. Main must be kept above and must
// lie under About's centre, or the stacking would decide nothing.
export async function aboutAboveMainOnTop(pid, mainWindow) {
  const before = windowBox(mainWindow);
  const [width, height] = sh("xdotool", ["getdisplaygeometry"]).split(" ").map(Number);
  sh("xdotool", ["windowmove", mainWindow.id, String(Math.round(width / 2 - 60)), String(Math.round(height / 2 - 250))]);
  const wmState = () => sh("xprop", ["-id", mainWindow.id, "_NET_WM_STATE"]);
  const above = await within(async () => wmState().includes("_NET_WM_STATE_ABOVE"), 10000);
  check("with always on top on, the desktop keeps the main window above (_NET_WM_STATE_ABOVE)", !!above, wmState());
  await until("the tray item About Tembrel", async () => trayClick(pid, "About Tembrel"));
  const about = await until("a visible window \"About Tembrel\"", async () => visibleWindows("^About Tembrel$")[0], 20000);
  const page = await pageAt("/about");
  await until("the about screen to be drawn", async () => page.eval("return document.querySelectorAll('.licenses li').length > 0;"));
  await painted(page);
  const box = windowBox(about);
  const [cx, cy] = [box.x + box.width / 2, box.y + box.height / 2];
  const main = windowBox(mainWindow);
  const order = stackingOrder();
  const aboutOver = order.includes(mainWindow.id) && order.indexOf(about.id) > order.indexOf(mainWindow.id);
  const overCentre = cx >= main.x && cx < main.x + main.width && cy >= main.y && cy < main.y + main.height;
  screenAround(mainWindow, "12a-about-over-the-main-window-on-top");
  const where = `stacking ${order.join(" ")}, main ${mainWindow.id} ${JSON.stringify(main)}, about ${about.id} ${JSON.stringify(box)}`;
  check("the main window lies under About's centre", overCentre, where);
  check("with always on top on, About's centre is not covered by the main window", overCentre && aboutOver, where);
  page.close();
  sh("xdotool", ["windowmove", mainWindow.id, String(before.x), String(before.y)]);
}
