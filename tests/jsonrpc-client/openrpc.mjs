// Checks the OpenRPC document (file in argument 1) of the API: valid against the OpenRPC
// meta-schema, equal to the committed openrpc.json (AVELIN_UPDATE_GOLDEN=1 rewrites it), and
// a TypeScript client generated from it, with one call of every method, compiles with tsc
// (written to the folder in argument 2).
import { readFileSync, writeFileSync, mkdirSync } from "node:fs";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { execFileSync } from "node:child_process";
import assert from "node:assert/strict";
import Ajv from "ajv";
import metaSchemaModule from "@open-rpc/meta-schema";
import { compile } from "json-schema-to-typescript";

const here = dirname(fileURLToPath(import.meta.url));
const [docFile, outDir] = process.argv.slice(2);
const doc = JSON.parse(readFileSync(docFile, "utf8"));
const metaSchema = metaSchemaModule.default ?? metaSchemaModule;

// 1. The meta-schema.
const ajv = new Ajv({ strict: false, allErrors: true, validateSchema: false, validateFormats: false });
// The meta-schema refers to the JSON Schema meta-schema for the schemas inside the document;
// those are checked on their own (tests/api-schema and the compile below), so here a schema
// only has to be an object or a boolean with a text $ref.
ajv.addSchema({ type: ["object", "boolean"] }, "https://meta.json-schema.tools");
ajv.addSchema({
  $id: "https://meta.json-schema.tools/",
  type: ["object", "boolean"],
  definitions: { JSONSchemaObject: { type: "object", properties: { $ref: { type: "string" } } } },
});
const validate = ajv.compile(metaSchema);
assert.ok(validate(doc), JSON.stringify(validate.errors?.slice(0, 5), null, 2));
assert.equal(doc.methods.length, 165);

// 2. The golden file.
const golden = join(here, "openrpc.json");
const pretty = JSON.stringify(doc, null, 2) + "\n";
if (process.env.AVELIN_UPDATE_GOLDEN === "1") writeFileSync(golden, pretty);
assert.equal(pretty, readFileSync(golden, "utf8"), "the OpenRPC document changed: review it and run with AVELIN_UPDATE_GOLDEN=1");

// 3. A generated client compiles, with a call of every method.
const pascal = (s) => s[0].toUpperCase() + s.slice(1);
const relink = (v) =>
  JSON.parse(JSON.stringify(v).replaceAll("#/components/schemas/", "#/definitions/"));
const definitions = relink(doc.components.schemas);
const properties = {};
for (const m of doc.methods) {
  const items = m.params.map((p) => relink(p.schema));
  definitions[`${pascal(m.name)}Params`] = {
    title: `${pascal(m.name)}Params`, type: "array", items, minItems: items.length, maxItems: items.length,
  };
  definitions[`${pascal(m.name)}Result`] = { title: `${pascal(m.name)}Result`, ...relink(m.result.schema) };
  properties[`${m.name}Params`] = { $ref: `#/definitions/${pascal(m.name)}Params` };
  properties[`${m.name}Result`] = { $ref: `#/definitions/${pascal(m.name)}Result` };
}
const types = await compile(
  { title: "Api", type: "object", properties, required: Object.keys(properties), additionalProperties: false, definitions },
  "Api",
  { bannerComment: "", unreachableDefinitions: true, strictIndexSignatures: false, format: false },
);
const snake = (s) => s.replace(/[A-Z]/g, (c) => "_" + c.toLowerCase());
let client = `import type * as T from "./types";
export interface Transport { request(method: string, params: unknown[]): Promise<unknown>; }
export class RawClient {
  constructor(private readonly transport: Transport) {}
`;
let calls = `import { RawClient } from "./client";
import type * as T from "./types";
declare const c: RawClient;
declare function args<P>(): P;
export async function callEveryMethod(): Promise<void> {
`;
for (const m of doc.methods) {
  const P = `T.${pascal(m.name)}Params`, R = `T.${pascal(m.name)}Result`;
  client += `  ${m.name}(...params: ${P}): Promise<${R}> { return this.transport.request("${snake(m.name)}", params) as Promise<${R}>; }\n`;
  calls += `  { const r: ${R} = await c.${m.name}(...args<${P}>()); void r; }\n`;
}
client += "}\n";
calls += "}\n";
mkdirSync(outDir, { recursive: true });
writeFileSync(join(outDir, "types.ts"), types);
writeFileSync(join(outDir, "client.ts"), client);
writeFileSync(join(outDir, "calls.ts"), calls);
execFileSync(process.execPath, [join(here, "node_modules/typescript/bin/tsc"), "--strict", "--noEmit",
  "--target", "es2022", "--module", "es2022", "--moduleResolution", "bundler",
  join(outDir, "types.ts"), join(outDir, "client.ts"), join(outDir, "calls.ts")], { stdio: "inherit" });
console.log(`ok: ${doc.methods.length} methods`);
