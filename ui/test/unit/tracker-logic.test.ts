import { describe, expect, it } from "vitest";

import { describeSignInError } from "../../src/screens/Welcome";
import {
  breakFraction,
  chooseProject,
  idleOverlayText,
  isTrackedProjectGone,
  projectTimeToday,
  type Project,
} from "../../src/screens/trackerLogic";
import { lookupNotice, policyNotices, serverRefusalNotices } from "../../src/notices/texts";

const p = (remote_id: string): Project => ({ remote_id, name: remote_id.toUpperCase() });
const list = [p("a"), p("b"), p("c")];

describe("projectTimeToday", () => {
  it.each([
    ["others' shares are taken off the live total", 3600, { a: 1200, b: 600 }, "a", 3000],
    ["the selected project's own entry does not count", 3600, { a: 9999 }, "a", 3600],
    ["never below zero", 100, { b: 600 }, "a", 0],
    ["no selection shows zero", 3600, {}, null, 0],
  ])("%s", (_, total, byProject, selected, expected) =>
    expect(projectTimeToday(total, byProject, selected)).toBe(expected),
  );
});

describe("chooseProject", () => {
  it.each([
    ["keeps a selection that is still listed", p("b"), "c", "b"],
    ["falls back to the last project", p("gone"), "c", "c"],
    ["a last project no longer assigned gives the first", null, "gone", "a"],
    ["no last project gives the first", null, null, "a"],
  ])("%s", (_, current, last, expected) => expect(chooseProject(current, last, list)?.remote_id).toBe(expected));

  it("gives none for an empty list", () => expect(chooseProject(p("a"), "a", [])).toBeNull());
});

describe("isTrackedProjectGone", () => {
  it.each([
    [true, "x", list, true],
    [true, "a", list, false],
    [false, "x", list, false],
    [true, null, list, false],
    [true, "a", [], true],
  ])("running %s on %s", (running, id, projects, gone) => expect(isTrackedProjectGone(running, id, projects)).toBe(gone));
});

describe("idle overlay and break ring", () => {
  it("changes its text at four seconds", () => {
    expect(idleOverlayText(3999)).toBe("You're idle — respond in the idle window");
    expect(idleOverlayText(4000)).toBe("Waiting for the idle window — this window unlocks on its own shortly");
  });
  it.each([
    [300, 600, 0.5],
    [0, 0, 1],
    [700, 600, 1],
    [-5, 600, 0],
  ])("remaining %s of %s draws %s", (remaining, length, fraction) =>
    expect(breakFraction(remaining, length)).toBe(fraction),
  );
});

describe("code lookups", () => {
  it("knows only texts that are keys of their own table", () => {
    expect(lookupNotice(policyNotices, "WEEKDAY_LOCKED")?.title).toBe("Tracking is off today");
    expect(lookupNotice(policyNotices, "SERVER_TRACKING_NOT_ALLOWED")).toBeUndefined();
    expect(lookupNotice(serverRefusalNotices, "NOT_ALLOWED")).toBeUndefined();
    for (const code of [null, 3, { reason: "NOT_ALLOWED" }, "toString", "__proto__"])
      expect(lookupNotice(policyNotices, code)).toBeUndefined();
  });

  it("describes sign-in failures", () => {
    expect(describeSignInError({ reason: "CANCELLED", message: "x" })).toBeNull();
    expect(describeSignInError({ reason: "DENIED", message: "x" })?.offerLink).toBe(false);
    expect(describeSignInError({ reason: "TIMED_OUT", message: "x" })?.offerLink).toBe(true);
    for (const e of ["CANCELLED", { reason: "NEW_REASON" }, { reason: "toString" }, null, 42])
      expect(describeSignInError(e)?.title).toBe("Something went wrong. Please try again.");
  });
});
