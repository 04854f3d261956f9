// The search interface ships without type declarations: the part the help page uses.
declare module '@pagefind/default-ui' {
  export class PagefindUI {
    constructor(options: {
      element: string
      bundlePath?: string
      showSubResults?: boolean
      showImages?: boolean
      excerptLength?: number
      resetStyles?: boolean
      noWorker?: boolean
      translations?: Record<string, string>
    })
  }
}
