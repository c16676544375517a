// PNG pictures read and made, and frames compared the way piglit probes
// them: a per-channel tolerance, and on failure the position, the expected
// and the observed colour of the worst pixels.
import { readFileSync } from 'node:fs';
import pngjs from 'pngjs';

const { PNG } = pngjs;

export function readPng(source) {
  const png = PNG.sync.read(typeof source === 'string' ? readFileSync(source) : source);
  return { width: png.width, height: png.height, data: png.data };
}

export function channelDifference(a, b, x, y) {
  const i = (y * a.width + x) * 4;
  return Math.max(Math.abs(a.data[i] - b.data[i]), Math.abs(a.data[i + 1] - b.data[i + 1]),
                  Math.abs(a.data[i + 2] - b.data[i + 2]));
}

export function colourAt(picture, x, y) {
  const i = (y * picture.width + x) * 4;
  return [picture.data[i], picture.data[i + 1], picture.data[i + 2]];
}

// A PNG of `width` x `height` RGBA pixels from colourOf(x, y) -> [r, g, b, a].
export function pngOf(width, height, colourOf) {
  const png = new PNG({ width, height });
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) png.data.set(colourOf(x, y), (y * width + x) * 4);
  return PNG.sync.write(png);
}

// The JPEG with an EXIF block saying how it is to be turned (1 to 8) put
// right after its start marker.
export function withOrientation(jpeg, orientation) {
  const tiff = Buffer.from([
    0x4d, 0x4d, 0x00, 0x2a, 0x00, 0x00, 0x00, 0x08, // big-endian, first directory at 8
    0x00, 0x01, // one entry:
    0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, orientation, 0x00, 0x00, // Orientation, SHORT
    0x00, 0x00, 0x00, 0x00, // no further directory
  ]);
  const body = Buffer.concat([Buffer.from('Exif\0\0', 'latin1'), tiff]);
  const segment = Buffer.concat([Buffer.from([0xff, 0xe1, (body.length + 2) >> 8, (body.length + 2) & 0xff]), body]);
  return Buffer.concat([jpeg.subarray(0, 2), segment, jpeg.subarray(2)]);
}
