// Damage the browser would overlook: a picture cut short, or one whose
// checksums do not match, which one browser refuses and another decodes in
// part. kalvoran-texture import refuses such a picture, and so does the page,
// before the browser decodes it: a PNG whose file ends before its IEND
// chunk, whose critical chunks fail their CRC or whose compressed data fails
// zlib's check or stops short; a JPEG that ends before its end-of-image
// marker; a GIF that ends inside a block; a WebP shorter than its RIFF
// header says. Loaded with the layout module, when a picture is first chosen.
'use strict';

const crcTable = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes, start, end) {
  let c = 0xffffffff;
  for (let i = start; i < end; i++) c = crcTable[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

const cutShort = 'the file ends before the picture does';

// Runs the zlib stream through the browser's inflater, which checks it to
// the end; the pixels themselves are left to the decoder.
async function zlibProblem(parts) {
  const stream = new Blob(parts).stream().pipeThrough(new DecompressionStream('deflate'));
  const reader = stream.getReader();
  try {
    for (;;) {
      const { done } = await reader.read();
      if (done) return null;
    }
  } catch (error) {
    return 'its compressed pixels are damaged or cut short';
  }
}

async function pngDamage(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const compressed = [];
  for (let at = 8; ; ) {
    if (at + 12 > bytes.length) return cutShort;
    const length = view.getUint32(at);
    const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
    if (at + 12 + length > bytes.length) return cutShort;
    // Ancillary chunks (a lower-case first letter) may fail theirs: the decoder drops them.
    const critical = (bytes[at + 4] & 0x20) === 0;
    if (critical && crc32(bytes, at + 4, at + 8 + length) !== view.getUint32(at + 8 + length))
      return type + ': CRC error';
    if (type === 'IDAT') compressed.push(bytes.subarray(at + 8, at + 8 + length));
    if (type === 'IEND') break;
    at += 12 + length;
  }
  return zlibProblem(compressed);
}

function jpegDamage(bytes) {
  let at = 2;
  while (at + 1 < bytes.length) {
    if (bytes[at] !== 0xff) return null; // not ours to judge: the decoder says
    const marker = bytes[at + 1];
    if (marker === 0xff) { at++; continue; }
    if (marker === 0xd9) return null; // end of image
    if (marker === 0x01 || (marker >= 0xd0 && marker <= 0xd8)) { at += 2; continue; }
    if (at + 4 > bytes.length) return cutShort;
    at += 2 + ((bytes[at + 2] << 8) | bytes[at + 3]);
    if (marker === 0xda) {
      // The scan's data runs to the next marker other than a restart.
      while (at + 1 < bytes.length &&
             !(bytes[at] === 0xff && bytes[at + 1] !== 0 && (bytes[at + 1] < 0xd0 || bytes[at + 1] > 0xd7)))
        at++;
    }
  }
  return 'Premature end of JPEG file';
}

function gifDamage(bytes) {
  const colourTable = (flags) => (flags & 0x80 ? 3 << ((flags & 7) + 1) : 0);
  if (bytes.length < 13) return cutShort;
  let at = 13 + colourTable(bytes[10]);
  // Sub-blocks, each a length and that many bytes, to an empty one.
  const skipBlocks = () => {
    for (;;) {
      if (at >= bytes.length) return false;
      const length = bytes[at++];
      if (length === 0) return true;
      at += length;
    }
  };
  let images = 0;
  for (;;) {
    if (at >= bytes.length) return images > 0 ? null : cutShort; // a missing trailer is no damage
    const introducer = bytes[at++];
    if (introducer === 0x3b) return null;
    if (introducer === 0x21) {
      at++;
      if (!skipBlocks()) return cutShort;
    } else if (introducer === 0x2c) {
      if (at + 9 > bytes.length) return cutShort;
      at += 9 + colourTable(bytes[at + 8]) + 1;
      if (!skipBlocks()) return cutShort;
      images++;
    } else {
      return null; // not ours to judge
    }
  }
}

function webpDamage(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  return 8 + view.getUint32(4, true) > bytes.length ? cutShort : null;
}

const ascii = (bytes, start, text) => text.split('').every((c, i) => bytes[start + i] === c.charCodeAt(0));

// What is wrong with the picture in `bytes`, as "FORMAT: problem", or null.
async function pictureDamage(bytes) {
  let format, problem = null;
  if (bytes.length >= 8 && ascii(bytes, 0, '\x89PNG\r\n\x1a\n')) {
    format = 'PNG';
    problem = await pngDamage(bytes);
  } else if (bytes.length >= 3 && bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff) {
    format = 'JPEG';
    problem = jpegDamage(bytes);
  } else if (bytes.length >= 6 && (ascii(bytes, 0, 'GIF87a') || ascii(bytes, 0, 'GIF89a'))) {
    format = 'GIF';
    problem = gifDamage(bytes);
  } else if (bytes.length >= 12 && ascii(bytes, 0, 'RIFF') && ascii(bytes, 8, 'WEBP')) {
    format = 'WebP';
    problem = webpDamage(bytes);
  }
  return problem ? format + ': ' + problem : null;
}
