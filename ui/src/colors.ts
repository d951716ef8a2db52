// The one light colour scheme. The style sheet reads these through CSS custom properties that the
// page sets at start, so every colour has a single home.
export const palette = {
  primary: "#0083fe",
  primaryHover: "#0070e0",
  accent: "#1447e6",
  accentHover: "#1d4ed8",
  wordmark: "#062587",
  ink: "#0f172a",
  secondary: "#64748b",
  secondary2: "#475569",
  secondary3: "#334155",
  faint: "#94a3b8",
  border: "#dbe5f3",
  border2: "#e2e8f0",
  border3: "#cbd5e1",
  tint: "#e6f0fb",
  tint2: "#f3f7ff",
  stop: "#e24a3f",
  stopHover: "#c93d32",
  breakGreen: "#059669",
  breakDark: "#047857",
  breakLight: "#d1fae5",
  amber: "#f59e0b",
  amberDark: "#b45309",
  error: "#c93d32",
  errorHover: "#b3352b",
  errorTint: "#fde8e6",
  keptTint: "#fef3c7",
  errorScreen: "#0f0f0f",
  scrim: "rgba(15, 23, 42, 0.55)",
} as const;

export type PaletteName = keyof typeof palette;

function cssName(name: string): string {
  // "border3" -> "--border3", "primaryHover" -> "--primary-hover": the names the style sheet uses.
  return "--" + name.replace(/[A-Z]/g, (c) => "-" + c.toLowerCase());
}

export function applyPalette(root: HTMLElement): void {
  for (const [name, value] of Object.entries(palette)) root.style.setProperty(cssName(name), value);
}
