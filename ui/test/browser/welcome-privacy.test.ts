// The sign-in screen of the welcome window and the consent screen of the privacy window.

import { describe, expect, it } from "vitest";

import { browserSuite, openScreen, type Answer, type Screen } from "./harness";

const suite = browserSuite();

async function on(path: string, answers: Record<string, Answer>, body: (s: Screen) => Promise<void>): Promise<void> {
  const s = await openScreen(suite.browser, suite.base + path, { answers, viewport: { width: 420, height: 560 } });
  try {
    await s.page.locator("main, .privacy").first().waitFor();
    await body(s);
  } finally {
    await s.close();
  }
}

const welcome = (answers: Record<string, Answer>, body: (s: Screen) => Promise<void>) =>
  on("/welcome", { cmd_sign_in_with_browser: { hold: true }, ...answers }, body);
const signInButton = (s: Screen) => s.page.getByRole("button", { name: "Sign into your account" });
const helpToggle = (s: Screen) => s.page.getByRole("button", { name: "Having trouble signing in?" });
const linkBox = (s: Screen) => s.page.getByRole("textbox", { name: "Sign-in link" });

describe("welcome screen", () => {
  it("waits for the browser sign-in and goes back to idle when it succeeds", () =>
    welcome({}, async (s) => {
      await s.shot("welcome");
      await signInButton(s).click();
      await s.page.getByText("Finish signing in in your browser…").waitFor();
      expect((await s.callsOf("cmd_sign_in_with_browser"))[0].hasArgs).toBe(false);
      await s.emit("browser-sign-in-url", { url: "http://127.0.0.1:9/sign-in?code=1" });
      await helpToggle(s).click();
      await linkBox(s).waitFor(); // while waiting the link is offered
      await s.shot("welcome-waiting");
      await s.settle("cmd_sign_in_with_browser", { value: null });
      await signInButton(s).waitFor();
      expect(await s.page.getByTestId("help-panel").count()).toBe(0);
      expect(await s.page.getByRole("alert").count()).toBe(0);
    }));

  it("Cancel asks the core to cancel; the CANCELLED failure shows nothing", () =>
    welcome({}, async (s) => {
      await signInButton(s).click();
      await s.page.getByRole("button", { name: "Cancel" }).click();
      await s.page.waitForFunction(() => (window as any).__fake.state.calls.some((c: any) => c.cmd === "cmd_cancel_browser_sign_in"));
      await s.settle("cmd_sign_in_with_browser", { error: { reason: "CANCELLED", message: "cancelled" } });
      await signInButton(s).waitFor();
      expect(await s.page.getByRole("alert").count()).toBe(0);
    }));

  it("a failed cancel is silent", () =>
    welcome({ cmd_cancel_browser_sign_in: { error: "nothing to cancel" } }, async (s) => {
      await signInButton(s).click();
      await s.page.getByRole("button", { name: "Cancel" }).click();
      await s.settleUi();
      expect(await s.page.getByRole("alert").count()).toBe(0);
      await s.page.getByText("Finish signing in in your browser…").waitFor();
    }));

  const failures: [unknown, string, boolean][] = [
    [{ reason: "TIMED_OUT", message: "" }, "The sign-in wasn't completed in the browser. Please try again.", true],
    [{ reason: "DENIED", message: "" }, "The sign-in was not approved. Please try again.", false],
    [{ reason: "BROWSER_OPEN_FAILED", message: "" }, "Couldn't open your web browser. Copy the link below and open it in a browser on this computer.", true],
    [{ reason: "LISTENER_FAILED", message: "" }, "Tembrel couldn't listen for the browser's reply on this computer. Check your firewall or security software and try again.", false],
    [{ reason: "CODE_REJECTED", message: "" }, "The sign-in expired or was already used. Please try again.", false],
    [{ reason: "OFFLINE", message: "" }, "Couldn't reach Tembrel. Check your internet connection and try again.", false],
    [{ reason: "ALREADY_IN_PROGRESS", message: "" }, "A sign-in is already open in your browser. Finish it there, or cancel and try again.", true],
    [{ reason: "SESSION_STORE_FAILED", message: "" }, "Signed in, but the session couldn't be saved on this computer. Please try again.", false],
    [{ reason: "SOMETHING_NEW", message: "" }, "Something went wrong. Please try again.", false],
    ["TIMED_OUT", "Something went wrong. Please try again.", false],
  ];

  it.each(failures)("a failure %j shows its message; the panel opens with the link only where offered", (error, title, offerLink) =>
    welcome({}, async (s) => {
      await signInButton(s).click();
      await s.emit("browser-sign-in-url", { url: "http://127.0.0.1:9/sign-in?code=2" });
      await s.settle("cmd_sign_in_with_browser", { error });
      await s.page.getByRole("alert").waitFor();
      expect(await s.page.getByRole("alert").textContent()).toBe(title);
      expect(await helpToggle(s).getAttribute("aria-expanded")).toBe(String(offerLink));
      if (!offerLink) await helpToggle(s).click(); // opened by hand: the text, but no link box
      await s.page.getByTestId("help-panel").waitFor();
      expect(await linkBox(s).count()).toBe(offerLink ? 1 : 0);
      if (offerLink) {
        expect(await linkBox(s).inputValue()).toBe("http://127.0.0.1:9/sign-in?code=2");
        await s.shot("welcome-failure-with-link");
      }
    }),
  );

  // A session the keyring could not keep names the cause on a line of its own under the text.
  const causes: [string | undefined, string | null][] = [
    ["no_provider", "No keyring (Secret Service) is running on this desktop: Tembrel keeps your sign-in only in one. Start GNOME Keyring or KeePassXC with its Secret Service integration, then sign in again."],
    ["dismissed", "Your keyring is locked: unlock it, then sign in again."],
    [undefined, null],
  ];
  it.each(causes)("a session not saved with the keyring %s shows the cause under the text", (keyring, cause) =>
    welcome({}, async (s) => {
      await signInButton(s).click();
      await s.settle("cmd_sign_in_with_browser", { error: { reason: "SESSION_STORE_FAILED", message: "no keyring", keyring } });
      const alert = s.page.getByRole("alert");
      await alert.waitFor();
      const title = "Signed in, but the session couldn't be saved on this computer. Please try again.";
      expect(await alert.textContent()).toBe(title + (cause ?? ""));
      expect(await s.page.getByTestId("sign-in-cause").count()).toBe(cause ? 1 : 0);
      if (cause) {
        expect(await s.page.getByTestId("sign-in-cause").textContent()).toBe(cause);
        await s.shot(`welcome-session-not-saved-${keyring}`);
      }
    }),
  );

  it("copies the link; a second link replaces it and turns Copied back into Copy link", async () => {
    const s = await openScreen(suite.browser, suite.base + "/welcome", { answers: { cmd_sign_in_with_browser: { hold: true } } });
    try {
      await s.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: suite.base });
      await signInButton(s).click();
      await s.emit("browser-sign-in-url", { url: "http://127.0.0.1:9/a" });
      await helpToggle(s).click();
      await s.page.getByRole("button", { name: "Copy link" }).click();
      await s.page.getByRole("button", { name: "Copied" }).waitFor();
      expect(await s.page.evaluate(() => navigator.clipboard.readText())).toBe("http://127.0.0.1:9/a");
      await s.emit("browser-sign-in-url", { url: "http://127.0.0.1:9/b" });
      await s.page.getByRole("button", { name: "Copy link" }).waitFor();
      expect(await linkBox(s).inputValue()).toBe("http://127.0.0.1:9/b");
      // Focusing the field selects the whole link.
      await linkBox(s).focus();
      expect(await s.page.evaluate(() => String(window.getSelection()) || (document.activeElement as HTMLInputElement).selectionEnd)).toBeTruthy();
      const sel = await linkBox(s).evaluate((el: HTMLInputElement) => [el.selectionStart, el.selectionEnd]);
      expect(sel).toEqual([0, "http://127.0.0.1:9/b".length]);
    } finally {
      await s.close();
    }
  });

  it("a refused clipboard write leaves Copy link", async () => {
    const s = await openScreen(suite.browser, suite.base + "/welcome", { answers: { cmd_sign_in_with_browser: { hold: true } } });
    try {
      await s.page.evaluate(() => {
        Object.defineProperty(navigator, "clipboard", { value: { writeText: () => Promise.reject(new Error("denied")) } });
      });
      await signInButton(s).click();
      await s.emit("browser-sign-in-url", { url: "http://127.0.0.1:9/a" });
      await helpToggle(s).click();
      await s.page.getByRole("button", { name: "Copy link" }).click();
      await s.settleUi();
      expect(await s.page.getByRole("button", { name: "Copied" }).count()).toBe(0);
    } finally {
      await s.close();
    }
  });

  it("Sign up for free opens the core's sign-up address in the browser; failures are silent", async () => {
    await welcome({ cmd_sign_up_url: { value: "http://127.0.0.1:9/register" } }, async (s) => {
      await s.page.getByRole("button", { name: "Sign up for free" }).click();
      await s.page.waitForFunction(() => (window as any).__fake.state.calls.some((c: any) => c.cmd === "shell:opener.open_url"));
      expect((await s.callsOf("shell:opener.open_url"))[0].args).toEqual({ url: "http://127.0.0.1:9/register" });
    });
    await welcome({ cmd_sign_up_url: { error: "no web site" } }, async (s) => {
      await s.page.getByRole("button", { name: "Sign up for free" }).click();
      await s.settleUi();
      expect(await s.callsOf("shell:opener.open_url")).toHaveLength(0);
      expect(await s.page.getByRole("alert").count()).toBe(0);
    });
  });
});

const privacy = (answers: Record<string, Answer>, body: (s: Screen) => Promise<void>) =>
  on("/privacy", { cmd_accept_privacy: { hold: true }, cmd_decline_privacy: { hold: true }, ...answers }, body);
const agree = (s: Screen) => s.page.getByRole("button", { name: /Agree & Continue|Continuing…/ });
const decline = (s: Screen) => s.page.getByRole("button", { name: /Decline & Quit|Quitting…/ });
const consentBox = (s: Screen) => s.page.getByRole("checkbox");

describe("privacy screen", () => {
  it("shows the policy's version and summary, and Agree waits for the box", () =>
    privacy({}, async (s) => {
      await s.page.getByText("Version 1 · Effective 26 June 2026").waitFor();
      for (const kind of ["Time worked", "Activity level", "Screenshots", "Application & website usage", "Idle time", "Network"])
        await s.page.locator("strong", { hasText: kind }).first().waitFor();
      for (const heading of ["Who is responsible", "Where data is stored", "Your rights"])
        await s.page.getByRole("heading", { name: heading }).waitFor();
      await s.shot("privacy");
      expect(await agree(s).isDisabled()).toBe(true);
      await consentBox(s).check();
      expect(await agree(s).isEnabled()).toBe(true);
      await consentBox(s).uncheck();
      expect(await agree(s).isDisabled()).toBe(true);
      await agree(s).click({ force: true });
      expect(await s.callsOf("cmd_accept_privacy")).toHaveLength(0);
    }));

  it("accepting sends the consent once and disables both buttons while it is pending", () =>
    privacy({}, async (s) => {
      await consentBox(s).check();
      await agree(s).click();
      await s.page.getByRole("button", { name: "Continuing…" }).waitFor();
      expect(await decline(s).isDisabled()).toBe(true);
      await agree(s).click({ force: true });
      await decline(s).click({ force: true });
      const sent = (await s.commandNames()).filter((c) => c.includes("privacy"));
      expect(sent).toEqual(["cmd_accept_privacy"]);
      expect((await s.callsOf("cmd_accept_privacy"))[0].hasArgs).toBe(false);
    }));

  it("a consent that cannot be stored shows the error line and can be tried again", () =>
    privacy({}, async (s) => {
      await consentBox(s).check();
      await agree(s).click();
      await s.settle("cmd_accept_privacy", { error: "disk full" });
      const alert = s.page.getByRole("alert");
      await alert.waitFor();
      expect(await alert.textContent()).toBe("Could not save your consent. Please try again, or restart the app if this keeps happening.");
      expect(s.consoleLines.some((l) => l.startsWith("error:") && l.includes("cmd_accept_privacy failed"))).toBe(true);
      await s.shot("privacy-error");
      expect(await agree(s).textContent()).toBe("Agree & Continue");
      await agree(s).click();
      await alert.waitFor({ state: "detached" }); // cleared on the new attempt
      expect(await s.callsOf("cmd_accept_privacy")).toHaveLength(2);
    }));

  it("declining shows Quitting…; a failed decline only enables the buttons again", () =>
    privacy({}, async (s) => {
      await decline(s).click();
      await s.page.getByRole("button", { name: "Quitting…" }).waitFor();
      await decline(s).click({ force: true });
      expect(await s.callsOf("cmd_decline_privacy")).toHaveLength(1);
      await s.settle("cmd_decline_privacy", { error: "no" });
      await s.page.getByRole("button", { name: "Decline & Quit" }).waitFor();
      expect(await s.page.getByRole("alert").count()).toBe(0);
      expect(await decline(s).isEnabled()).toBe(true);
    }));

  it("opens the full policy and the contact address in their applications", () =>
    privacy({}, async (s) => {
      await s.page.getByRole("button", { name: "Read the full privacy policy →" }).click();
      await s.page.getByRole("button", { name: /@/ }).first().click();
      await s.page.waitForFunction(() => (window as any).__fake.state.calls.filter((c: any) => c.cmd === "shell:opener.open_url").length === 2);
      const [policy, mail] = (await s.callsOf("shell:opener.open_url")).map((c) => c.args!.url as string);
      expect(new URL(policy).protocol).toBe("https:");
      expect(new URL(policy).pathname).toBe("/privacy");
      expect(mail).toMatch(/^mailto:[^@\s]+@[^@\s]+$/);
    }));
});
