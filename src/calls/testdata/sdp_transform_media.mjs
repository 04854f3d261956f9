// Reads session descriptions with the sdp-transform package the interface's browser tests
// install, as a second opinion on the core's reading. FILE holds [{name, sdp}]; prints
// [{name, version, origin, name_line, timing, media}]: the version number, whether the
// origin, session name and time lines were found, and the media types in order.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

const require = createRequire(new URL("../../../tests/ui/package.json", import.meta.url));
const { parse } = require("sdp-transform");

const list = JSON.parse(readFileSync(process.argv[2], "utf8"));
const out = list.map(({ name, sdp }) => {
  const s = parse(sdp);
  return {
    name,
    version: s.version ?? null,
    origin: s.origin !== undefined,
    name_line: s.name !== undefined,
    timing: s.timing !== undefined,
    media: (s.media || []).map((m) => m.type),
  };
});
process.stdout.write(JSON.stringify(out));
