export function mappedCodePoints(path: string): number[]
export function unicodeRange(points: number[], from?: number): string
