// The editor as a web page, in Debian's Chromium, Firefox ESR and WebKitGTK, against
// the Linux editor taken under Xvfb in the same run: the first frame and
// the frames after pointer input, with the default texture and with
// textures whose sides are not powers of two; the page's own pictures,
// damaged ones refused; the editor's messages; the zip as it is served.
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { browsers, canvasPicture, openPage, play, settle, shownEditor } from './support/browser.mjs';
import { assertFramesMatch, assertQuietConsole, compareWithLinux, editorPage, patternTexture, scratch,
         twoDrags } from './support/cases.mjs';
import { linuxFrames, root, textureTool, webBuild } from './support/linux.mjs';
import { pngOf, withOrientation } from './support/pictures.mjs';

// How far the browser's JPEG decode may be from libjpeg-turbo's, per channel.
const jpegTolerance = 0;

after(() => scratch.remove());

for (const { name, launch } of browsers) describe(name, () => {
let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

describe('frames', () => {
  const cases = [
    { texture: 'the default 256 x 256 texture', size: 256 },
    { texture: 'a 1024 x 1024 texture, shown smaller than its mipmap level 0', size: 1024 },
    { texture: 'a 1000 x 1000 texture, scaled to 1024 x 1024', size: 1000 },
    { texture: 'a 300 x 300 texture, scaled to 256 x 256', size: 300 },
  ];
  for (const { texture, size } of cases)
    test(`${texture}: the first frame and the frame after two drags match the Linux editor's`,
         () => compareWithLinux(browser, patternTexture(size), twoDrags));
});

describe('pointer input', () => {
  const leftButton = [
    // The dot at (300, 300) from the lower left, taken and moved once, then several times.
    'move 300 180', 'press 1', 'move 330 150', 'frame one-move',
    'move 340 140', 'move 350 130', 'move 360 125', 'frame several-moves',
    // Off the canvas with the button held, and back: the dot follows all the way.
    'move 700 120', 'move 720 530', 'move 380 60', 'frame back',
    'release 1', 'move 200 200', 'frame released',
    // A press away from every dot takes none.
    'move 150 150', 'press 1', 'move 170 170', 'release 1', 'frame press-away',
  ];
  const otherButtons = [
    // The middle and the right button take no dot; a right press during a left drag ends nothing.
    'move 100 80', 'press 2', 'move 130 60', 'release 2', 'frame middle-button',
    'press 3', 'move 140 50', 'release 3', 'frame right-button',
    'press 1', 'press 3', 'move 60 40', 'release 3', 'move 50 30', 'release 1', 'frame left-drag-right-press',
  ];
  // WebKitWebDriver lets go of the middle or the right button as if it were the left one (webdriver.mjs).
  const otherButtonsSkipped = name === 'WebKit' &&
    'WebKitWebDriver lets go of the middle and the right button with a mouseup of the left one, and keeps them held';
  test('presses, moves and releases of the left button do as in the Linux editor', { skip: !otherButtonsSkipped }, () =>
    compareWithLinux(browser, patternTexture(256), leftButton));
  test('presses, moves, releases and other buttons do as in the Linux editor', { skip: otherButtonsSkipped }, () =>
    compareWithLinux(browser, patternTexture(256), [...leftButton, ...otherButtons]));

  test('a resized window keeps the patch in place at the lower-left corner', () =>
    compareWithLinux(browser, patternTexture(256), [
      'resize 800 600', 'frame larger',
      'move 100 500', 'press 1', 'move 150 540', 'release 1', 'frame larger-dragged',
      'resize 350 300', 'frame smaller',
    ]));
});

describe('your own picture', () => {
  // 48 x 32, its top-left corner marked blue, a transparent stripe down the
  // right that keeps its colours, and a half-transparent band along the bottom.
  const picture = pngOf(48, 32, (x, y) => [x * 5, y * 7, x < 8 && y < 8 ? 255 : 40,
                                           x >= 40 ? 0 : y >= 28 ? 128 : 255]);

  async function choosePicture(page, file) {
    const [chooser] = await Promise.all([page.waitForFileChooser(), page.click('#choose')]);
    await chooser.accept([file]);
  }

  // The texture.dat the editor on screen was started on.
  const textureShown = (editor) => editor.frame.evaluate(() => Array.from(Module.FS.readFile('texture.dat')));

  // A file dropped on the editor's canvas, as a file manager drops one.
  async function dropPicture(page, editor, file) {
    const bytes = [...readFileSync(file)];
    const canvas = await editor.frame.$('canvas');
    await canvas.evaluate((target, name, content) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([new Uint8Array(content)], name, { type: 'image/png' }));
      for (const type of ['dragenter', 'dragover', 'drop'])
        target.dispatchEvent(new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }, file.split('/').pop(), bytes);
  }

  // `lacking`, where given, is what the page is to do without (see readers below).
  async function showPicture(name, bytes, how = 'chooser', steps = ['frame picture', ...twoDrags.slice(1)], lacking) {
    const file = join(scratch.folder, name);
    writeFileSync(file, bytes);
    const expectedTexture = join(scratch.folder, name + '.dat');
    textureTool('import', file, '-o', expectedTexture);
    const page = await editorPage(browser);
    try {
      const first = await shownEditor(page.page);
      if (lacking) await page.page.evaluate(lacking);
      if (how === 'chooser')
        await choosePicture(page.page, file);
      else
        await dropPicture(page.page, first, file);
      await page.page.waitForFunction((frame) => !frame.isConnected, {}, first.handle);
      const editor = await shownEditor(page.page);
      assert.equal(await page.page.$eval('[role=status]', (status) => status.textContent), `Showing ${name}.`);
      const webFrames = await play(page.page, editor, steps);
      assertFramesMatch(webFrames, linuxFrames(expectedTexture, steps), steps, readFileSync(expectedTexture));
      assertQuietConsole(page.console);
      return { shown: Buffer.from(await textureShown(editor)), expected: readFileSync(expectedTexture),
               refused: await page.page.evaluate(() => window.refused) };
    } finally {
      await page.close();
    }
  }

  const pngs = [
    { what: 'a PNG with transparent pixels', name: 'asymmetric.png', bytes: picture },
    // Its texture is 4 texels wide and 4096 high: where a drag squeezes
    // it, the two renderers pick their mipmap levels differently, so its
    // first frame alone is compared.
    { what: 'a PNG wider than the page reads in one piece', name: 'wide.png',
      bytes: pngOf(4100, 3, (x, y) => [x % 251, (x >> 8) * 15, y * 100, 255]), steps: ['frame picture'] },
  ];
  for (const { what, name, bytes, steps } of pngs) {
    test(`${what} shows as kalvoran-texture import makes it, byte for byte`, async () => {
      const { shown, expected } = await showPicture(name, bytes, 'chooser', steps);
      assert.ok(shown.equals(expected), 'the texture differs from the one kalvoran-texture import makes');
    });
  }

  // The page reads pictures by other means where the browser lacks what it
  // reads them with first; each is made to lack it, in the page itself
  // (the editor's frames keep their own), and shows the pictures as the
  // tool makes them too. `refused` counts what the page was refused, so
  // that a case that took the first means after all fails. (WebKit lacks
  // the first and the third itself.)
  const readers = [
    { reader: "an ordinary canvas's WebGL 2, where OffscreenCanvas has none", lacking: () => {
        const getContext = OffscreenCanvas.prototype.getContext;
        window.refused = 0;
        OffscreenCanvas.prototype.getContext = function (type, ...options) {
          if (type !== 'webgl2') return getContext.call(this, type, ...options);
          window.refused++;
          return null;
        };
      } },
    { reader: 'WebGL 1, where there is no WebGL 2', lacking: () => {
        window.refused = 0;
        for (const canvas of [OffscreenCanvas, HTMLCanvasElement]) {
          const getContext = canvas.prototype.getContext;
          canvas.prototype.getContext = function (type, ...options) {
            if (type !== 'webgl2') return getContext.call(this, type, ...options);
            window.refused++;
            return null;
          };
        }
      } },
    // As WebKit's bitmaps are: premultiplied whatever they are asked.
    { reader: 'an image element, where bitmaps premultiply', lacking: () => {
        const createBitmap = window.createImageBitmap;
        window.refused = 0;
        window.createImageBitmap = (source, ...rest) => {
          const options = typeof rest.at(-1) === 'object' ? rest.pop() : {};
          window.refused++;
          return createBitmap.call(window, source, ...rest, { ...options, premultiplyAlpha: 'premultiply' });
        };
      } },
  ];
  const readPictures = [
    { what: 'a PNG with transparent pixels', file: 'asymmetric.png', bytes: picture },
    { what: 'a PNG with transparent pixels wider than WebGL 2 reads in one piece', file: 'wide-transparent.png',
      bytes: pngOf(4100, 3, (x, y) => [x % 251, (x >> 8) * 15, y * 100, x % 3 === 0 ? 0 : x % 3 === 1 ? 128 : 255]),
      steps: ['frame picture'] },
  ];
  for (const { reader, lacking } of readers) {
    for (const { what, file, bytes, steps } of readPictures) {
      test(`${what}, read by ${reader}, shows as kalvoran-texture import makes it, byte for byte`, async () => {
        const { shown, expected, refused } = await showPicture(file, bytes, 'chooser', steps, lacking);
        assert.ok(refused > 0, 'the page was not refused what it reads pictures with first');
        assert.ok(shown.equals(expected), 'the texture differs from the one kalvoran-texture import makes');
      });
    }
  }

  test("a picture larger than WebGL 1's largest texture, where there is no WebGL 2, gets a message, and the " +
       'editor stays as it was', async () => {
    const page = await editorPage(browser);
    try {
      const editor = await shownEditor(page.page);
      const largest = await page.page.evaluate(() => {
        const gl = document.createElement('canvas').getContext('webgl');
        return gl.getParameter(gl.MAX_TEXTURE_SIZE);
      });
      await page.page.evaluate(readers.find(({ reader }) => reader.startsWith('WebGL 1')).lacking);
      const file = join(scratch.folder, 'larger.png');
      writeFileSync(file, pngOf(largest + 1, 2, (x, y) => [x % 256, y * 100, 50, 255]));
      await choosePicture(page.page, file);
      await page.page.waitForFunction(() => document.querySelector('[role=status]').textContent.startsWith('larger.png: '));
      assert.equal(await page.page.$eval('[role=status]', (status) => status.textContent),
                   `larger.png: the picture is larger than this browser reads (${largest} pixels a side at most, ` +
                   'without WebGL 2)');
      assert.ok(await editor.handle.evaluate((frame) => frame.isConnected), 'the editor was replaced');
      assertQuietConsole(page.console);
    } finally {
      await page.close();
    }
  });

  test('a picture dropped on the editor shows as one chosen does', async () => {
    const { shown, expected } = await showPicture('dropped.png', picture, 'drop');
    assert.ok(shown.equals(expected), 'the texture differs from the one kalvoran-texture import makes');
  });

  test('a JPEG stored turned (EXIF orientation 6) shows upright, as kalvoran-texture import makes it', async () => {
    // A JPEG of the picture as it is to be seen turned a quarter clockwise:
    // stored a quarter anticlockwise, with orientation 6 saying so.
    const turned = join(scratch.folder, 'turned.dat');
    const stored = join(scratch.folder, 'stored.png');
    writeFileSync(stored, picture);
    textureTool('import', stored, '-o', turned, '--as-is');
    const jpegFile = join(scratch.folder, 'stored.jpg');
    textureTool('export', turned, '-o', jpegFile);
    const { shown, expected } = await showPicture('turned.jpg', withOrientation(readFileSync(jpegFile), 6));
    assert.equal(shown.length, expected.length, 'the textures differ in size');
    assert.ok(shown.subarray(0, 12).equals(expected.subarray(0, 12)), 'the headers differ');
    let worst = 0;
    for (let i = 12; i < shown.length; i++) worst = Math.max(worst, Math.abs(shown[i] - expected[i]));
    assert.ok(worst <= jpegTolerance, `the browser's decode differs from libjpeg-turbo's by up to ${worst}`);
  });

  // CRC-32 as PNG takes it.
  function crc32(bytes) {
    let c = 0xffffffff;
    for (const byte of bytes) {
      c ^= byte;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    }
    return (c ^ 0xffffffff) >>> 0;
  }

  // A PNG's chunk of `type` with one bit of the byte `at` from its end
  // flipped: of its CRC (at 1 to 4), or of its data (further), its CRC then
  // mended unless `keepCrc`.
  function flippedIn(png, type, at, keepCrc = at <= 4) {
    const bytes = Buffer.from(png);
    for (let offset = 8; offset < bytes.length; offset += 12 + bytes.readUInt32BE(offset)) {
      if (bytes.toString('latin1', offset + 4, offset + 8) !== type) continue;
      const end = offset + 12 + bytes.readUInt32BE(offset);
      bytes[end - at] ^= 1;
      if (!keepCrc) bytes.writeUInt32BE(crc32(bytes.subarray(offset + 4, end - 4)), end - 4);
      return bytes;
    }
    throw new Error('no ' + type + ' chunk');
  }
  const cut = (bytes, keep) => bytes.subarray(0, Math.floor(bytes.length * keep));

  // Pictures in the formats kalvoran-texture reads, made from the picture above.
  function picturesOf() {
    const png = join(scratch.folder, 'damaged-source.png');
    writeFileSync(png, picture);
    const texture = join(scratch.folder, 'damaged-source.dat');
    textureTool('import', png, '-o', texture);
    const made = {};
    for (const format of ['jpg', 'webp']) {
      textureTool('export', texture, '-o', join(scratch.folder, 'damaged-source.' + format));
      made[format] = readFileSync(join(scratch.folder, 'damaged-source.' + format));
    }
    execFileSync('convert', [png, join(scratch.folder, 'damaged-source.gif')]);
    made.gif = readFileSync(join(scratch.folder, 'damaged-source.gif'));
    return made;
  }

  test('a picture the browser cannot read, or one kalvoran-texture import refuses as damaged, gets a message, ' +
       'and the editor stays as it was', async () => {
    const made = picturesOf();
    const cases = [
      { name: 'broken.png', bytes: Buffer.alloc(80, 7),
        message: /^broken\.png: the browser cannot read this as a picture \(/ },
      { name: 'cut.png', bytes: cut(picture, 0.7),
        message: /^cut\.png: the picture is damaged \(PNG: the file ends before the picture does\)$/ },
      { name: 'no-end.png', bytes: picture.subarray(0, picture.length - 12),
        message: /^no-end\.png: the picture is damaged \(PNG: the file ends before the picture does\)$/ },
      { name: 'crc.png', bytes: flippedIn(picture, 'IDAT', 1),
        message: /^crc\.png: the picture is damaged \(PNG: IDAT: CRC error\)$/ },
      { name: 'adler.png', bytes: flippedIn(picture, 'IDAT', 5),
        message: /^adler\.png: the picture is damaged \(PNG: its compressed pixels are damaged or cut short\)$/ },
      { name: 'cut.jpg', bytes: cut(made.jpg, 0.8),
        message: /^cut\.jpg: the picture is damaged \(JPEG: Premature end of JPEG file\)$/ },
      { name: 'cut.gif', bytes: cut(made.gif, 0.6),
        message: /^cut\.gif: the picture is damaged \(GIF: the file ends before the picture does\)$/ },
      { name: 'cut.webp', bytes: cut(made.webp, 0.8),
        message: /^cut\.webp: the picture is damaged \(WebP: the file ends before the picture does\)$/ },
    ];
    const page = await editorPage(browser);
    try {
      const editor = await shownEditor(page.page);
      const before = await play(page.page, editor, twoDrags);
      for (const { name, bytes, message } of cases) {
        const file = join(scratch.folder, name);
        writeFileSync(file, bytes);
        assert.throws(() => textureTool('import', file, '-o', join(scratch.folder, 'refused.dat')),
                      `kalvoran-texture import takes ${name}`);
        await choosePicture(page.page, file);
        // "Reading NAME…" comes first: the wait is for the refusal itself.
        await page.page.waitForFunction((name) => document.querySelector('[role=status]').textContent
                                          .startsWith(name + ': '), {}, name);
        assert.match(await page.page.$eval('[role=status]', (status) => status.textContent), message);
        await settle(editor.frame);
        assert.ok(await editor.handle.evaluate((frame) => frame.isConnected), `${name}: the editor was replaced`);
        const after = await canvasPicture(page.page, editor);
        assert.ok(after.data.equals(before.get('dragged').data), `${name}: the editor shows something else`);
      }
      assertQuietConsole(page.console);
    } finally {
      await page.close();
    }
  });
});

describe("the editor's messages", () => {
  const cases = [
    { texture: 'a texture file of 5 bytes', bytes: Buffer.from('KALVO'),
      message: /^kalvoran: texture\.dat: the file has 5 bytes, fewer than the 12 of its header$/ },
    { texture: 'a PNG where the texture file belongs', bytes: null,
      message: /^kalvoran: texture\.dat: this is a PNG picture, not a texture file; make one with kalvoran-texture import PICTURE$/ },
    { texture: 'no texture file on the server', bytes: 'missing',
      message: /Assertion failed: fp != NULL/, console: [/status of 404/, /Aborted\(Assertion failed/] },
  ];
  for (const { texture, bytes, message, console: expectedConsole } of cases) {
    test(`${texture}: what the Linux editor prints shows in the status line`, async () => {
      const served = bytes === 'missing' ? null : bytes ?? pngOf(4, 4, () => [1, 2, 3, 255]);
      const page = await editorPage(browser, served);
      try {
        await page.page.waitForFunction(() => document.querySelector('[role=status]').textContent !== '');
        assert.match(await page.page.$eval('[role=status]', (status) => status.textContent), message);
        assertQuietConsole(page.console, expectedConsole);
      } finally {
        await page.close();
      }
    });
  }
});

describe('the package', () => {
  // scripts/serve-web on `folder`; resolves to the address it prints and a way to stop it.
  function serveWeb(folder) {
    const server = spawn(join(root, 'scripts', 'serve-web'), [folder], { stdio: ['ignore', 'pipe', 'inherit'] });
    return new Promise((resolve, reject) => {
      let said = '';
      server.stdout.on('data', (chunk) => {
        said += chunk;
        const address = /(http:\/\/127\.0\.0\.1:\d+\/)/.exec(said);
        if (address) resolve({ url: address[1], stop: () => server.kill() });
      });
      server.on('exit', (status) => reject(new Error(`serve-web ended (${status}) saying: ${said}`)));
    });
  }

  test('the zip, unpacked and served by scripts/serve-web, shows the editor', async () => {
    const zip = readdirSync(webBuild).find((file) => /^kalvoran-.*-web\.zip$/.test(file));
    assert.ok(zip, 'the web build has no zip');
    const unpacked = join(scratch.folder, 'unpacked-' + browser.kalvoranName);
    execFileSync('unzip', ['-q', join(webBuild, zip), '-d', unpacked]);
    const folder = join(unpacked, zip.slice(0, -'.zip'.length));
    const server = await serveWeb(folder);
    try {
      const { page, console } = await openPage(browser, server.url);
      const editor = await shownEditor(page);
      const frames = await play(page, editor, ['frame first']);
      const texture = join(folder, 'texture.dat');
      assertFramesMatch(frames, linuxFrames(texture, ['frame first']), ['frame first'], readFileSync(texture));
      assertQuietConsole(console);
      await page.close();
    } finally {
      server.stop();
    }
  });
});
});
