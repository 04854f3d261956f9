// Checks the OpenRPC document (file in argument 1) of the API: valid against the OpenRPC
// meta-schema, with the methods' wire names, every record declared and every id parameter of
// its id type, equal to the committed jsonrpc/openrpc.json (AVELIN_UPDATE_GOLDEN=1 rewrites it), and
// the interface's TypeScript client generated from it (shell/web/build-tools), with one call of
// every method, compiles with tsc (written to the folder in argument 2).
import { readFileSync, writeFileSync, mkdirSync } from "node:fs";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { execFileSync } from "node:child_process";
import assert from "node:assert/strict";
import Ajv from "ajv";
import metaSchemaModule from "@open-rpc/meta-schema";
import { camelOf, generateClient } from "../../shell/web/build-tools/openrpc-client.mjs";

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
assert.equal(doc.methods.length, 166);
// The names are the ones the server accepts.
for (const m of doc.methods) assert.match(m.name, /^[a-z0-9]+(_[a-z0-9]+)*$/, m.name);
// Every record referred to is declared in full: it resolves, and no record is an object of
// unknown members.
const schemas = doc.components.schemas;
const refs = new Set(JSON.stringify(doc).match(/#\/components\/schemas\/\w+/g).map((r) => r.split("/").pop()));
for (const r of refs) {
  assert.ok(schemas[r], `${r} is referred to but not declared`);
  const s = schemas[r];
  assert.ok(!(s.type === "object" && !s.properties && !s.additionalProperties), `${r} has no declared members`);
}
// An id parameter is of its own id type, named as the parameter says.
const idTypes = { accountId: "AccountId", chatId: "ChatId", msgId: "MsgId", messageId: "MsgId", contactId: "ContactId" };
for (const m of doc.methods)
  for (const p of m.params) {
    const want = idTypes[p.name];
    if (!want) continue;
    const ref = p.schema.$ref ?? p.schema.anyOf?.[0]?.$ref;
    assert.equal(ref, `#/components/schemas/${want}`, `${m.name}(${p.name})`);
  }

// 2. The golden file.
const golden = join(here, "../../jsonrpc/openrpc.json");
const pretty = JSON.stringify(doc, null, 2) + "\n";
if (process.env.AVELIN_UPDATE_GOLDEN === "1") writeFileSync(golden, pretty);
assert.equal(pretty, readFileSync(golden, "utf8"), "the OpenRPC document changed: review it and run with AVELIN_UPDATE_GOLDEN=1");

// 3. The interface's client generated from it compiles, with a call of every method.
const files = await generateClient(doc);
let calls = `import { RawClient } from "./client";
import type * as T from "./types";
declare const c: RawClient;
declare function args<P>(): P;
export async function callEveryMethod(): Promise<void> {
`;
const pascal = (s) => s.split("_").map((w) => w[0].toUpperCase() + w.slice(1)).join("");
for (const m of doc.methods) {
  const P = `T.${pascal(m.name)}Params`, R = `T.${pascal(m.name)}Result`;
  calls += `  { const r: ${R} = await c.${camelOf(m.name)}(...args<${P}>()); void r; }\n`;
}
calls += "}\n";
mkdirSync(outDir, { recursive: true });
for (const [name, text] of Object.entries({ ...files, "calls.ts": calls })) writeFileSync(join(outDir, name), text);
execFileSync(process.execPath, [join(here, "node_modules/typescript/bin/tsc"), "--strict", "--noEmit",
  "--target", "es2022", "--module", "es2022", "--moduleResolution", "bundler",
  ...["types.ts", "client.ts", "ids.ts", "index.ts", "calls.ts"].map((name) => join(outDir, name))], { stdio: "inherit" });
console.log(`ok: ${doc.methods.length} methods`);
