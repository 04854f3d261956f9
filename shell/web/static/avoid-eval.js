// The interface never evaluates text as code; make any attempt fail loudly.
/* eslint-disable no-eval -- this is the guard itself */
window.eval = function () {
  throw new Error('Sorry, this app does not support window.eval().')
}
try {
  global.eval = window.eval
} catch (_error) {
  // `global` is defined only later, by fix-missing-vars.js
}
