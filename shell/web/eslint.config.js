// Lint of the web interface. Besides the usual checks it refuses every way of putting
// HTML or code text into the main page: injected markup there has full account access.
import tseslint from 'typescript-eslint'
import react from 'eslint-plugin-react'
import jsxA11y from 'eslint-plugin-jsx-a11y'
import noUnsanitized from 'eslint-plugin-no-unsanitized'

// the one frame the interface may show is the sandboxed one of the HTML e-mail view
export const SANDBOXED_FRAME_FILE = 'src/components/SandboxedFrame.tsx'

export const forbiddenHtmlRules = {
  'no-eval': 'error',
  'no-implied-eval': 'error',
  'no-new-func': 'error',
  'no-unsanitized/method': 'error',
  'no-unsanitized/property': 'error',
  'react/no-danger': 'error',
  'react/forbid-elements': [
    'error',
    {
      forbid: [
        { element: 'iframe', message: 'frames load foreign content into the page' },
        { element: 'object', message: 'plugins load foreign content into the page' },
        { element: 'embed', message: 'plugins load foreign content into the page' },
      ],
    },
  ],
  'no-restricted-properties': [
    'error',
    { object: 'document', property: 'write', message: 'writes markup into the page' },
    { object: 'document', property: 'writeln', message: 'writes markup into the page' },
    { property: 'insertAdjacentHTML', message: 'inserts markup into the page' },
  ],
  'no-restricted-syntax': [
    'error',
    { selector: "AssignmentExpression > MemberExpression[property.name=/^(innerHTML|outerHTML)$/]", message: 'assigning markup to the page is forbidden' },
    { selector: "JSXAttribute[name.name='dangerouslySetInnerHTML']", message: 'markup from text is forbidden' },
    { selector: "Property[key.name='dangerouslySetInnerHTML']", message: 'markup from text is forbidden' },
  ],
}

// what a shared component must not import: the screens and what drives them
const SCREEN_MODULES = ['**/ScreenController', '**/App', '**/RuntimeAdapter', '**/main-screen', '**/main-screen/**', '**/screens', '**/screens/**', '**/settings', '**/settings/**']
const SCREEN_MODULE_SOURCE = String.raw`/(^|\/)(ScreenController|App|RuntimeAdapter)$|(^|\/)(main-screen|screens|settings)(\/|$)/`
const SCREEN_IMPORT_MESSAGE = 'a shared component imports no screen or screen controller: move what both need into a shared module'

export default tseslint.config(
  { ignores: ['html-dist/**', 'node_modules/**', 'src/backend/generated/**', 'static/browser-source-map-support.js'] },
  ...tseslint.configs.recommended,
  {
    files: ['**/*.{ts,tsx,js,mjs}'],
    plugins: { react, 'jsx-a11y': jsxA11y, 'no-unsanitized': noUnsanitized },
    languageOptions: { parserOptions: { ecmaFeatures: { jsx: true } } },
    settings: { react: { version: '19' } },
    rules: {
      ...jsxA11y.flatConfigs.recommended.rules,
      ...forbiddenHtmlRules,
      '@typescript-eslint/no-explicit-any': 'off',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrorsIgnorePattern: '^_' }],
      'react/jsx-key': 'error',
    },
  },
  {
    // shared components sit below the screens: a screen uses them, never the other way round
    files: ['src/components/**/*.{ts,tsx}'],
    ignores: ['src/components/screens/**'],
    rules: {
      'no-restricted-imports': ['error', { patterns: [{ group: SCREEN_MODULES, message: SCREEN_IMPORT_MESSAGE }] }],
      // the loaded-on-demand imports too, beside the markup rules this list also holds
      'no-restricted-syntax': [
        ...forbiddenHtmlRules['no-restricted-syntax'],
        { selector: `ImportExpression[source.value=${SCREEN_MODULE_SOURCE}]`, message: SCREEN_IMPORT_MESSAGE },
      ],
    },
  },
  {
    files: [SANDBOXED_FRAME_FILE],
    rules: { 'react/forbid-elements': 'off' },
  },
  {
    files: ['static/*.js'],
    languageOptions: { sourceType: 'script', globals: { window: 'readonly', global: 'writable' } },
  },
)
