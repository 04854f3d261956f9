import { describe, expect, test, vi } from 'vitest'
import { Emitter } from '../src/backend/emitter'

type E = { x: (n: number) => void }

describe('emitter', () => {
  test('listeners run on a snapshot: added during emit wait, removed during emit still run', () => {
    const e = new Emitter<E>()
    const calls: string[] = []
    const late = () => calls.push('late')
    const second = () => calls.push('second')
    e.on('x', () => {
      calls.push('first')
      e.on('x', late)
      e.off('x', second)
    })
    e.on('x', second)
    e.emit('x', 1)
    expect(calls).toEqual(['first', 'second'])
    calls.length = 0
    e.emit('x', 2)
    expect(calls).toEqual(['first', 'late'])
  })

  test('a throwing listener is reported and the others still run', () => {
    const e = new Emitter<E>()
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const seen: number[] = []
    e.on('x', () => {
      throw new Error('bad')
    })
    e.on('x', n => seen.push(n))
    e.emit('x', 3)
    expect(seen).toEqual([3])
    expect(error.mock.calls[0][0]).toBe("event listener for event 'x' threw an error:")
    error.mockRestore()
  })

  test('once removes itself before running; off removes every registration', () => {
    const e = new Emitter<E>()
    const seen: number[] = []
    e.once('x', n => seen.push(n))
    const l = (n: number) => seen.push(n * 10)
    e.on('x', l)
    e.on('x', l)
    e.emit('x', 1)
    e.off('x', l)
    e.emit('x', 2)
    expect(seen).toEqual([1, 10, 10])
    expect(e.listenerCount('x')).toBe(0)
  })
})
