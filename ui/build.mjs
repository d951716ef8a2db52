// Builds the interface into the files the program's asset table embeds:
//   index.html, assets/index-<hash>.js, assets/index-<hash>.css, playstore.png, tembrel.svg, licenses.json
// Usage: node build.mjs [--out DIR]   (default: dist)
// Build settings come from the environment: TEMBREL_PRIVACY_POLICY_URL, TEMBREL_PRIVACY_CONTACT_EMAIL,
// TEMBREL_MAKER_NAME and TEMBREL_MAKER_ADDRESS (the legal name and postal address About shows).
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import * as esbuild from "esbuild";

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const outFlag = args.indexOf("--out");
const out = resolve(outFlag >= 0 ? args[outFlag + 1] : join(here, "dist"));

const policyUrl = process.env.TEMBREL_PRIVACY_POLICY_URL || "https://tembrel.io/privacy";
const contactEmail = process.env.TEMBREL_PRIVACY_CONTACT_EMAIL || "privacy@tembrel.io";
const makerName = process.env.TEMBREL_MAKER_NAME || "Tembrel Software GmbH";
const makerAddress = process.env.TEMBREL_MAKER_ADDRESS || "Musterstraße 1, 10115 Berlin, Germany";
{
  const u = new URL(policyUrl);
  if (u.protocol !== "https:" || u.pathname !== "/privacy")
    throw new Error(`the privacy policy address must be https with the path /privacy: ${policyUrl}`);
  if (!/^[^@\s]+@[^@\s]+$/.test(contactEmail)) throw new Error(`not a mail address: ${contactEmail}`);
}

rmSync(out, { recursive: true, force: true });
mkdirSync(join(out, "assets"), { recursive: true });

const result = await esbuild.build({
  absWorkingDir: here,
  entryPoints: ["src/main.tsx"],
  bundle: true,
  format: "esm",
  minify: true,
  target: ["es2020", "safari15"],
  jsx: "automatic",
  jsxImportSource: "preact",
  outdir: join(out, "assets"),
  entryNames: "index-[hash]",
  metafile: true,
  legalComments: "none",
  logLevel: "warning",
  define: {
    __PRIVACY_POLICY_URL__: JSON.stringify(policyUrl),
    __PRIVACY_CONTACT_EMAIL__: JSON.stringify(contactEmail),
    __MAKER_NAME__: JSON.stringify(makerName),
    __MAKER_ADDRESS__: JSON.stringify(makerAddress),
  },
});

const outputs = Object.keys(result.metafile.outputs).map((p) => resolve(here, p));
const script = outputs.find((p) => p.endsWith(".js"));
const style = outputs.find((p) => p.endsWith(".css"));
if (!script || !style) throw new Error("the bundle lacks its script or style sheet");
const rel = (p) => "/" + p.slice(out.length + 1);

writeFileSync(
  join(out, "index.html"),
  `<!doctype html>
<html lang="en">
  <head>
    <meta charset="UTF-8" />
    <link rel="icon" type="image/svg+xml" href="/tembrel.svg" />
    <meta name="viewport" content="width=device-width, initial-scale=1.0" />
    <title>Tembrel</title>
    <script type="module" crossorigin src="${rel(script)}"></script>
    <link rel="stylesheet" crossorigin href="${rel(style)}">
  </head>
  <body>
    <div id="root"></div>
  </body>
</html>
`,
);

for (const f of ["playstore.png", "tembrel.svg"]) copyFileSync(join(here, "public", f), join(out, f));

writeFileSync(join(out, "licenses.json"), JSON.stringify({ core: coreComponents(), ui: uiComponents() }));

// --- licence list -----------------------------------------------------------------------------

// "1:1.10.0+ds-0.4" -> "1.10.0": no epoch, no Debian revision, no repacking suffix.
function upstreamVersion(debian) {
  return debian.replace(/^\d+:/, "").replace(/-[^-]*$/, "").replace(/[+~](ds|dfsg|repack)\d*.*$/i, "");
}

function debianVersion(pkg) {
  try {
    return execFileSync("dpkg-query", ["-W", "-f=${Version}", pkg], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }).trim();
  } catch {
    return "";
  }
}

// The licence of the "Files: *" stanza of a machine-readable Debian copyright file.
function debianLicense(pkg) {
  const file = `/usr/share/doc/${pkg}/copyright`;
  if (!existsSync(file)) return "";
  let inMain = false;
  for (const line of readFileSync(file, "utf8").split("\n")) {
    if (/^Files:\s*\*\s*$/.test(line)) inMain = true;
    else if (/^Files:/.test(line)) inMain = false;
    else if (inMain && /^License:/.test(line)) return line.slice("License:".length).trim();
  }
  return "";
}

function coreComponents() {
  const lines = readFileSync(join(here, "components.txt"), "utf8").split("\n");
  const items = [];
  for (const line of lines) {
    if (!line.trim() || line.startsWith("#")) continue;
    const [name, pkg, fallback = ""] = line.split("\t");
    const version = debianVersion(pkg);
    if (!version) throw new Error(`the Debian package ${pkg} (${name}) is not installed; run scripts/setup.sh`);
    items.push({ name, version: upstreamVersion(version), license: debianLicense(pkg) || fallback || "see the Debian package " + pkg });
  }
  return items;
}

// The packages that end up in the bundle: the production dependencies and what they pull in.
function uiComponents() {
  const lock = JSON.parse(readFileSync(join(here, "package-lock.json"), "utf8"));
  const items = [];
  for (const [path, entry] of Object.entries(lock.packages ?? {})) {
    if (!path.startsWith("node_modules/") || entry.dev || entry.optional) continue;
    const name = path.slice(path.lastIndexOf("node_modules/") + "node_modules/".length);
    items.push({ name, version: entry.version, license: entry.license ?? "UNKNOWN" });
  }
  return items.sort((a, b) => a.name.localeCompare(b.name));
}
