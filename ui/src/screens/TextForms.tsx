// The two one-field forms of the small windows: a work note for a project and an error report.
// Both send the trimmed text with one command, close their window when it is taken and keep the
// text when it is not.
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";

import { closeWindow, invoke } from "../bridge";
import "./forms.css";

export const NOTE_LIMIT = 500;
export const REPORT_LIMIT = 4000;
const REPORT_FAILED = "Failed to send. Please try again.";

interface FormConfig {
  kind: "note" | "report";
  heading: string;
  limit: number;
  placeholder?: string;
  counter: boolean;
  sendLabel: string;
  sendingLabel: string;
  /** False while something the form needs besides the text is missing. */
  canSend: boolean;
  send: (text: string) => Promise<unknown>;
  /** The line the form shows after a failure, or null to show nothing. */
  failureLine: (error: unknown) => string | null;
  above?: ComponentChildren;
  below?: ComponentChildren;
}

function TextForm(form: FormConfig) {
  const [text, setText] = useState("");
  const [sending, setSending] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  // Two quick presses must send once: the state of the first has not been drawn yet.
  const busy = useRef(false);
  const field = useRef<HTMLTextAreaElement>(null);
  const latest = useRef({ text, form });
  latest.current = { text, form };

  const submit = () => {
    const { text: current, form: s } = latest.current;
    const trimmed = current.trim();
    if (trimmed === "" || busy.current || !s.canSend) return;
    busy.current = true;
    setSending(true);
    setFailure(null);
    s.send(trimmed).then(
      () => closeWindow(),
      (e) => {
        busy.current = false;
        setSending(false);
        setFailure(s.failureLine(e));
      },
    );
  };

  useEffect(() => {
    field.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        closeWindow();
      } else if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
        e.preventDefault();
        submit();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const enabled = text.trim() !== "" && !sending;
  return (
    <div class={`text-form text-form--${form.kind}`}>
      <h1 class="text-form__heading">{form.heading}</h1>
      {form.above}
      {failure !== null && (
        <p class="text-form__failure" role="alert">
          {failure}
        </p>
      )}
      <textarea
        ref={field}
        class="text-form__field"
        value={text}
        maxLength={form.limit}
        placeholder={form.placeholder}
        aria-label={form.heading}
        onInput={(e) => setText(e.currentTarget.value.slice(0, form.limit))}
      />
      {form.below}
      <div class="text-form__row">
        {form.counter && (
          <span class="text-form__counter" aria-live="polite">
            {text.length}/{form.limit}
          </span>
        )}
        <span class="text-form__spacer" />
        <button type="button" class="btn btn--white" onClick={() => closeWindow()}>
          Cancel
        </button>
        <button type="button" class="btn btn--primary" disabled={!enabled} onClick={submit}>
          {sending ? form.sendingLabel : form.sendLabel}
        </button>
      </div>
    </div>
  );
}

export function NotesForm() {
  const projectId = new URLSearchParams(location.search).get("project_id") ?? "";
  return (
    <TextForm
      kind="note"
      heading="Add Work Notes"
      limit={NOTE_LIMIT}
      placeholder="What are you working on?"
      counter
      sendLabel="Add Note"
      sendingLabel="Adding…"
      canSend={projectId !== ""}
      send={(content) => invoke("cmd_add_note", { projectId, content })}
      failureLine={(e) => {
        console.error("[notes] add failed", e);
        return null;
      }}
    />
  );
}

export function ReportForm() {
  return (
    <TextForm
      kind="report"
      heading="Report an Error"
      limit={REPORT_LIMIT}
      counter={false}
      sendLabel="Send"
      sendingLabel="Sending…"
      canSend
      send={(description) => invoke("cmd_submit_error_report", { description })}
      failureLine={(e) => (typeof e === "string" ? e : REPORT_FAILED)}
      above={
        <div class="text-form__intro">
          <p class="text-form__lead">Describe the error.</p>
          <p>Please provide as many details as you can regarding the issue you are experiencing:</p>
          <ul>
            <li>- When did it happen last?</li>
            <li>- Is it happening often or was it a one-time experience?</li>
            <li>- Have you noticed any pattern that leads to the problem?</li>
          </ul>
        </div>
      }
      below={
        <div class="text-form__notes">
          <p>* Mandatory field.</p>
          <p>Application configuration and log files will be sent with the report.</p>
        </div>
      }
    />
  );
}
