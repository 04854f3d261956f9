import { runtime } from '../runtime/runtime'
import { BackendRemote } from './backend-com'

/** Forwards webxdc-related core events of every account to the app windows. */
export function initWebxdc(): void {
  BackendRemote.on('WebxdcStatusUpdate', (a, e) => runtime.notifyWebxdcStatusUpdate(a, (e as { msgId: number }).msgId))
  BackendRemote.on('WebxdcRealtimeData', (a, e) => {
    const { msgId, data } = e as { msgId: number; data: number[] }
    runtime.notifyWebxdcRealtimeData(a, msgId, data)
  })
  BackendRemote.on('MsgsChanged', (a, e) => runtime.notifyWebxdcMessageChanged(a, (e as { msgId: number }).msgId))
  BackendRemote.on('WebxdcInstanceDeleted', (a, e) => runtime.notifyWebxdcInstanceDeleted(a, (e as { msgId: number }).msgId))
}
