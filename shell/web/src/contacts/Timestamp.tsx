import React, { useEffect, useState } from 'react'
import { useTranslationFunction } from '../i18n'
import { formatRelativeTime, fullDateTime, timestampUpdater } from './relativeTime'

/** A relative time that keeps itself current for a day after it appears. */
export function Timestamp({ timestamp, extended = false, direction, module }: { timestamp: number; extended?: boolean; direction?: string; module: string }) {
  const tx = useTranslationFunction()
  const [, setTick] = useState(0)
  useEffect(() => {
    const unregister = timestampUpdater.register(timestamp, Date.now(), () => setTick(t => t + 1))
    return () => unregister?.()
  }, [timestamp])
  const className = module + (direction ? ' ' + module + '--' + direction : '')
  return (
    <span className={className} title={fullDateTime(timestamp)}>
      {formatRelativeTime(timestamp, extended, tx)}
    </span>
  )
}
