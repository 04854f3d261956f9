/** Steps of the recording bar's volume meter. */
export const METER_STEPS = 10

/** The timer's text for whole seconds: minutes and seconds, two digits each. */
export function formatRecordingTime(seconds: number): string {
  const two = (n: number) => String(n).padStart(2, '0')
  return `${two(Math.floor(seconds / 60))}:${two(seconds % 60)}`
}

/** Lit steps of the meter: any sound lights the first, a volume of 0.5 (a loud voice) all of them. */
export function litMeterSteps(volume: number): number {
  return Math.ceil(Math.min(volume * 2, 1) * METER_STEPS)
}
