// Values some libraries expect from a Node environment.
window.process = { env: {} }
window.global = {}
window.development = undefined
