// Direction controls (embeddings, overrides, isolates and the marks) reorder what follows them:
// "invoice\u202Efdp.exe" reads as "invoiceexe.pdf". Names and link texts are shown without them,
// so that what a person reads is what the file or the address is.
const BIDI_CONTROLS = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g

export const withoutBidiControls = (text: string): string => text.replace(BIDI_CONTROLS, '')
