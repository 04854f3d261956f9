// The map app: the chat's shared locations as tracks and its points of interest as pins,
// and a right click (or long press) to place a point. No map tiles: the app reaches nothing
// outside its chat.
import type * as Leaflet from 'leaflet'
import { ageText, escapeAttribute, escapeHtml, pointUpdate, readPayload, shortLabel, splitTrack, type PointOfInterest, type Position } from './tracks'

declare const L: typeof Leaflet

type Webxdc = {
  selfName: string
  sendUpdate(update: unknown): void
  setUpdateListener(listener: (update: { payload: unknown }) => void, serial?: number): Promise<void>
}
declare global {
  interface Window {
    webxdc: Webxdc
  }
}

const stored = (key: string) => {
  const v = localStorage.getItem(key)
  return v === null ? null : Number(v)
}
const lat = stored('map.lat'), lng = stored('map.lng'), zoom = stored('map.zoom')
const map = L.map('map', { zoomControl: false, attributionControl: false })
if (lat !== null && lng !== null && zoom !== null && [lat, lng, zoom].every(Number.isFinite)) map.setView([lat, lng], zoom)
else map.setView([30, -30], 3)
map.setMaxZoom(19)
L.control.zoom({ position: 'topright' }).addTo(map)
L.control.scale({ position: 'bottomleft' }).addTo(map)
map.on('moveend zoomend', () => {
  const c = map.getCenter()
  localStorage.setItem('map.lat', String(c.lat))
  localStorage.setItem('map.lng', String(c.lng))
  localStorage.setItem('map.zoom', String(map.getZoom()))
})

const pinIcon = L.icon({
  iconUrl: 'images/pin-icon.png',
  iconRetinaUrl: 'images/pin-icon-2x.png',
  iconSize: [12, 29],
  iconAnchor: [6, 29],
  popupAnchor: [0, -29],
  tooltipAnchor: [0, 0],
})
const coordinates = (la: number, ln: number) => `${la.toFixed(4)}°, ${ln.toFixed(4)}°`
const nameInColour = (name: string, color: string) =>
  `<span class="name" style="color: ${escapeAttribute(color)}">${escapeHtml(name)}</span>`

function addPoint(p: PointOfInterest) {
  L.marker([p.lat, p.lng], { icon: pinIcon })
    .bindTooltip(escapeHtml(shortLabel(p.label)), { permanent: true, direction: 'bottom', className: 'poi-label', offset: [0, 2] })
    .bindPopup(
      `${nameInColour(p.name, p.color)}<br>${escapeHtml(p.label)}<br>${coordinates(p.lat, p.lng)}<br>` +
        escapeHtml(new Date(p.timestamp * 1000).toLocaleString()),
    )
    .addTo(map)
}

// One layer per contact, redrawn whole from its positions.
const tracks = new Map<number, { positions: Position[]; layer: Leaflet.LayerGroup }>()

function drawTrack(contactId: number) {
  const track = tracks.get(contactId)
  if (!track || track.positions.length === 0) return
  track.layer.clearLayers()
  const last = track.positions.reduce((a, b) => (b.timestamp >= a.timestamp ? b : a))
  for (const line of splitTrack(track.positions)) {
    L.polyline(line, { color: last.color, weight: 4 }).addTo(track.layer)
  }
  const age = ageText(last.timestamp, Date.now() / 1000)
  const status = age === null ? '<span class="online"></span>' : escapeHtml(age)
  L.marker([last.lat, last.lng], { icon: L.divIcon({ className: 'track-end', iconSize: [0, 0] }), interactive: false })
    .bindTooltip(`${nameInColour(last.name, last.color)} ${status}`, { permanent: true, direction: 'right', className: 'track-label' })
    .addTo(track.layer)
}

let firstDeliveryDone = false
function onUpdate(update: { payload: unknown }) {
  const read = readPayload(update.payload)
  if (!read) return
  if (read.kind === 'poi') return addPoint(read.value)
  const p = read.value
  let track = tracks.get(p.contactId)
  if (!track) {
    track = { positions: [], layer: L.layerGroup().addTo(map) }
    tracks.set(p.contactId, track)
  }
  track.positions.push(p)
  if (firstDeliveryDone) drawTrack(p.contactId)
}

const drawAll = () => tracks.forEach((_, id) => drawTrack(id))
void window.webxdc.setUpdateListener(onUpdate, 0).then(() => {
  firstDeliveryDone = true
  drawAll()
  document.body.dataset.ready = 'true'
})
// the ages beside the names stay right
setInterval(drawAll, 60_000)

// Placing a point: a pin, a label field and a send button in a popup.
map.on('contextmenu', (e: Leaflet.LeafletMouseEvent) => {
  const form = L.DomUtil.create('form', 'poi-form')
  const pin = L.DomUtil.create('img', 'poi-pin', form)
  pin.src = 'images/pin-icon.png'
  pin.alt = ''
  const input = L.DomUtil.create('input', '', form)
  input.placeholder = 'Label'
  const send = L.DomUtil.create('button', '', form)
  send.type = 'submit'
  send.textContent = 'Send'
  const popup = L.popup().setLatLng(e.latlng).setContent(form).openOn(map)
  form.addEventListener('submit', ev => {
    ev.preventDefault()
    const label = input.value.trim()
    if (!label) {
      input.placeholder = input.placeholder === 'Label' ? 'Enter label' : 'Label'
      return
    }
    window.webxdc.sendUpdate(pointUpdate(e.latlng.lat, e.latlng.lng, label, window.webxdc.selfName, Math.floor(Date.now() / 1000)))
    map.closePopup(popup)
  })
  input.focus()
})
