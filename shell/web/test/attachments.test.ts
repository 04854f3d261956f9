import { describe, expect, test } from 'vitest'
import { baseName, droppedFileLabel, droppedViewType, folderOf, vcardFileName } from '../src/composer/attachments'

describe('contact card file names', () => {
  test.each([
    ['Jürgen Müller', 'x@example.org', 'VCard-JrgenMller.vcf'],
    ['', 'bob@example.org', 'VCard-bobexampleorg.vcf'],
    ['../../etc/passwd', 'a@b.c', 'VCard-etcpasswd.vcf'],
    ['snake_case 42', 'a@b.c', 'VCard-snake_case42.vcf'],
    ['Иван', 'ivan@example.org', 'VCard-.vcf'],
  ])('%j (%s) → %s', (displayName, address, expected) => {
    expect(vcardFileName({ displayName, address })).toBe(expected)
  })
})

describe('dropped files', () => {
  test.each([
    ['/home/u/a.jpg', 'Image'],
    ['/home/u/a.jpeg', 'Image'],
    ['/home/u/a.png', 'Image'],
    // the extension test is case-sensitive
    ['/home/u/A.PNG', 'File'],
    ['/home/u/a.gif', 'File'],
    ['/home/u/png', 'File'],
    ['C:\\Users\\u\\b.png', 'Image'],
  ])('%s is sent as %s', (path, viewType) => {
    expect(droppedViewType(path)).toBe(viewType)
  })

  test.each([
    ['/home/u/report.final.pdf', 'report.final'],
    ['/home/u/README', 'README'],
    ['/home/u/.bashrc', '.bashrc'],
    ['C:\\docs\\x.txt', 'x'],
  ])('%s is listed as %s', (path, label) => {
    expect(droppedFileLabel(path)).toBe(label)
  })

  test('base names and folders on either separator', () => {
    expect([baseName('/a/b/c.txt'), baseName('C:\\a\\c.txt'), folderOf('/a/b/c.txt'), folderOf('C:\\a\\c.txt')]).toEqual(['c.txt', 'c.txt', '/a/b', 'C:\\a'])
  })
})
