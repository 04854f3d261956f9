// The interface never evaluates text as code; make any attempt fail loudly.
window.eval = function () {
  throw new Error('Sorry, this app does not support window.eval().')
}
try {
  // eslint-disable-next-line no-undef
  global.eval = window.eval
} catch (_error) {
  // `global` is defined only later, by fix-missing-vars.js
}
