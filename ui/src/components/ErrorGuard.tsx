import { Component, type ComponentChildren } from "preact";

import { errorText } from "../bridge";

interface State {
  failure: unknown;
  failed: boolean;
}

/** Replaces the whole window when drawing a screen fails; only a reload leaves it. */
export class ErrorGuard extends Component<{ children: ComponentChildren }, State> {
  state: State = { failure: null, failed: false };

  static getDerivedStateFromError(failure: unknown): Partial<State> {
    return { failure, failed: true };
  }

  componentDidCatch(failure: unknown): void {
    console.error("[ui] drawing the screen failed:", failure);
  }

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div class="error-screen" role="alert">
        <p class="error-screen__title">Something went wrong. Please restart the app.</p>
        <p class="error-screen__message">{errorText(this.state.failure)}</p>
        <button type="button" class="error-screen__reload" onClick={() => location.reload()}>
          Reload
        </button>
      </div>
    );
  }
}
