#!/usr/bin/env python3
# Writes the seed images of this fuzzer into corpus/ (run once; the outputs are committed).
# Base images come from the vips command line; EXIF blocks and the animated GIF are added here.
import os, shutil, struct, subprocess, tempfile, zlib

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus')
os.makedirs(out, exist_ok=True)
work = tempfile.mkdtemp()
os.chdir(work)
for cmd in (['black', 'b.v', '8', '6', '--bands', '3'],
            ['linear', 'b.v', 'f.v', '1 1 1', '40 120 200'],
            ['cast', 'f.v', 'g.v', 'uchar'],
            ['bandjoin_const', 'g.v', 'a.v', '128'],
            ['copy', 'g.v', 's.png'], ['copy', 'a.v', 'alpha.png'],
            ['copy', 'g.v', 's.jpg[Q=50,strip]'], ['copy', 'g.v', 's.gif'],
            ['copy', 'g.v', 's.webp[Q=50]'], ['copy', 'a.v', 'alpha.webp[lossless]']):
    subprocess.run(['vips'] + cmd, check=True)

def tiff(orient, little=True):
    e = '<' if little else '>'
    head = (b'II' if little else b'MM') + struct.pack(e + 'HI', 42, 8)
    ifd = struct.pack(e + 'H', 1) + struct.pack(e + 'HHI', 0x0112, 3, 1) + struct.pack(e + 'HH', orient, 0) + struct.pack(e + 'I', 0)
    return head + ifd

def jpeg_exif(jpg, t):
    seg = b'Exif\0\0' + t
    return jpg[:2] + b'\xff\xe1' + struct.pack('>H', len(seg) + 2) + seg + jpg[2:]

def png_chunk(typ, data):
    return struct.pack('>I', len(data)) + typ + data + struct.pack('>I', zlib.crc32(typ + data) & 0xffffffff)

def png_exif(png, t):
    ihdr_end = 8 + 8 + 13 + 4
    return png[:ihdr_end] + png_chunk(b'eXIf', t) + png[ihdr_end:]

def webp_exif(webp, t):
    # Drops the EXIF chunk libvips writes, raises the EXIF flag of VP8X, appends ours.
    chunks, p = [], 12
    while p + 8 <= len(webp):
        n = struct.unpack('<I', webp[p + 4:p + 8])[0]
        chunks.append(webp[p:p + 8 + n + (n & 1)])
        p += 8 + n + (n & 1)
    chunks = [c for c in chunks if c[:4] != b'EXIF']
    assert chunks[0][:4] == b'VP8X'
    chunks[0] = chunks[0][:8] + bytes([chunks[0][8] | 0x08]) + chunks[0][9:]
    chunks.append(b'EXIF' + struct.pack('<I', len(t)) + t + (b'\0' if len(t) & 1 else b''))
    payload = b'WEBP' + b''.join(chunks)
    return b'RIFF' + struct.pack('<I', len(payload)) + payload

def gif_anim():
    # 2x2, two frames, two colours; every pixel coded right after a clear code (3-bit codes).
    def lzw(pixels):
        codes = []
        for p in pixels:
            codes += [4, p]
        codes.append(5)
        bits, n, outb = 0, 0, bytearray()
        for c in codes:
            bits |= c << n; n += 3
            while n >= 8:
                outb.append(bits & 0xff); bits >>= 8; n -= 8
        if n: outb.append(bits & 0xff)
        return bytes([2, len(outb)]) + bytes(outb) + b'\0'
    g = b'GIF89a' + struct.pack('<HHBBB', 2, 2, 0x80, 0, 0) + b'\x00\x00\x00\xff\x80\x00'
    g += b'\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00'
    for px in ([0, 1, 1, 0], [1, 0, 0, 1]):
        g += b'\x21\xf9\x04\x04\x0a\x00\x00\x00'
        g += b'\x2c' + struct.pack('<HHHHB', 0, 0, 2, 2, 0) + lzw(px)
    return g + b'\x3b'

def jpeg_sized(jpg, w, h):
    # The first start-of-frame segment with other dimensions: the header reads, the pixels don't.
    p = jpg.index(b'\xff\xc0') + 5
    return jpg[:p] + struct.pack('>HH', h, w) + jpg[p + 4:]

def png_sized(png, w, h):
    ihdr = png[16:29]
    return png[:8] + png_chunk(b'IHDR', struct.pack('>II', w, h) + ihdr[8:]) + png[33:]

r = lambda n: open(n, 'rb').read()
def w(n, d):
    assert len(d) < 4096, n
    open(f'{out}/{n}', 'wb').write(d)

w('rgb.png', r('s.png'))
w('rgba.png', r('alpha.png'))
w('exif-be.png', png_exif(r('s.png'), tiff(8, little=False)))
w('exif.jpg', jpeg_exif(r('s.jpg'), tiff(6)))
w('truncated.jpg', r('s.jpg')[:-8])
w('still.gif', r('s.gif'))
w('anim.gif', gif_anim())
w('lossy.webp', r('s.webp'))
w('exif-lossless.webp', webp_exif(r('alpha.webp'), tiff(3)))
# Beyond the fuzzer's decode limit: libFuzzer cannot see into libvips to find these itself.
w('huge.jpg', jpeg_sized(r('s.jpg'), 60000, 50000))
w('huge.png', png_sized(r('s.png'), 30000, 200))
# No signature: the first byte picks a format hint (1: PNG), the rest goes to the loader.
w('hint-png.bin', b'\x01' + r('s.png')[1:])
shutil.rmtree(work)
