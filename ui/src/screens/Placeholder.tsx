import type { ScreenKey } from "../routes";

/** Stands for a screen that is not built yet, so its window still shows which route it opened. */
export function Placeholder({ screen, title }: { screen: ScreenKey; title: string }) {
  return (
    <main class="placeholder" data-placeholder={screen}>
      <img src="/playstore.png" alt="" width={48} height={48} />
      <h1>{title}</h1>
      <p>This part of Tembrel is not available yet.</p>
    </main>
  );
}
