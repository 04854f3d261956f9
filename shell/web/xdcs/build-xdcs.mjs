// Builds the embedded apps into OUT/xdcs: the map app as a webxdc archive, and the line that
// says what it is based on.
import * as esbuild from 'esbuild'
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { png } from '../build-tools/png.mjs'
import { zip } from '../build-tools/zip.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const leaflet = join(here, '../node_modules/leaflet')

// A red pin of 12 x 29 (times `scale`): a round head with a white dot, tapering to its point.
const pin = scale => (x, y) => {
  const px = (x + 0.5) / scale, py = (y + 0.5) / scale
  const head = (px - 6) ** 2 + (py - 6) ** 2
  if (head <= 4) return [255, 255, 255, 255]
  if (head <= 36) return [211, 47, 47, 255]
  const half = 6 * (1 - (py - 6) / 23)
  if (py > 6 && Math.abs(px - 6) <= half * 0.6) return [211, 47, 47, 255]
  return [0, 0, 0, 0]
}

export async function buildXdcs(out) {
  const built = await esbuild.build({
    entryPoints: [join(here, 'maps/index.ts')],
    bundle: true,
    format: 'iife',
    target: 'es2020',
    minify: true,
    write: false,
    logLevel: 'warning',
  })
  const version = JSON.parse(readFileSync(join(leaflet, 'package.json'), 'utf8')).version
  const files = [
    ['manifest.toml', readFileSync(join(here, 'maps/manifest.toml'))],
    ['index.html', readFileSync(join(here, 'maps/index.html'))],
    ['index.css', readFileSync(join(here, 'maps/index.css'))],
    ['index.js', Buffer.from(built.outputFiles[0].contents)],
    ['leaflet.js', readFileSync(join(leaflet, 'dist/leaflet.js'))],
    ['leaflet.css', readFileSync(join(leaflet, 'dist/leaflet.css'))],
    ['images/pin-icon.png', png(12, 29, pin(1))],
    ['images/pin-icon-2x.png', png(24, 58, pin(2))],
  ]
  mkdirSync(join(out, 'xdcs'), { recursive: true })
  writeFileSync(join(out, 'xdcs/maps.xdc'), zip(files))
  writeFileSync(join(out, 'xdcs/version.txt'), `maps.xdc: the map app of this program, on Leaflet ${version}\n`)
}
