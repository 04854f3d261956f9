// The image cropper opened where pictures are chosen: the own profile image from the
// settings and a new group's image. The picture comes from the blob route, the cut is saved
// through the host's temporary file and read back pixel by pixel; each state kept as PNG.
import { afterAll, beforeAll, describe, expect, test } from 'vitest'
import type { Browser, Page } from 'playwright-core'
import { configured, launchBrowser, pngPixels, Session } from './harness'
import { ChatFixture } from './chats-fixture'
import { BLOB_DIR, MessageFixture } from './messages-fixture'
import { ContactFixture } from './contacts-fixture'

let browser: Browser
beforeAll(async () => {
  browser = await launchBrowser()
})
afterAll(async () => {
  await browser?.close()
})

type Picture = { name: string; width: number; height: number; colours: [number, number, string][] }
// quarters: red, green / blue, yellow
const QUARTERS: Picture = {
  name: 'quarters.png',
  width: 400,
  height: 400,
  colours: [
    [0, 0, '#d03030'],
    [200, 0, '#30a030'],
    [0, 200, '#3050d0'],
    [200, 200, '#e0c020'],
  ],
}
// stripes of 300 px: red, green, blue; the centre square is the green one
const STRIPES: Picture = {
  name: 'stripes.png',
  width: 900,
  height: 300,
  colours: [
    [0, 0, '#d03030'],
    [300, 0, '#30a030'],
    [600, 0, '#3050d0'],
  ],
}

/** Draws the picture in the page: the interface's own canvas makes the PNG bytes. */
async function paint(page: Page, p: Picture): Promise<Buffer> {
  const url = await page.evaluate(({ width, height, colours }) => {
    const canvas = document.createElement('canvas')
    canvas.width = width
    canvas.height = height
    const ctx = canvas.getContext('2d')!
    for (const [x, y, colour] of colours) {
      ctx.fillStyle = colour
      ctx.fillRect(x, y, width, height)
    }
    return canvas.toDataURL('image/png')
  }, p)
  return Buffer.from(url.split(',')[1], 'base64')
}

/** The colour names of a saved PNG at the given points, matched to the nearest picture colour. */
async function coloursAt(page: Page, png: Buffer, points: [number, number][]): Promise<{ size: [number, number]; at: string[] }> {
  const { width, height, data } = await pngPixels(page, png)
  const names: Record<string, [number, number, number]> = { red: [208, 48, 48], green: [48, 160, 48], blue: [48, 80, 208], yellow: [224, 192, 32] }
  const at = points.map(([x, y]) => {
    const i = (Math.floor(y) * width + Math.floor(x)) * 4
    const [r, g, b] = data.slice(i, i + 3)
    return Object.entries(names).sort(([, p], [, q]) => Math.hypot(p[0] - r, p[1] - g, p[2] - b) - Math.hypot(q[0] - r, q[1] - g, q[2] - b))[0][0]
  })
  return { size: [width, height], at }
}

/**
 * A session whose file dialog answers `chosen`, whose core copies files into the blob
 * folder under their own name and whose host keeps the written temporary files.
 */
async function withCropper(body: (s: Session, saved: { name: string; content: Buffer }[]) => Promise<void>) {
  const account = configured('alice@example.org')
  Object.assign(account.config, { displayname: 'Alice' })
  const session = await Session.open(browser, { accounts: [[1, account]], selected: 1 })
  const chats = new ChatFixture([]).install(session.core)
  const blobs = new MessageFixture().install(session.core)
  new ContactFixture([]).install(session.core).installGroups(session.core, id => chats.full(id))
  const temp = new Map<string, Buffer>()
  const saved: { name: string; content: Buffer }[] = []
  session.core.handlers.set('copy_to_blob_dir', ([, path]) => {
    const name = 'copied-' + String(path).split('/').pop()
    const written = temp.get(path)
    if (written) saved.push({ name, content: written })
    else if (!blobs.blobs.has(name)) throw new Error('no such file: ' + path)
    if (written) blobs.blob(name, written, 'image/png')
    return BLOB_DIR + name
  })
  await session.page.route('**/shell/write_temp_file_from_base64', async route => {
    const { name, content } = route.request().postDataJSON() as { name: string; content: string }
    const path = '/tmp/avelin-test/' + name
    temp.set(path, Buffer.from(content, 'base64'))
    await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(path) })
  })
  await blobs.serveBlobs(session.page)
  await session.page.reload()
  try {
    await session.page.getByTestId('main-screen').waitFor()
    for (const p of [QUARTERS, STRIPES]) blobs.blob('copied-' + p.name, await paint(session.page, p), 'image/png')
    await body(session, saved)
    session.expectClean()
  } finally {
    await session.close()
  }
}

const focusInside = (s: Session, testId: string) =>
  s.page.evaluate(id => document.querySelector(`[data-testid="${id}"]`)!.contains(document.activeElement), testId)

async function openCropper(s: Session, picture: Picture) {
  s.host.dialogAnswers.push(['/home/test/photos/' + picture.name])
  await s.page.getByTestId('image-select').click()
  const cropper = s.page.getByTestId('image-cropper')
  await cropper.locator('.image-cropper-view.ready').waitFor()
  return cropper
}

describe('own profile image', () => {
  test('settings lead to the cropper; two turns and a flip save the picture upside down; the profile keeps the cut', async () => {
    await withCropper(async (s, saved) => {
      await s.host.eventsReady()
      s.host.sendEvent({ event: 'showSettingsDialog' })
      await s.page.getByTestId('settings-profile').click()
      const profile = s.page.getByTestId('edit-profile-dialog')
      await profile.waitFor()
      expect(await profile.getByTestId('image-select').getAttribute('aria-label')).toBe('Change Profile Image')
      const cropper = await openCropper(s, QUARTERS)
      const files = s.host.called('show_open_file_dialog')
      expect(files.at(-1)?.args).toMatchObject({ title: 'Select Your New Profile Image', filters: [{ name: 'Images', extensions: ['jpg', 'png', 'gif', 'jpeg', 'webp'] }], defaultPath: '/home/test/pictures' })
      expect(await cropper.getByTestId('dialog-header').textContent()).toBe('Crop')
      // an outside click keeps it; the focus stays inside
      await s.page.mouse.click(5, 5)
      expect(await cropper.isVisible()).toBe(true)
      await s.page.keyboard.press('Tab')
      expect(await focusInside(s, 'image-cropper')).toBe(true)
      await s.axe()
      await s.shoot('dialog-image-cropper')

      await cropper.getByRole('button', { name: 'Rotate' }).click()
      await cropper.getByRole('button', { name: 'Rotate' }).click()
      await cropper.getByRole('button', { name: 'Flip' }).click()
      await s.shoot('dialog-image-cropper-turned')
      await cropper.getByTestId('image-cropper-save').click()
      await cropper.waitFor({ state: 'detached' })

      expect(saved.map(f => f.name)).toEqual([expect.stringMatching(/^copied-profile_pic_\d+\.png$/)])
      // a 400 px picture into 256 px: the whole picture, turned by 180 degrees and mirrored
      const result = await coloursAt(s.page, saved[0].content, [[64, 64], [192, 64], [64, 192], [192, 192]])
      expect(result).toEqual({ size: [256, 256], at: ['blue', 'yellow', 'red', 'green'] })
      const image = profile.getByTestId('large-profile-image')
      await expect.poll(() => image.evaluate(i => (i as HTMLImageElement).naturalWidth)).toBe(256)
      expect(await profile.getByTestId('image-remove').getAttribute('aria-label')).toBe('Remove Profile Image')
      await s.shoot('dialog-edit-profile-image')
      // the picture opens over the whole window; Escape closes only that
      await image.click()
      await s.page.getByTestId('fullscreen-avatar').waitFor()
      await s.page.keyboard.press('Escape')
      await s.page.getByTestId('fullscreen-avatar').waitFor({ state: 'detached' })
      expect(await profile.isVisible()).toBe(true)
      // the next file dialog starts where the picture came from, not in the account's files
      expect(await s.page.evaluate(() => sessionStorage.getItem('last_directory:profile_image'))).toBe('/home/test/photos')

      await profile.getByTestId('profile-save').click()
      await profile.waitFor({ state: 'detached' })
      expect(s.core.requests('set_config').find(r => r.params[1] === 'selfavatar')?.params).toEqual([1, 'selfavatar', BLOB_DIR + saved[0].name])
    })
  })

  test('Escape cancels: the image stays as it was, and removing it sets none', async () => {
    await withCropper(async (s, saved) => {
      await s.host.eventsReady()
      s.host.sendEvent({ event: 'showSettingsDialog' })
      await s.page.getByTestId('settings-profile').click()
      const profile = s.page.getByTestId('edit-profile-dialog')
      const cropper = await openCropper(s, QUARTERS)
      await s.page.keyboard.press('Escape')
      await cropper.waitFor({ state: 'detached' })
      // only the cropper closed
      expect(await profile.isVisible()).toBe(true)
      expect(await profile.getByTestId('large-profile-image').count()).toBe(0)
      expect(saved).toEqual([])

      await openCropper(s, QUARTERS)
      await s.page.getByTestId('image-cropper-save').click()
      await profile.getByTestId('large-profile-image').waitFor()
      await profile.getByTestId('image-remove').click()
      await profile.getByTestId('image-select').waitFor()
      await profile.getByTestId('profile-save').click()
      await profile.waitFor({ state: 'detached' })
      expect(s.core.requests('set_config').find(r => r.params[1] === 'selfavatar')?.params).toEqual([1, 'selfavatar', null])
    })
  })
})

describe('group image', () => {
  test('a new group: a drag moves the cut, reset brings back the centre, which is saved', async () => {
    await withCropper(async (s, saved) => {
      await s.page.locator('.new-chat-button').click()
      await s.page.getByTestId('create-chat-group').click()
      const form = s.page.getByTestId('create-chat-dialog')
      expect(await form.getByTestId('image-select').getAttribute('aria-label')).toBe('Change Group Image')
      await s.shoot('dialog-create-group-image-selector')
      const cropper = await openCropper(s, STRIPES)
      expect(s.host.called('show_open_file_dialog').at(-1)?.args).toMatchObject({ title: 'Select Group Image' })

      const view = cropper.getByTestId('image-cropper-view')
      const box = (await view.boundingBox())!
      const transform = () => cropper.getByTestId('image-cropper-picture').evaluate(i => (i as HTMLElement).style.transform)
      const centred = await transform()
      // drag the picture to the right: the cut moves onto the red stripe
      await s.page.mouse.move(box.x + 100, box.y + 100)
      await s.page.mouse.down()
      await s.page.mouse.move(box.x + 300, box.y + 100, { steps: 4 })
      await s.page.mouse.up()
      await expect.poll(transform).not.toBe(centred)
      await s.shoot('dialog-image-cropper-dragged')
      await cropper.getByTestId('image-cropper-reset').click()
      await expect.poll(transform).toBe(centred)
      await cropper.getByTestId('image-cropper-save').click()
      await cropper.waitFor({ state: 'detached' })

      const result = await coloursAt(s.page, saved[0].content, [[2, 2], [253, 2], [128, 128], [2, 253], [253, 253]])
      expect(result).toEqual({ size: [256, 256], at: ['green', 'green', 'green', 'green', 'green'] })
      await form.getByTestId('large-profile-image').waitFor()
      await form.getByTestId('group-name').fill('Team')
      await form.getByTestId('group-submit').click()
      await form.waitFor({ state: 'detached' })
      expect(s.core.requests('set_chat_profile_image').map(r => r.params)).toEqual([[1, 200, BLOB_DIR + saved[0].name]])
    })
  })
})
