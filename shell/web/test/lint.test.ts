// The lint rules that keep markup and code text out of the main page, screens out of the
// shared components, and colours out of the general style sheets.
// @vitest-environment node
import { join } from 'node:path'
import { describe, expect, test } from 'vitest'
import { ESLint } from 'eslint'
import stylelint from 'stylelint'

const root = join(import.meta.dirname, '..')
const eslint = new ESLint({ cwd: root })

async function lintTs(code: string, file = 'src/components/Example.tsx') {
  const [result] = await eslint.lintText(code, { filePath: join(root, file) })
  return result.messages.filter(m => m.severity === 2).map(m => m.ruleId)
}

describe('forbidden markup and code', () => {
  test.each([
    ['dangerouslySetInnerHTML', "export const A = () => <div dangerouslySetInnerHTML={{ __html: 'x' }} />"],
    ['innerHTML', "export function f(el: HTMLElement, t: string) { el.innerHTML = t }"],
    ['outerHTML', "export function f(el: HTMLElement, t: string) { el.outerHTML = t }"],
    ['insertAdjacentHTML', "export function f(el: HTMLElement, t: string) { el.insertAdjacentHTML('beforeend', t) }"],
    ['document.write', "export function f(t: string) { document.write(t) }"],
    ['eval', "export function f(t: string) { return eval(t) }"],
    ['new Function', "export function f(t: string) { return new Function(t) }"],
    ['iframe', "export const A = () => <iframe title='x' src='https://x' />"],
    ['object', "export const A = () => <object data='x.pdf' aria-label='x' />"],
    ['embed', "export const A = () => <embed src='x.swf' />"],
  ])('%s is refused', async (_name, code) => {
    expect((await lintTs(code)).length).toBeGreaterThan(0)
  })

  test('text content and the sandboxed frame of its own file pass', async () => {
    expect(await lintTs("export function f(el: HTMLElement, t: string) { el.textContent = t }")).toEqual([])
    expect(await lintTs("export const F = () => <iframe title='mail' sandbox='' src='email://x' />", 'src/components/SandboxedFrame.tsx')).toEqual([])
  })
})

describe('shared components below the screens', () => {
  test.each([
    ['the screen controller', "import { SMALL_SCREEN_WIDTH } from '../ScreenController'\nexport const w = SMALL_SCREEN_WIDTH", 'src/components/Example.tsx'],
    ['a screen', "import MainScreen from '../main-screen/MainScreen'\nexport const s = MainScreen", 'src/components/Example.tsx'],
    ['a screen of the login', "import { WelcomeScreen } from '../screens/WelcomeScreen'\nexport const s = WelcomeScreen", 'src/components/Dialog/Example.tsx'],
    ['the settings, loaded later', "export const load = () => import('../settings/Settings')", 'src/components/Example.tsx'],
  ])('%s is refused', async (_name, code, file) => {
    expect(await lintTs(code, file)).toContain(code.includes('import(') ? 'no-restricted-syntax' : 'no-restricted-imports')
  })

  test('screens import screens, and components import components', async () => {
    expect(await lintTs("import MainScreen from '../main-screen/MainScreen'\nexport const s = MainScreen", 'src/components/screens/Example.tsx')).toEqual([])
    expect(await lintTs("export const load = () => import('../settings/Settings')", 'src/dialogs/Example.ts')).toEqual([])
    expect(await lintTs("import { Button } from './shared'\nexport const b = Button", 'src/components/Example.tsx')).toEqual([])
  })
})

describe('colours only in themes', () => {
  async function lintCss(code: string, file: string) {
    const result = await stylelint.lint({ code, codeFilename: join(root, file), cwd: root })
    return result.results[0].warnings.map(w => w.rule)
  }
  test.each([
    ['.a { color: #fff; }'],
    ['.a { color: white; }'],
    ['.a { background: rgb(1, 2, 3); }'],
    ['.a { border-color: hsl(0 0% 50%); }'],
  ])('%s is refused in the general style sheets', async code => {
    expect((await lintCss(code, 'static/bundle.css')).length).toBeGreaterThan(0)
  })

  test('variables pass anywhere; literals pass in themes', async () => {
    expect(await lintCss('.a { color: var(--globalText); background: transparent; }', 'static/bundle.css')).toEqual([])
    expect(await lintCss(':root { --x: #fff; --y: rgb(1, 2, 3); }', 'static/themes/custom.css')).toEqual([])
  })
})
