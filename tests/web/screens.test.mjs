// The page on the screens its users have: dense screens at 2 and 3 device
// pixels to the CSS pixel, and phones, upright and on their side, and a
// tablet, in Chromium's device emulation and in Firefox, at densities 1, 2
// and 3, driven by touch. The editor keeps its 640 x 480 window, scaled to
// fit; its frames are compared with the Linux editor's after the same
// input, and a finger's drag moves the dot under it and nothing else.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { desktop, launchChromium, launchFirefox, settle, shownEditor, windowOf } from './support/browser.mjs';
import { assertPlaysAsLinux, assertQuietConsole, compareWithLinux, editorPage, scratch, twoDrags } from './support/cases.mjs';
import { textureTool } from './support/linux.mjs';
import { colourAt, pngOf, readPng } from './support/pictures.mjs';

after(() => scratch.remove());

// A texture of one colour: at a density of 2 or 3 the texture is sampled
// at other places than by the Linux editor (and from finer mipmap levels),
// so that a picture with detail differs from it a little everywhere; with
// one colour, what is compared is the patch's outline, the net's lines and
// the dots.
function flatTexture() {
  const png = join(scratch.folder, 'flat.png');
  writeFileSync(png, pngOf(64, 64, () => [200, 170, 60, 255]));
  const file = join(scratch.folder, 'flat.dat');
  textureTool('import', png, '-o', file);
  return file;
}

const net = [];
for (let i = 0; i < 4; i++) for (let j = 0; j < 4; j++) net.push([100 + 100 * j, 380 - 100 * i]);

describe('dense screens, in Chromium', () => {
  let browser;
  before(async () => { browser = await launchChromium(); });
  after(async () => { await browser?.close(); });

  for (const density of [2, 3]) {
    test(`at a density of ${density}, the frames after drags and a resize match the Linux editor's, ` +
         'a window pixel a block of device pixels', () =>
      compareWithLinux(browser, flatTexture(), [
        ...twoDrags, 'resize 700 520', 'frame larger',
        'move 300 320', 'press 1', 'move 420 260', 'release 1', 'frame larger-dragged',
      ], { ...desktop, deviceScaleFactor: density }));
  }
});

const devices = [
  { device: 'a phone upright', width: 390, height: 844 },
  { device: 'a phone on its side', width: 844, height: 390 },
  { device: 'a tablet', width: 820, height: 1180 },
];

// Where window pixel (x, y) of the editor lies on the page, rounded to a
// whole CSS pixel as a finger gives it, and the window pixel the editor is
// handed for that page position.
async function placeOf(page, editor, x, y) {
  const box = await editor.handle.boundingBox();
  const scale = await page.evaluate(() => Number(getComputedStyle(document.getElementById('editor-window'))
                                                 .getPropertyValue('--scale')));
  const px = Math.round(box.x + (x + 0.5) * scale), py = Math.round(box.y + (y + 0.5) * scale);
  return { px, py, x: Math.floor((px - box.x) / scale), y: Math.floor((py - box.y) / scale), scale, box };
}

const pageState = (page) => page.evaluate(() => ({
  scrollX: window.scrollX, scrollY: window.scrollY, zoom: window.visualViewport.scale,
}));

// All 16 dots on screen without scrolling: the page's own picture of the
// viewport shows blue at each dot's centre.
async function assertDotsOnScreen(page, editor, viewport) {
  const shot = readPng(await page.screenshot());
  const density = shot.width / viewport.width;
  for (const [x, y] of net) {
    const { px, py } = await placeOf(page, editor, x, y);
    assert.ok(px >= 0 && py >= 0 && px < viewport.width && py < viewport.height,
              `the dot at (${x}, ${y}) is off the screen, at (${px}, ${py})`);
    const colour = colourAt(shot, Math.floor((px - 0.5) * density), Math.floor((py - 0.5) * density));
    assert.ok(colour[0] <= 40 && colour[1] <= 40 && colour[2] >= 215,
              `at the dot (${x}, ${y}), on screen at (${px}, ${py}): expected blue, observed ${colour}`);
  }
}

// The window pixel the editor was last handed by the toolkit.
const handed = (editor) => editor.frame.evaluate(() => [Math.trunc(Browser.mouseX), Math.trunc(Browser.mouseY)]);

// A finger's drag from window pixel `from` to `to`, resting there before it
// lifts; returns the Linux steps of the same drag, in the window pixels the
// editor was handed, each within a CSS pixel of the finger's.
async function touchDrag(page, editor, from, to) {
  const start = await placeOf(page, editor, ...from), end = await placeOf(page, editor, ...to);
  const near = async (place, what) => {
    const [x, y] = await handed(editor);
    assert.ok(Math.abs(x - place.x) <= 1 / place.scale + 1 && Math.abs(y - place.y) <= 1 / place.scale + 1,
              `the editor was handed (${x}, ${y}) for the finger ${what} at (${place.x}, ${place.y})`);
    return `move ${x} ${y}`;
  };
  await page.touchscreen.touchStart(start.px, start.py);
  await settle(editor.frame);
  const pressed = await near(start, 'put down');
  const steps = 6;
  for (let k = 1; k <= steps; k++)
    await page.touchscreen.touchMove(start.px + (end.px - start.px) * k / steps, start.py + (end.py - start.py) * k / steps);
  await settle(editor.frame);
  const moved = await near(end, 'moved');
  await page.touchscreen.touchEnd();
  await settle(editor.frame);
  return [pressed, 'press 1', moved, 'release 1'];
}

// On a device at a density: all 16 dots on screen, and a finger's drag of
// one of them that neither scrolls nor zooms the page; then, the viewport
// made large, the frame after the drag is the Linux editor's.
async function assertTouchDevice(browser, { width, height }, density, emulated) {
  const viewport = { width, height, deviceScaleFactor: density, ...(emulated ? { isMobile: true, hasTouch: true } : {}) };
  const texture = flatTexture();
  const page = await editorPage(browser, readFileSync(texture), viewport);
  try {
    const editor = await shownEditor(page.page);
    assert.equal(await editor.frame.evaluate(() => Module.canvas.width), 640 * density,
                 'the drawing buffer is not at the screen\'s density');
    await assertDotsOnScreen(page.page, editor, viewport);
    const drags = { 1: [[100, 80], [140, 120]], 2: [[400, 280], [360, 240]], 3: [[300, 380], [330, 420]] };
    const linuxSteps = await touchDrag(page.page, editor, ...drags[density]);
    assert.deepEqual(await pageState(page.page), { scrollX: 0, scrollY: 0, zoom: 1 }, "the finger's drag moved the page");
    await page.page.setViewport({ ...viewport, width: 1200, height: 800 });
    await editor.frame.waitForFunction(() => Module.canvas.clientWidth === 640 && window.innerWidth === 640);
    await assertPlaysAsLinux(page.page, editor, texture, [...linuxSteps, 'frame after-touch']);
    assertQuietConsole(page.console);
  } finally {
    await page.close();
  }
}

describe("phones and a tablet, in Chromium's device emulation", () => {
  let browser;
  before(async () => { browser = await launchChromium(); });
  after(async () => { await browser?.close(); });

  for (const device of devices)
    for (const density of [1, 2, 3])
      test(`${device.device} (${device.width} x ${device.height}) at a density of ${density}: all 16 dots on screen, ` +
           "and a finger's drag moves the dot under it without moving the page", () =>
        assertTouchDevice(browser, device, density, true));

  test("on a phone upright the window's resize corner is on screen, a finger drags it, and the larger " +
       'window is then fitted to the screen again', async () => {
    const texture = flatTexture();
    const phone = { width: 390, height: 844, deviceScaleFactor: 2, isMobile: true, hasTouch: true };
    const page = await editorPage(browser, readFileSync(texture), phone);
    try {
      const editor = await shownEditor(page.page);
      const corner = await (await page.page.$('#resize-corner')).boundingBox();
      assert.ok(corner.x >= 0 && corner.y >= 0 && corner.x + corner.width <= phone.width &&
                corner.y + corner.height <= phone.height, `the resize corner is off the screen, at ${JSON.stringify(corner)}`);
      const { scale } = await placeOf(page.page, editor, 0, 0);
      const x = Math.round(corner.x + corner.width / 2), y = Math.round(corner.y + corner.height / 2);
      const travel = { x: -60, y: 50 };
      await page.page.touchscreen.touchStart(x, y);
      for (let k = 1; k <= 5; k++) await page.page.touchscreen.touchMove(x + travel.x * k / 5, y + travel.y * k / 5);
      await page.page.touchscreen.touchEnd();
      await settle(editor.frame);
      const [width, height] = await windowOf(editor);
      assert.ok(Math.abs(width - (640 + travel.x / scale)) <= 1 && Math.abs(height - (480 + travel.y / scale)) <= 1,
                `the window is ${width} x ${height} after the finger moved the corner ${travel.x}, ${travel.y} ` +
                `at a scale of ${scale}`);
      const fitted = await (await page.page.$('#editor-window')).boundingBox();
      assert.ok(fitted.x + fitted.width <= phone.width && fitted.y + fitted.height <= phone.height,
                `the resized window is not fitted to the screen: ${JSON.stringify(fitted)}`);
      assert.deepEqual(await pageState(page.page), { scrollX: 0, scrollY: 0, zoom: 1 }, 'the resize moved the page');
      await page.page.setViewport({ ...phone, width: 1200, height: 800 });
      await editor.frame.waitForFunction(() => window.innerWidth === Module.canvas.clientWidth);
      await assertPlaysAsLinux(page.page, editor, texture, [`resize ${width} ${height}`, 'frame resized']);
      assertQuietConsole(page.console);
    } finally {
      await page.close();
    }
  });

  test('a second finger starts no second drag, and a pinch zooms the page outside the editor, not on it', async () => {
    const texture = flatTexture();
    const phone = { width: 844, height: 390, deviceScaleFactor: 2, isMobile: true, hasTouch: true };
    const page = await editorPage(browser, readFileSync(texture), phone);
    try {
      const editor = await shownEditor(page.page);
      const session = await page.page.createCDPSession();
      const touch = (type, points) => session.send('Input.dispatchTouchEvent', {
        type, touchPoints: points.map(([x, y], id) => ({ x, y, id })) });
      const a = await placeOf(page.page, editor, 200, 180), a2 = await placeOf(page.page, editor, 240, 140);
      const b = await placeOf(page.page, editor, 300, 280), b2 = await placeOf(page.page, editor, 350, 330);
      await touch('touchStart', [[a.px, a.py]]);
      await touch('touchStart', [[a.px, a.py], [b.px, b.py]]);
      await touch('touchMove', [[a2.px, a2.py], [b2.px, b2.py]]);
      await settle(editor.frame);
      const moved = await handed(editor);
      await touch('touchEnd', [[a2.px, a2.py]]);
      await touch('touchEnd', []);
      await settle(editor.frame);
      assert.deepEqual(await pageState(page.page), { scrollX: 0, scrollY: 0, zoom: 1 }, 'two fingers moved the page');

      // Two fingers spread apart, on the editor and then on the page's text.
      const pinch = async (x, y) => {
        const at = (d) => [[x - d, y], [x + d, y]];
        await touch('touchStart', at(20));
        for (let k = 1; k <= 10; k++) {
          await touch('touchMove', at(20 + 10 * k));
          await settle(page.page.mainFrame());
        }
        await touch('touchEnd', []);
        await settle(page.page.mainFrame());
      };
      // Between four dots, farther than a finger's reach from each: a finger put down nearer one
      // would drag it.
      const centre = await placeOf(page.page, editor, 250, 250);
      await pinch(centre.px, centre.py);
      assert.equal((await pageState(page.page)).zoom, 1, 'a pinch on the editor zoomed the page');

      await page.page.setViewport({ ...phone, width: 1200, height: 800 });
      await editor.frame.waitForFunction(() => Module.canvas.clientWidth === 640 && window.innerWidth === 640);
      await assertPlaysAsLinux(page.page, editor, texture,
                               [`move ${a.x} ${a.y}`, 'press 1', `move ${moved[0]} ${moved[1]}`, 'release 1', 'frame one-finger']);

      await page.page.setViewport(phone);
      const text = await (await page.page.$('#about p')).boundingBox();
      await pinch(Math.round(text.x + text.width / 2), Math.round(text.y + text.height / 2));
      await page.page.waitForFunction(() => window.visualViewport.scale > 1, { timeout: 5000 });
      assertQuietConsole(page.console);
    } finally {
      await page.close();
    }
  });
});

describe('a phone, in Firefox', () => {
  let browser;
  before(async () => { browser = await launchFirefox(); });
  after(async () => { await browser?.close(); });

  for (const density of [1, 2, 3])
    test(`${devices[0].device} at a density of ${density}: all 16 dots on screen, ` +
         "and a finger's drag moves the dot under it without moving the page", () =>
      assertTouchDevice(browser, devices[0], density, false));
});
