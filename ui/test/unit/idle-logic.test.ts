import { describe, expect, it } from "vitest";

import { describeIdle, formatIdleAmount, readIdleQuery } from "../../src/screens/idleLogic";

describe("formatIdleAmount", () => {
  it.each([
    [0, "1", "min"],
    [30, "1", "min"],
    [119, "1", "min"],
    [3599, "59", "min"],
    [3600, "1", "hr"],
    [3660, "1:01", "hr"],
    [5400, "1:30", "hr"],
    [7200, "2", "hr"],
    [-5, "1", "min"],
  ])("%s s reads %s %s", (secs, primary, secondary) => {
    expect(formatIdleAmount(secs)).toEqual({ primary, secondary });
  });
});

describe("describeIdle", () => {
  const ABANDONED = "You were away for over an hour — that time can't be counted as work.";
  // reason, seconds, subtitle, keep button, primary label, primary keeps, reassign
  it.each([
    ["PROMPT", 600, "Your timer has been paused.", true, "Resume timer", false, true],
    ["PROMPT", 3600, "Your timer has been paused.", true, "Resume timer", false, true],
    ["PROMPT", 3601, ABANDONED, false, "Resume timer", false, true],
    ["AUTO_KEPT", 600, "Your organization keeps idle time automatically.", false, "Continue tracking", true, false],
    ["AUTO_KEPT", 3601, ABANDONED, false, "Continue tracking", false, false],
    ["AUTO_DISCARDED", 600, "Your organization discards idle time automatically.", false, "Continue tracking", false, false],
    ["AUTO_DISCARDED", 7200, "Your organization discards idle time automatically.", false, "Continue tracking", false, false],
    ["SLEEP_PAUSED", 600, "Your timer has been paused.", false, "Continue tracking", false, false],
    ["SLEEP_PAUSED", 7200, "Your timer has been paused.", false, "Continue tracking", false, false],
    ["SOMETHING_ELSE", 60, "Your timer has been paused.", false, "Continue tracking", false, false],
  ] as const)("%s after %s s", (reason, secs, subtitle, keep, label, usesKeep, reassign) => {
    expect(describeIdle(reason, secs)).toEqual({
      isAbandonedGap: secs > 3600,
      subtitle,
      showKeepButton: keep,
      primaryContinueLabel: label,
      primaryContinueUsesKeep: usesKeep,
      showReassignOption: reassign,
    });
  });
});

describe("readIdleQuery", () => {
  it.each([
    ["?idle_secs=90&reason=PROMPT", 90, "PROMPT"],
    ["?idle_secs=90abc&reason=SLEEP_PAUSED", 90, "SLEEP_PAUSED"],
    ["?idle_secs=abc", 0, "AUTO_DISCARDED"],
    ["?idle_secs=-30&reason=AUTO_KEPT", 0, "AUTO_KEPT"],
    ["", 0, "AUTO_DISCARDED"],
  ])("%s", (search, idleSecs, reason) => {
    expect(readIdleQuery(search)).toEqual({ idleSecs, reason });
  });
});
