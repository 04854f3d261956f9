// Values some libraries expect from a Node environment, and source-mapped error stacks.
window.process = { env: {} }
window.global = {}
window.development = undefined
if (window.sourceMapSupport) window.sourceMapSupport.install()
