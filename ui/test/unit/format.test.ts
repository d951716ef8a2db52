import { describe, expect, it } from "vitest";

import {
  formatClock,
  formatCountdown,
  formatHoursMinutes,
  formatSyncTime,
  minutesToTimeText,
  timeTextToMinutes,
} from "../../src/format";

describe("formatClock", () => {
  it.each([
    [0, "00:00:00"],
    [59, "00:00:59"],
    [3725, "01:02:05"],
    [86399, "23:59:59"],
    [359999, "99:59:59"],
    [360000, "100:00:00"],
    [3725.9, "01:02:05"],
  ])("%s s -> %s", (secs, text) => expect(formatClock(secs)).toBe(text));
});

describe("formatCountdown", () => {
  it.each([
    [0, "00:00"],
    [65, "01:05"],
    [3600, "60:00"],
    [5999, "99:59"],
    [6000, "100:00"],
  ])("%s s -> %s", (secs, text) => expect(formatCountdown(secs)).toBe(text));
});

describe("formatHoursMinutes", () => {
  it.each([
    [59, "0:00"],
    [60, "0:01"],
    [3660, "1:01"],
    [25500, "7:05"],
    [3600 * 123 + 59 * 60 + 59.9, "123:59"],
    [-5, "0:00"],
    [0, "0:00"],
    [Number.NaN, "0:00"],
    [Number.POSITIVE_INFINITY, "0:00"],
  ])("%s s -> %s", (secs, text) => expect(formatHoursMinutes(secs)).toBe(text));
});

describe("formatSyncTime", () => {
  // The tests run in Europe/Berlin (vitest.config.ts): UTC+1 in winter, UTC+2 in summer.
  it.each([
    ["2026-01-05T08:07:00Z", "05.01.2026 09:07"],
    ["2026-07-05T23:30:15.123Z", "06.07.2026 01:30"],
    ["2026-03-09T10:00:00+05:30", "09.03.2026 05:30"],
    ["2026-12-31T22:59:59.999999Z", "31.12.2026 23:59"],
  ])("%s -> %s in local time", (text, shown) => expect(formatSyncTime(text)).toBe(shown));

  it.each(["not a date", "", "1", "March", "2026-13-45T99:99:00Z", "12:30"])(
    "%j is no date-time and comes back unchanged",
    (text) => expect(formatSyncTime(text)).toBe(text),
  );
});

describe("minutesToTimeText", () => {
  it.each([
    [0, "00:00"],
    [540, "09:00"],
    [1439, "23:59"],
    [75, "01:15"],
  ])("%s min -> %s", (mins, text) => expect(minutesToTimeText(mins)).toBe(text));
});

describe("timeTextToMinutes", () => {
  it.each([
    ["09:00", 540],
    ["00:00", 0],
    ["23:59", 1439],
    ["9:05", 545],
  ])("%s -> %s", (text, mins) => expect(timeTextToMinutes(text)).toBe(mins));

  it.each(["24:00", "12:60", "ab:cd", "", ":", "12", "12:30:00", "-1:00", "1 2:00", "12:3x"])("%j gives none", (text) =>
    expect(timeTextToMinutes(text)).toBeNull(),
  );

  it("round-trips every minute of the day", () => {
    for (let m = 0; m < 24 * 60; m++) expect(timeTextToMinutes(minutesToTimeText(m))).toBe(m);
  });
});
