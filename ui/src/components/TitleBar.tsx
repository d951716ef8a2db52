import { closeWindow, minimizeWindow, startDragging } from "../bridge";

/** The main window's own title bar: the window has no system frame on this platform. */
export function TitleBar() {
  // The bar and the logo group move the window; the buttons do not.
  const onMouseDown = (e: MouseEvent) => {
    if (e.button !== 0) return;
    if ((e.target as HTMLElement).closest("button")) return;
    startDragging();
  };
  return (
    <header class="titlebar" data-drag-region onMouseDown={onMouseDown}>
      <div class="titlebar__brand" data-drag-region>
        <img src="/playstore.png" alt="" width={16} height={16} draggable={false} />
        <span>Tembrel</span>
      </div>
      <div class="titlebar__buttons">
        <button type="button" class="titlebar__button" aria-label="Minimize window" title="Minimize" onClick={minimizeWindow}>
          <svg viewBox="0 0 12 12" aria-hidden="true">
            <path d="M2 6h8" />
          </svg>
        </button>
        <button
          type="button"
          class="titlebar__button titlebar__button--close"
          aria-label="Close window"
          title="Close"
          onClick={closeWindow}
        >
          <svg viewBox="0 0 12 12" aria-hidden="true">
            <path d="M3 3l6 6M9 3l-6 6" />
          </svg>
        </button>
      </div>
    </header>
  );
}

/** Until the core answers, guess from the engine's user-agent text. */
export function guessDrawsTitleBar(userAgent: string): boolean {
  return /win/i.test(userAgent);
}
