// The API schema check. Usage:
//   node check.mjs <emitted schema file> <samples folder> <output folder>
// 1. The schema emitted from the record declarations and the one built here from the
//    hand-written tables must agree, definition by definition (descriptions aside).
// 2. Every record and event the C++ tests built (one JSON text per line, in files named by
//    their definition) must validate, and list the members of every object in byte order.
// 3. The TypeScript types generated from the emitted schema must compile, together with one
//    sample of each definition assigned to its type.
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import Ajv2020 from 'ajv/dist/2020.js';
import { compile } from 'json-schema-to-typescript';
import { ids, enums, records, openRecords, tagged, events } from './tables.mjs';

const [emittedFile, samplesDir, outDir] = process.argv.slice(2);
if (!emittedFile || !samplesDir || !outDir) {
  console.error('usage: node check.mjs <emitted schema> <samples folder> <output folder>');
  process.exit(2);
}
let failures = 0;
const fail = (text) => {
  failures++;
  console.error('FAIL ' + text);
};

// --- the hand-written set -------------------------------------------------------------------
const ints = {
  u8: [0, 255], u16: [0, 65535], u32: [0, 4294967295], i32: [-2147483648, 2147483647],
};
function type(t) {
  if (t.startsWith('?')) return { anyOf: [type(t.slice(1)), { type: 'null' }] };
  if (t.startsWith('[')) return { type: 'array', items: type(t.slice(1, -1)) };
  if (t.startsWith('{id:'))
    return { type: 'object', propertyNames: { pattern: '^(0|[1-9][0-9]*)$' }, additionalProperties: type(t.slice(4, -1)) };
  if (ints[t]) return { type: 'integer', minimum: ints[t][0], maximum: ints[t][1] };
  switch (t) {
    case 'u64': return { type: 'integer', minimum: 0 };
    case 'i64': return { type: 'integer' };
    case 'f64': return { type: 'number' };
    case 'bool': return { type: 'boolean' };
    case 'string': return { type: 'string' };
    case 'color': return { type: 'string', pattern: '^#[0-9a-f]{6}$' };
  }
  if (/^[A-Z]/.test(t)) return { $ref: '#/$defs/' + t };
  throw new Error('unknown type ' + t);
}
function record(members) {
  const properties = {};
  for (const [k, t] of Object.entries(members)) properties[k] = typeof t === 'string' ? type(t) : t;
  return { type: 'object', properties, required: Object.keys(members), additionalProperties: false };
}
function variants(v) {
  return { oneOf: Object.entries(v).map(([kind, m]) => record({ kind: { const: kind }, ...m })) };
}
function openRecord(members) {
  const properties = {};
  for (const [k, t] of Object.entries(members)) properties[k] = typeof t === 'string' ? type(t) : t;
  return { type: 'object', properties };
}
const hand = {};
for (const k of ids) hand[k] = type('u32');
for (const [k, m] of Object.entries(openRecords)) hand[k] = openRecord(m);
for (const [k, names] of Object.entries(enums)) hand[k] = { type: 'string', enum: names };
for (const [k, m] of Object.entries(records)) hand[k] = record(m);
for (const [k, v] of Object.entries(tagged)) hand[k] = variants(v);
for (const [kind, m] of events) hand['EventType' + kind] = variants({ [kind]: m });
hand.EventType = variants(Object.fromEntries(events));

// --- 1. both sets agree ------------------------------------------------------------------------
const emitted = JSON.parse(fs.readFileSync(emittedFile, 'utf8'));
const canonical = (v) => {
  if (Array.isArray(v)) return v.map(canonical);
  if (v && typeof v === 'object') {
    const out = {};
    for (const k of Object.keys(v).sort()) if (k !== 'description') out[k] = canonical(v[k]);
    return out;
  }
  return v;
};
const names = new Set([...Object.keys(hand), ...Object.keys(emitted.$defs)]);
for (const n of [...names].sort()) {
  if (!hand[n]) fail(`${n}: emitted, but not in the tables`);
  else if (!emitted.$defs[n]) fail(`${n}: in the tables, but not emitted`);
  else if (JSON.stringify(canonical(hand[n])) !== JSON.stringify(canonical(emitted.$defs[n])))
    fail(`${n}: the sets differ\n  tables:  ${JSON.stringify(canonical(hand[n]))}\n  emitted: ${JSON.stringify(canonical(emitted.$defs[n]))}`);
}
console.log(`schemas: ${names.size} definitions compared`);

// A member named as an id ("id", "chatId", "msg_id", "contactIds") is declared by its id
// type, so that the generated TypeScript keeps a chat id from being taken for a message id.
// The numbers that are not row ids of the four kinds are named here.
const plainNumberIds = new Set(['Location.locationId', 'EventTypeWebxdcStatusUpdate.statusUpdateSerial']);
const idName = /^id$|Id$|_id$|Ids$/;
const isPlainInteger = (t) => t?.type === 'integer' || (t?.type === 'array' && t.items?.type === 'integer') ||
  (Array.isArray(t?.anyOf) && t.anyOf.some(isPlainInteger));
function untypedIds(def, node, out) {
  if (!node || typeof node !== 'object') return;
  for (const [k, t] of Object.entries(node.properties ?? {}))
    if (idName.test(k) && isPlainInteger(t) && !plainNumberIds.has(`${def}.${k}`)) out.add(`${def}.${k}`);
  for (const v of Object.values(node)) if (v && typeof v === 'object') untypedIds(def, v, out);
}
const untyped = new Set();
for (const [def, t] of Object.entries(emitted.$defs)) untypedIds(def, t, untyped);
for (const m of [...untyped].sort()) fail(`${m}: an id declared as a plain integer, not as its id type`);

// --- 2. samples validate and are sorted ---------------------------------------------------------
// The keys of every object in the text, in the order written (JSON.parse would reorder keys
// that look like numbers).
function keyOrderFaults(text) {
  const faults = [];
  const stack = [];
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '{') stack.push(null);
    else if (c === '[') stack.push(undefined);
    else if (c === '}' || c === ']') stack.pop();
    else if (c === '"') {
      let j = i + 1;
      while (text[j] !== '"') j += text[j] === '\\' ? 2 : 1;
      const s = JSON.parse(text.slice(i, j + 1));
      let k = j + 1;
      while (text[k] === ' ') k++;
      if (text[k] === ':' && stack.length && stack[stack.length - 1] !== undefined) {
        const prev = stack[stack.length - 1];
        if (prev !== null && Buffer.compare(Buffer.from(prev), Buffer.from(s)) >= 0) faults.push(`"${prev}" before "${s}"`);
        stack[stack.length - 1] = s;
      }
      i = j;
    }
  }
  return faults;
}
const ajv = new Ajv2020({ strict: true, allErrors: true });
ajv.addSchema({ $id: 'api', $defs: emitted.$defs });
const ajvHand = new Ajv2020({ strict: true, allErrors: true });
ajvHand.addSchema({ $id: 'api', $defs: hand });
const firstSample = {};
let validated = 0;
const files = fs.existsSync(samplesDir) ? fs.readdirSync(samplesDir).filter((f) => f.endsWith('.jsonl')) : [];
if (files.length === 0) fail(`no samples in ${samplesDir}`);
for (const f of files.sort()) {
  const def = f.slice(0, -'.jsonl'.length);
  if (!emitted.$defs[def]) {
    fail(`${f}: no definition ${def}`);
    continue;
  }
  const check = ajv.getSchema(`api#/$defs/${def}`);
  const checkHand = ajvHand.getSchema(`api#/$defs/${def}`);
  for (const line of fs.readFileSync(path.join(samplesDir, f), 'utf8').split('\n')) {
    if (!line) continue;
    const value = JSON.parse(line);
    if (!check(value)) fail(`${def}: ${line}\n  ${ajv.errorsText(check.errors)}`);
    if (!checkHand(value)) fail(`${def} (tables): ${line}\n  ${ajvHand.errorsText(checkHand.errors)}`);
    for (const fault of keyOrderFaults(line)) fail(`${def}: member order ${fault} in ${line}`);
    firstSample[def] ??= line;
    validated++;
  }
}
console.log(`samples: ${validated} records of ${files.length} definitions validated`);

// --- 3. the generated types compile -----------------------------------------------------------
fs.mkdirSync(outDir, { recursive: true });
// The generator reads the older "definitions" keyword.
const asDefinitions = JSON.parse(JSON.stringify(emitted).replaceAll('#/$defs/', '#/definitions/'));
const root = {
  title: 'ApiTypes',
  type: 'object',
  additionalProperties: false,
  properties: Object.fromEntries(Object.keys(emitted.$defs).map((n) => [n, { $ref: '#/definitions/' + n }])),
  definitions: asDefinitions.$defs,
};
const ts = await compile(root, 'ApiTypes', { bannerComment: '', additionalProperties: false, unreachableDefinitions: true });
fs.writeFileSync(path.join(outDir, 'api-types.ts'), ts);
let uses = "import type * as T from './api-types';\n";
for (const [def, line] of Object.entries(firstSample)) uses += `export const sample${def}: T.${def} = ${line};\n`;
fs.writeFileSync(path.join(outDir, 'samples.ts'), uses);
const require = createRequire(import.meta.url);
const tsc = require.resolve('typescript/bin/tsc');
try {
  execFileSync(process.execPath, [tsc, '--noEmit', '--strict', '--target', 'es2020', '--moduleResolution', 'node',
    path.join(outDir, 'api-types.ts'), path.join(outDir, 'samples.ts')], { stdio: 'pipe' });
  console.log('types: generated and compiled with the samples');
} catch (e) {
  fail('tsc: ' + e.stdout.toString() + e.stderr.toString());
}

if (failures) {
  console.error(`${failures} failure(s)`);
  process.exit(1);
}
