import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["test/**/*.test.ts"],
    environment: "node",
    testTimeout: 30000,
    hookTimeout: 60000,
    // Each browser test file starts its own Chromium; two at a time keeps a small machine responsive.
    maxWorkers: 2,
    env: { TZ: "Europe/Berlin" },
  },
});
