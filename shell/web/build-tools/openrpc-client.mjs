// Generates the interface's typed client from the API's OpenRPC document (jsonrpc/openrpc.json,
// which the jsonrpc_openrpc test holds equal to what the server prints): `types.ts` with every
// declared record and each method's parameter tuple and result, and `client.ts` with one method
// per API method, named in camel case from its wire name, `ids.ts` with a constructor per id type,
// and `index.ts` re-exporting them all, the module the interface imports. A renamed method or field, or a
// changed parameter list, then fails the type check of the code that calls it.
//
// Run as a script it writes into src/backend/generated/ (kept out of the repository); the web
// build, the type check and the unit tables run it first.
import { mkdirSync, readFileSync, renameSync, writeFileSync, existsSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { compile } from 'json-schema-to-typescript'

const here = dirname(fileURLToPath(import.meta.url))
export const OPENRPC_DOCUMENT = join(here, '../../../jsonrpc/openrpc.json')
export const GENERATED_DIR = join(here, '../src/backend/generated')

const pascalOf = wire => wire.split('_').map(w => w[0].toUpperCase() + w.slice(1)).join('')
export const camelOf = wire => { const p = pascalOf(wire); return p[0].toLowerCase() + p.slice(1) }
// the converter reads draft-07 schemas: references into its definitions, tuples as an items list
const relink = v =>
  JSON.parse(JSON.stringify(v).replaceAll('#/components/schemas/', '#/definitions/'), (key, value) => {
    if (value === null || typeof value !== 'object' || !Array.isArray(value.prefixItems)) return value
    const { prefixItems, ...rest } = value
    return { ...rest, items: prefixItems }
  })

/** The names of the document's id types: each a named integer schema whose name ends in "Id". The
 * client brands each, so that a chat id passed where a message id is wanted fails the type check. */
export const brandedIds = doc =>
  Object.entries(doc.components.schemas).filter(([name, s]) => s.type === 'integer' && /^[A-Z]\w*Id$/.test(name)).map(([name]) => name)

/** The generated sources, by file name, for the OpenRPC document `doc`. */
export async function generateClient(doc) {
  const definitions = relink(doc.components.schemas)
  for (const [name, schema] of Object.entries(definitions)) {
    schema.title ??= name
    if (brandedIds(doc).includes(name)) schema.tsType = `number & { readonly __brand?: '${name}' }`
  }
  const properties = {}
  for (const m of doc.methods) {
    const items = m.params.map(p => relink(p.schema))
    const P = `${pascalOf(m.name)}Params`, R = `${pascalOf(m.name)}Result`
    definitions[P] = { title: P, type: 'array', items, minItems: items.length, maxItems: items.length }
    definitions[R] = { title: R, ...relink(m.result.schema) }
    properties[P] = { $ref: `#/definitions/${P}` }
    properties[R] = { $ref: `#/definitions/${R}` }
  }
  const types = await compile(
    { title: 'Api', type: 'object', properties, required: Object.keys(properties), additionalProperties: false, definitions },
    'Api',
    { bannerComment: '// Generated from the OpenRPC document by build-tools/openrpc-client.mjs: do not edit.', unreachableDefinitions: true, strictIndexSignatures: false, format: false, additionalProperties: false },
  )
  let client = `// Generated from the OpenRPC document by build-tools/openrpc-client.mjs: do not edit.
import type * as T from './types'

/** Sends one request: the wire name and the parameters in declaration order. */
export type Request = (method: string, params: unknown[]) => Promise<unknown>

export class RawClient {
  constructor(private readonly request: Request) {}
`
  for (const m of doc.methods) {
    const P = `T.${pascalOf(m.name)}Params`, R = `T.${pascalOf(m.name)}Result`
    client += `  ${camelOf(m.name)}(...params: ${P}) { return this.request('${m.name}', params) as Promise<${R}> }\n`
  }
  client += '}\n'
  let ids = `// Generated from the OpenRPC document by build-tools/openrpc-client.mjs: do not edit.
// The typed constructors of the id types: where a number comes from outside the API (a constant,
// a route, a test) it becomes an id here, once, rather than by a cast at each use.
import type * as T from './types'
`
  for (const name of brandedIds(doc)) ids += `\nexport type ${name} = T.${name}\nexport const ${name} = (n: number) => n as T.${name}\n`
  // one module to import the generated code from; an id's name is its constructor's, not only its type's
  const index = `// Generated from the OpenRPC document by build-tools/openrpc-client.mjs: do not edit.
export type * from './types'
export * from './client'
export { ${brandedIds(doc).join(', ')} } from './ids'
`
  return { 'types.ts': types, 'client.ts': client, 'ids.ts': ids, 'index.ts': index }
}

/** Writes the generated sources into `outDir`, each file replaced whole and only when it changed, so
 * that the build, the type check and the unit tables can run it beside each other. */
export async function writeClient(docFile = OPENRPC_DOCUMENT, outDir = GENERATED_DIR) {
  const files = await generateClient(JSON.parse(readFileSync(docFile, 'utf8')))
  mkdirSync(outDir, { recursive: true })
  for (const [name, text] of Object.entries(files)) {
    const target = join(outDir, name)
    if (existsSync(target) && readFileSync(target, 'utf8') === text) continue
    const temporary = `${target}.${process.pid}.tmp`
    writeFileSync(temporary, text)
    renameSync(temporary, target)
  }
  return files
}

// as vitest's global setup
export default async function setup() {
  await writeClient()
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) await writeClient(...process.argv.slice(2))
