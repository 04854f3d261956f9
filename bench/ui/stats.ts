// min, median and max of the ratios of paired runs
export function summary(label: string, candidate: number[], baseline: number[]): { ratios: number[]; median: number } {
  const ratios = candidate.map((c, i) => c / baseline[i]).sort((a, b) => a - b)
  const sorted = (xs: number[]) => [...xs].sort((a, b) => a - b)
  const med = (xs: number[]) => sorted(xs)[Math.floor(xs.length / 2)]
  const median = med(ratios)
  console.log(
    `${label}: ratio min ${ratios[0].toFixed(2)} median ${median.toFixed(2)} max ${ratios.at(-1)!.toFixed(2)}` +
      ` (candidate median ${med(candidate).toFixed(1)} ms, baseline median ${med(baseline).toFixed(1)} ms, ${candidate.length} runs)`,
  )
  return { ratios, median }
}

export function median(xs: number[]): number {
  return [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
}

/** The nearest-rank percentile `p` (0 to 100). */
export function percentile(xs: number[], p: number): number {
  const sorted = [...xs].sort((a, b) => a - b)
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))]
}

/** Times `candidate` and `baseline` `runs` times each, the side that goes first alternating
 * (neither always finds the caches warm); each call returns its own time. */
export async function alternate(
  runs: number,
  candidate: (i: number) => number | Promise<number>,
  baseline: (i: number) => number | Promise<number>,
): Promise<{ candidate: number[]; baseline: number[] }> {
  const out = { candidate: [] as number[], baseline: [] as number[] }
  for (let i = 0; i < runs; i++) {
    if (i % 2) {
      out.baseline.push(await baseline(i))
      out.candidate.push(await candidate(i))
    } else {
      out.candidate.push(await candidate(i))
      out.baseline.push(await baseline(i))
    }
  }
  return out
}
