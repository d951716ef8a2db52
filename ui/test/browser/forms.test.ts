// The small windows of the tray menu and the tracker: the work-note and error-report forms, the
// update check and About.
import { describe, expect, it } from "vitest";

import { browserSuite, openScreen, type Answer, type Screen } from "./harness";

const suite = browserSuite();

async function open(path: string, answers: Record<string, Answer> = {}, viewport = { width: 460, height: 330 }): Promise<Screen> {
  return openScreen(suite.browser, suite.base + path, { answers, viewport });
}

const closes = async (s: Screen) => (await s.callsOf("shell:window.close")).length;

// [name, path, command, text key, limit, send label, sending label, viewport]
const forms = [
  ["work note", "/notes?project_id=p-a", "cmd_add_note", "content", 500, "Add Note", "Adding…", { width: 460, height: 330 }],
  ["error report", "/report-error", "cmd_submit_error_report", "description", 4000, "Send", "Sending…", { width: 540, height: 540 }],
] as const;

describe.each(forms)("%s form", (name, path, cmd, key, limit, sendLabel, sendingLabel, viewport) => {
  it("sends the trimmed text once and closes its window when it is taken", async () => {
    const s = await open(path, { [cmd]: { hold: true } }, viewport);
    try {
      const field = s.page.locator("textarea");
      await field.waitFor();
      expect(await s.settled(() => s.page.evaluate(() => document.activeElement?.tagName), "TEXTAREA")).toBe("TEXTAREA");
      const send = s.page.getByRole("button", { name: sendLabel, exact: true });
      expect(await send.isDisabled()).toBe(true);
      await field.fill("   \n  ");
      expect(await send.isDisabled()).toBe(true);
      await s.page.keyboard.press("Control+Enter");
      await s.settleUi();
      expect(await s.callsOf(cmd)).toHaveLength(0);

      await field.fill("  Fixed the export  ");
      if (name === "work note") expect(await s.page.locator(".text-form__counter").textContent()).toBe("20/500");
      else expect(await s.page.locator(".text-form__counter").count()).toBe(0);
      await s.shot(`form-${name.replace(" ", "-")}`);
      await send.dblclick();
      await s.page.getByRole("button", { name: sendingLabel }).waitFor();
      expect(await s.page.getByRole("button", { name: sendingLabel }).isDisabled()).toBe(true);
      const calls = await s.callsOf(cmd);
      expect(calls.map((c) => c.args)).toEqual([name === "work note" ? { projectId: "p-a", content: "Fixed the export" } : { description: "Fixed the export" }]);
      expect(await closes(s)).toBe(0);
      await s.settle(cmd, { value: null });
      await s.settleUi();
      expect(await closes(s)).toBe(1);
      expect(key in calls[0].args!).toBe(true);
    } finally {
      await s.close();
    }
  });

  it(`takes no more than ${limit} characters and sends with Ctrl+Enter or Cmd+Enter`, async () => {
    const s = await open(path, {}, viewport);
    try {
      const field = s.page.locator("textarea");
      await field.fill("x".repeat(limit - 1) + " ");
      await field.press("End");
      await s.page.keyboard.type("yz");
      expect((await field.inputValue()).length).toBe(limit);
      if (name === "work note") expect(await s.page.locator(".text-form__counter").textContent()).toBe("500/500");
      await s.page.keyboard.press("Meta+Enter");
      await s.settleUi();
      const calls = await s.callsOf(cmd);
      expect(calls).toHaveLength(1);
      expect(calls[0].args![key]).toBe("x".repeat(limit - 1));
    } finally {
      await s.close();
    }
  });

  it("Cancel and Escape close the window without sending", async () => {
    const s = await open(path, {}, viewport);
    try {
      await s.page.locator("textarea").fill("half a thought");
      await s.page.getByRole("button", { name: "Cancel" }).click();
      await s.page.keyboard.press("Escape");
      await s.settleUi();
      expect(await closes(s)).toBe(2);
      expect(await s.callsOf(cmd)).toHaveLength(0);
    } finally {
      await s.close();
    }
  });
});

describe("work note form", () => {
  it("shows its heading, placeholder and counter", async () => {
    const s = await open("/notes?project_id=p-a");
    try {
      await s.page.getByRole("heading", { name: "Add Work Notes" }).waitFor();
      expect(await s.page.locator("textarea").getAttribute("placeholder")).toBe("What are you working on?");
      expect(await s.page.locator(".text-form__counter").textContent()).toBe("0/500");
    } finally {
      await s.close();
    }
  });

  it.each(["/notes", "/notes?project_id="])("%s sends nothing, whatever is typed", async (path) => {
    const s = await open(path);
    try {
      await s.page.locator("textarea").fill("notes without a project");
      await s.page.getByRole("button", { name: "Add Note" }).click();
      await s.page.keyboard.press("Control+Enter");
      await s.settleUi();
      expect(await s.callsOf("cmd_add_note")).toHaveLength(0);
      expect(await closes(s)).toBe(0);
    } finally {
      await s.close();
    }
  });

  it("reads a percent-encoded project id as the project it names", async () => {
    const s = await open("/notes?project_id=" + encodeURIComponent("a&b+c #1"));
    try {
      await s.page.locator("textarea").fill("odd id");
      await s.page.getByRole("button", { name: "Add Note" }).click();
      await s.settleUi();
      expect((await s.callsOf("cmd_add_note"))[0].args).toEqual({ projectId: "a&b+c #1", content: "odd id" });
    } finally {
      await s.close();
    }
  });

  it("a refused note is only logged; the text stays for another try", async () => {
    const s = await open("/notes?project_id=p-a", { cmd_add_note: { error: "note content exceeds 500 characters (got 501)" } });
    try {
      await s.page.locator("textarea").fill("a note");
      await s.page.getByRole("button", { name: "Add Note" }).click();
      await s.page.getByRole("button", { name: "Add Note" }).waitFor();
      await s.page.waitForFunction(() => !(document.querySelector(".text-form .btn--primary") as HTMLButtonElement).disabled);
      expect(await s.page.locator("textarea").inputValue()).toBe("a note");
      expect(await s.page.getByRole("alert").count()).toBe(0);
      expect(s.consoleLines.some((l) => l.startsWith("error: [notes] add failed") && l.includes("exceeds 500"))).toBe(true);
      await s.page.getByRole("button", { name: "Add Note" }).click();
      await s.settleUi();
      expect(await s.callsOf("cmd_add_note")).toHaveLength(2);
      expect(await closes(s)).toBe(0);
    } finally {
      await s.close();
    }
  });
});

describe("error report form", () => {
  it("explains what to write and what is sent along", async () => {
    const s = await open("/report-error", {}, { width: 540, height: 540 });
    try {
      await s.page.getByRole("heading", { name: "Report an Error" }).waitFor();
      for (const line of [
        "Describe the error.",
        "Please provide as many details as you can regarding the issue you are experiencing:",
        "- When did it happen last?",
        "- Is it happening often or was it a one-time experience?",
        "- Have you noticed any pattern that leads to the problem?",
        "* Mandatory field.",
        "Application configuration and log files will be sent with the report.",
      ])
        await s.page.getByText(line, { exact: true }).waitFor();
      expect(await s.page.locator("textarea").getAttribute("placeholder")).toBeNull();
      expect((await s.page.locator("textarea").boundingBox())!.height).toBeGreaterThanOrEqual(120);
    } finally {
      await s.close();
    }
  });

  // [core's error, line shown]
  const failures: [unknown, string][] = [
    ["Please describe the error.", "Please describe the error."],
    [{ reason: "X", message: "nope" }, "Failed to send. Please try again."],
    [null, "Failed to send. Please try again."],
  ];

  it.each(failures)("a report refused with %j shows %s and can be sent again", async (error, line) => {
    const s = await open("/report-error", { cmd_submit_error_report: { error } }, { width: 540, height: 540 });
    try {
      await s.page.locator("textarea").fill("It froze");
      await s.page.getByRole("button", { name: "Send" }).click();
      const alert = s.page.getByRole("alert");
      await alert.waitFor();
      expect(await alert.textContent()).toBe(line);
      if (typeof error === "string") await s.shot("form-error-report-failed");
      expect(await s.page.locator("textarea").inputValue()).toBe("It froze");
      // Sending again clears the line while the report is under way.
      await s.answer("cmd_submit_error_report", { hold: true });
      await s.page.getByRole("button", { name: "Send" }).click();
      await s.page.getByRole("button", { name: "Sending…" }).waitFor();
      expect(await s.page.getByRole("alert").count()).toBe(0);
    } finally {
      await s.close();
    }
  });
});

describe("update check", () => {
  const viewport = { width: 380, height: 420 };

  it("tells that the program is up to date, and OK closes the window", async () => {
    const s = await open("/check-updates", { cmd_check_for_updates: { hold: true } }, viewport);
    try {
      await s.page.getByText("Checking for updates…").waitFor();
      await s.shot("updates-checking");
      await s.settle("cmd_check_for_updates", { value: { currentVersion: "1.0.36", updateAvailable: false } });
      await s.page.getByRole("heading", { name: "You're up to date!" }).waitFor();
      await s.page.getByText("Tembrel 1.0.36 is currently the newest version available.").waitFor();
      expect(await s.page.locator("img.info-logo").getAttribute("src")).toBe("/playstore.png");
      await s.shot("updates-up-to-date");
      await s.page.getByRole("button", { name: "OK" }).click();
      await s.settleUi();
      expect(await closes(s)).toBe(1);
      expect((await s.callsOf("cmd_check_for_updates"))[0].hasArgs).toBe(false);
    } finally {
      await s.close();
    }
  });

  it("offers a newer version; Later closes, Download & Install installs, and its failure can be checked again", async () => {
    const s = await open(
      "/check-updates",
      {
        cmd_check_for_updates: { value: { currentVersion: "1.0.36", updateAvailable: true, newVersion: "1.1.0" } },
        cmd_download_and_install: { hold: true },
      },
      viewport,
    );
    try {
      await s.page.getByRole("heading", { name: "A new version is available" }).waitFor();
      await s.page.getByText("Tembrel 1.1.0 is available (you have 1.0.36).").waitFor();
      const later = (await s.page.getByRole("button", { name: "Later" }).boundingBox())!;
      const install = (await s.page.getByRole("button", { name: "Download & Install" }).boundingBox())!;
      expect(Math.abs(install.width - 2 * later.width)).toBeLessThan(12);
      await s.shot("updates-available");
      await s.page.getByRole("button", { name: "Later" }).click();
      await s.settleUi();
      expect(await closes(s)).toBe(1);

      await s.page.getByRole("button", { name: "Download & Install" }).click();
      await s.page.getByText("Downloading & installing…").waitFor();
      await s.settle("cmd_download_and_install", { error: "`Download request failed with status: 404 Not Found`" });
      await s.page.getByRole("heading", { name: "Couldn't check for updates" }).waitFor();
      await s.page.getByText("`Download request failed with status: 404 Not Found`").waitFor();

      await s.answer("cmd_check_for_updates", { hold: true });
      await s.page.getByRole("button", { name: "Try Again" }).click();
      await s.page.getByText("Checking for updates…").waitFor();
      expect(await s.callsOf("cmd_check_for_updates")).toHaveLength(2);
      await s.settle("cmd_check_for_updates", { error: { code: 1 } });
      await s.page.getByText("Couldn't check for updates.", { exact: true }).waitFor();
      // A successful installation answer leaves the spinner: the program restarts.
      await s.answer("cmd_check_for_updates", { value: { currentVersion: "1.0.36", updateAvailable: true, newVersion: "1.1.0" } });
      await s.answer("cmd_download_and_install", { value: null });
      await s.page.getByRole("button", { name: "Try Again" }).click();
      await s.page.getByRole("button", { name: "Download & Install" }).click();
      await s.settleUi();
      await s.page.getByText("Downloading & installing…").waitFor();
    } finally {
      await s.close();
    }
  });

  it("shows a failed check with the core's text; a non-text failure of the install says Update failed.", async () => {
    const s = await open(
      "/check-updates",
      { cmd_check_for_updates: { error: "error sending request for url (http://127.0.0.1:9/latest.json)" } },
      viewport,
    );
    try {
      await s.page.getByRole("heading", { name: "Couldn't check for updates" }).waitFor();
      await s.page.getByText("error sending request for url (http://127.0.0.1:9/latest.json)").waitFor();
      await s.shot("updates-error");
      await s.page.keyboard.press("Escape");
      await s.page.getByRole("button", { name: "Close" }).click();
      await s.settleUi();
      expect(await closes(s)).toBe(2);

      await s.answer("cmd_check_for_updates", { value: { currentVersion: "1.0.36", updateAvailable: true, newVersion: "2.0.0" } });
      await s.answer("cmd_download_and_install", { error: { reason: "?" } });
      await s.page.getByRole("button", { name: "Try Again" }).click();
      await s.page.getByRole("button", { name: "Download & Install" }).click();
      await s.page.getByText("Update failed.", { exact: true }).waitFor();
    } finally {
      await s.close();
    }
  });
});

describe("about", () => {
  const viewport = { width: 420, height: 560 };

  it("shows the version and the core's components before the interface's", async () => {
    const s = await open("/about?version=1.0.36", {}, viewport);
    try {
      await s.page.getByText("Version 1.0.36", { exact: true }).waitFor();
      const list = await (await fetch(suite.base + "/licenses.json")).json();
      const n = list.core.length + list.ui.length;
      await s.page.getByRole("heading", { name: `Open-source libraries (${n})` }).waitFor();
      const rows = await s.page.locator(".licenses li").evaluateAll((lis) =>
        lis.map((li) => [li.querySelector(".licenses__name")!.textContent, li.querySelector(".licenses__license")!.textContent]),
      );
      const expected = [...list.core, ...list.ui].map((c: { name: string; version: string; license: string }) => [
        c.name + (c.version ? " " + c.version : ""),
        c.license,
      ]);
      expect(rows).toEqual(expected);
      await s.page.getByText(/^© 2025–2026 /).waitFor(); // the page's clock stands in 2026
      await s.shot("about");
    } finally {
      await s.close();
    }
  });

  it("without a version shows Version and nothing after it", async () => {
    const s = await open("/about", {}, viewport);
    try {
      await s.page.locator(".licenses li").first().waitFor();
      expect(await s.page.locator(".info-line").textContent()).toBe("Version ");
    } finally {
      await s.close();
    }
  });

  it.each([
    ["an unreadable list", (route: any) => route.fulfill({ status: 200, contentType: "application/json", body: "{not json" })],
    ["a list that cannot be fetched", (route: any) => route.abort()],
  ])("with %s shows an empty list and the caption without a count", async (_name, handler) => {
    const context = await suite.browser.newContext({ viewport });
    try {
      const page = await context.newPage();
      await page.route("**/licenses.json", handler);
      await page.addInitScript(() =>
        Object.defineProperty(window, "__TEMBREL__", { value: { invoke: () => Promise.resolve(null), listen: () => Promise.resolve(() => {}) } }),
      );
      await page.goto(suite.base + "/about?version=1.0.36");
      await page.getByRole("heading", { name: "Open-source libraries", exact: true }).waitFor();
      await page.waitForFunction(() => !document.querySelector(".licenses__loading"));
      expect(await page.locator(".licenses li").count()).toBe(0);
    } finally {
      await context.close();
    }
  });

  it("shows every licence whole and cuts a long name instead", async () => {
    const context = await suite.browser.newContext({ viewport });
    try {
      const page = await context.newPage();
      const long = "LGPL-2+ and LGPL-2.1+ and FSFULLR and CC0-1.0 and Janik-permissive and Iconv-PD and Mingw-PD";
      const components = [
        { name: "GLib", version: "2.74.6", license: long },
        { name: "A component with a name far too long for its row", version: "10.20.30", license: "LGPL-2.1 OR LGPL-3.0" },
        { name: "SQLite", version: "3.40.1", license: "public-domain" },
      ];
      await page.route("**/licenses.json", (route) =>
        route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ core: components, ui: [] }) }),
      );
      await page.addInitScript(() =>
        Object.defineProperty(window, "__TEMBREL__", { value: { invoke: () => Promise.resolve(null), listen: () => Promise.resolve(() => {}) } }),
      );
      await page.goto(suite.base + "/about?version=1.0.36");
      await page.getByRole("heading", { name: "Open-source libraries (3)" }).waitFor();
      // Cut text holds more than its box shows.
      const cut = (selector: string) =>
        page.locator(selector).evaluateAll((es) => es.map((e) => e.scrollWidth > e.clientWidth || e.scrollHeight > e.clientHeight));
      expect(await cut(".licenses__license")).toEqual([false, false, false]);
      expect(await cut(".licenses__name")).toEqual([false, true, false]);
      expect(await page.locator(".licenses__license").allTextContents()).toEqual(components.map((c) => c.license));
    } finally {
      await context.close();
    }
  });

  it("shows Loading… until the list is read, and a single year in 2025", async () => {
    const context = await suite.browser.newContext({ viewport });
    try {
      const page = await context.newPage();
      let release!: () => void;
      const held = new Promise<void>((ok) => (release = ok));
      await page.route("**/licenses.json", async (route) => {
        await held;
        await route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ core: [{ name: "SQLite", version: "3.40.1", license: "public-domain" }], ui: [{ name: "preact", version: "", license: "MIT" }] }) });
      });
      await page.clock.install({ time: new Date("2025-06-01T10:00:00Z") });
      await page.addInitScript(() =>
        Object.defineProperty(window, "__TEMBREL__", { value: { invoke: () => Promise.resolve(null), listen: () => Promise.resolve(() => {}) } }),
      );
      await page.goto(suite.base + "/about?version=1.0.36");
      await page.getByText("Loading…").waitFor();
      await page.getByText(/^© 2025 /).waitFor();
      release();
      await page.getByRole("heading", { name: "Open-source libraries (2)" }).waitFor();
      expect(await page.locator(".licenses__name").allTextContents()).toEqual(["SQLite 3.40.1", "preact"]);
      expect(await page.locator(".licenses__license").allTextContents()).toEqual(["public-domain", "MIT"]);
    } finally {
      await context.close();
    }
  });
});
