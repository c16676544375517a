// Fingers, pens and the mouse on the editor, in every browser the page is
// tested in: touches scattered around each dot as fingers land (a seeded
// Gaussian of 12 CSS pixels) on a phone upright, on its side and on a
// tablet, and the share that picks the dot aimed at; touches 18 CSS pixels
// from a dot in every direction, and where dots lie close; a finger resting
// beside another that drags; a cancelled touch; a tap on a dot, then where
// it should go; and the mouse as the Linux editor has it, its pick radius
// sqrt(30) window pixels and a click that changes nothing.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { browsers, desktop, launchChromium, settle } from './support/browser.mjs';
import { scratch, withEditor } from './support/cases.mjs';
import { gaussian, nearestWithin, netOf, placement, pointName, selectedOf, tap } from './support/input.mjs';
import { colourAt, readPng } from './support/pictures.mjs';

after(() => scratch.remove());

// A finger's reach on the page, in CSS pixels.
const reach = 24;

const devices = [
  { device: 'a phone upright', width: 390, height: 844 },
  { device: 'a phone on its side', width: 844, height: 390 },
  { device: 'a tablet', width: 820, height: 1180 },
];
// The shares measured for each device, reported at the end.
const shares = [];

// Chromium emulates a touch device; Firefox has touch events on (the
// harness's preference) at the viewport's size.
const touchViewport = (name, size) =>
  name === 'Chromium' ? { ...size, deviceScaleFactor: 1, isMobile: true, hasTouch: true } : { ...size, deviceScaleFactor: 1 };


// What the editor picks for a finger put down at page position `at`; the
// finger is then lifted, and the tap's hold, if any, let go by Escape.
async function pickOfTouch(page, editor, at) {
  const finger = await page.touchscreen.touchStart(at.x, at.y);
  const picked = await selectedOf(editor);
  await finger.end();
  if (picked >= 0) await page.keyboard.press('Escape');
  return picked;
}

const heldLabel = (editor) => editor.frame.evaluate(() => document.querySelector('.point.held')?.getAttribute('aria-label') ?? null);

// The colour on screen at page position (x, y).
async function colourOnScreen(page, { x, y }) {
  return colourAt(readPng(await page.screenshot()), Math.floor(x), Math.floor(y));
}
const ringColour = [26, 95, 180];
const isRing = (colour) => colour.every((channel, k) => Math.abs(channel - ringColour[k]) <= 40);
// A point on the ring drawn around the dot at page position `dot`.
const onRing = (dot) => ({ x: dot.x + 9.5, y: dot.y - 9.5 });

for (const { name, launch } of browsers) describe(name, () => {
  // WebKitWebDriver's touch pointers arrive as mouse events, and no touch
  // event fires: the fingers' tests have nothing to drive there.
  const noTouch = name === 'WebKit' && 'WebKitWebDriver has no touch input';
  let browser;
  before(async () => { browser = await launch(); });
  after(async () => {
    await browser?.close();
    for (const share of shares.filter((share) => share.browser === name))
      console.log(`${name}, ${share.device}: ${share.hits} of ${share.touches} scattered touches ` +
                  `(${(100 * share.hits / share.touches).toFixed(1)} %) picked the dot aimed at`);
  });

  for (const device of devices) {
    test(`${device.device}: of touches scattered around each dot as fingers land, at least 80 % pick it, ` +
         'and each picks the dot nearest it within 24 CSS pixels', { skip: noTouch }, () =>
      withEditor(browser, touchViewport(name, device), async (page, editor) => {
        const place = await placement(page, editor);
        const net = await netOf(editor);
        const scatter = gaussian(20261219);
        let hits = 0, touches = 0;
        const wrong = [];
        for (let index = 0; index < 16; index++) {
          for (let k = 0; k < 16; k++) {
            const dot = place.onPage(net[index]);
            const at = { x: Math.round(dot.x + 12 * scatter()), y: Math.round(dot.y + 12 * scatter()) };
            const picked = await pickOfTouch(page, editor, at);
            const expected = nearestWithin(net, place.inWindow(at), reach / place.scale);
            if (picked !== expected) wrong.push(`a touch at (${at.x}, ${at.y}) picked ${picked}, not ${expected}`);
            touches++;
            if (picked === index) hits++;
          }
        }
        shares.push({ browser: name, device: device.device, hits, touches });
        assert.deepEqual(wrong, [], 'touches picked other dots than the nearest within reach');
        assert.ok(hits / touches >= 0.8, `${hits} of ${touches} touches picked the dot aimed at`);
        assert.deepEqual(await netOf(editor), net, 'the touches moved the net');
      }));
  }

  test('on a phone upright, a touch 18 CSS pixels from a dot, in any direction, picks it', { skip: noTouch }, () =>
    withEditor(browser, touchViewport(name, devices[0]), async (page, editor) => {
      const place = await placement(page, editor);
      const net = await netOf(editor);
      const missed = [];
      for (let index = 0; index < 16; index++) {
        for (let k = 0; k < 8; k++) {
          const dot = place.onPage(net[index]);
          const angle = 2 * Math.PI * k / 8;
          // Rounded outwards to whole CSS pixels, as fingers land: never nearer than 18.
          const at = { x: dot.x + Math.sign(Math.cos(angle)) * Math.ceil(Math.abs(18 * Math.cos(angle)) - 1e-9),
                       y: dot.y + Math.sign(Math.sin(angle)) * Math.ceil(Math.abs(18 * Math.sin(angle)) - 1e-9) };
          const picked = await pickOfTouch(page, editor, at);
          if (picked !== index) missed.push(`${pointName(index)} at ${k * 45}°: picked ${picked}`);
        }
      }
      assert.deepEqual(missed, [], 'touches 18 CSS pixels from a dot missed it');
    }));

  test('where dots lie close, a touch picks the nearest, of two equally near the later in the net, ' +
       'even where the editor\'s own pick at that dot would take the other; a touch beyond reach picks none', { skip: noTouch }, () =>
    withEditor(browser, touchViewport(name, desktop), async (page, editor) => {
      const place = await placement(page, editor);
      assert.equal(place.scale, 1);
      // The mouse drags row 1, column 2 to 3 pixels right of row 1, column 1, and row 2, column 2 to
      // 10 pixels right of row 2, column 1.
      const drag = async (from, to) => {
        const a = place.onPage(from), b = place.onPage(to);
        await page.mouse.move(a.x, a.y);
        await page.mouse.down();
        await page.mouse.move(b.x, b.y, { steps: 3 });
        await page.mouse.up();
      };
      await drag([200, 100], [103, 100]);
      await drag([200, 200], [110, 200]);
      await settle(editor.frame);
      const net = await netOf(editor);
      assert.deepEqual([net[1], net[5]], [[103, 100], [110, 200]]);
      const cases = [
        { what: "on row 1, column 1's own centre", at: [100, 100], picks: 0 },
        { what: "on row 1, column 2's own centre", at: [103, 100], picks: 1 },
        { what: 'midway between row 2, columns 1 and 2', at: [105, 200], picks: 5 },
        { what: 'a pixel nearer row 2, column 1', at: [104, 200], picks: 4 },
        { what: 'beyond reach of every dot', at: [150, 150], picks: -1 },
        { what: '24 pixels below row 1, column 1', at: [100, 76], picks: 0 },
        { what: '25 pixels below row 1, column 1', at: [100, 75], picks: -1 },
      ];
      for (let k = 0; k < 16; k++) {
        const angle = 2 * Math.PI * k / 16;
        const at = [Math.round(100 + 18 * Math.cos(angle)), Math.round(200 + 18 * Math.sin(angle))];
        cases.push({ what: `18 pixels from row 2, column 1 at ${k * 22.5}°`, at, picks: nearestWithin(net, at, reach) });
      }
      for (const { what, at, picks } of cases)
        assert.equal(await pickOfTouch(page, editor, place.onPage(at)), picks, `a touch ${what} at (${at})`);
      assert.deepEqual(await netOf(editor), net, 'the touches moved the net');
    }));

  test('a finger resting away from every dot does not stop another from dragging a dot, which keeps ' +
       'its offset from that finger; its value follows', { skip: noTouch }, () =>
    withEditor(browser, touchViewport(name, devices[0]), async (page, editor) => {
      const place = await placement(page, editor);
      const net = await netOf(editor);
      const rest = place.onPage([150, 150]);
      const dot = place.onPage(net[5]);
      const thumb = await page.touchscreen.touchStart(rest.x, rest.y);
      const finger = await page.touchscreen.touchStart(dot.x + 6, dot.y + 4);
      for (let k = 1; k <= 4; k++) await finger.move(dot.x + 6 + 10 * k, dot.y + 4 - 8 * k);
      await finger.end();
      await thumb.end();
      await settle(editor.frame);
      const after = await netOf(editor);
      const expected = [net[5][0] + 40 / place.scale, net[5][1] + 32 / place.scale];
      assert.ok(Math.abs(after[5][0] - expected[0]) <= 1 && Math.abs(after[5][1] - expected[1]) <= 1,
                `row 2, column 2 is at (${after[5]}), expected (${expected.map(Math.round)}) within a pixel`);
      assert.deepEqual(after.filter((_, index) => index !== 5), net.filter((_, index) => index !== 5),
                       'other dots moved');
      const value = await editor.frame.$eval('.point:nth-child(6)', (control) => control.getAttribute('aria-valuetext'));
      assert.equal(value, `x ${after[5][0]}, y ${after[5][1]}`);
      assert.equal(await heldLabel(editor), null, 'the resting finger or the drag held a dot');
    }));

  test('a tap on a dot holds it and shows its ring; a tap elsewhere moves it there; a tap on it, or Escape, ' +
       'lets go; a mouse click changes nothing', { skip: noTouch }, () =>
    withEditor(browser, touchViewport(name, devices[0]), async (page, editor) => {
      const place = await placement(page, editor);
      const net = await netOf(editor);
      const dot = place.onPage(net[9]);
      const before = await colourOnScreen(page, onRing(dot));
      await tap(page, editor, { x: Math.round(dot.x), y: Math.round(dot.y) });
      assert.equal(await heldLabel(editor), 'row 3, column 2', 'the tap held no dot');
      const ring = await colourOnScreen(page, onRing(dot));
      assert.ok(isRing(ring), `on the ring around the held dot: expected about ${ringColour}, observed ${ring} ` +
                `(${before} before the tap)`);
      assert.deepEqual(await netOf(editor), net, 'the tap moved the net');

      const there = place.onPage([250, 260]);
      await tap(page, editor, { x: Math.round(there.x), y: Math.round(there.y) });
      const moved = await netOf(editor);
      const target = place.inWindow({ x: Math.round(there.x), y: Math.round(there.y) });
      assert.ok(Math.abs(moved[9][0] - target[0]) <= 1 && Math.abs(moved[9][1] - target[1]) <= 1,
                `the held dot is at (${moved[9]}), not where the second tap was (${target.map(Math.round)})`);
      assert.equal(await heldLabel(editor), null, 'the dot is still held after it moved');
      const afterRing = await colourOnScreen(page, onRing(dot));
      assert.ok(!isRing(afterRing), `the ring still shows at its old place: ${afterRing}`);

      const movedDot = place.onPage(moved[9]);
      const elsewhere = place.onPage([150, 350]);
      const atDot = { x: Math.round(movedDot.x), y: Math.round(movedDot.y) };
      await tap(page, editor, atDot);
      await tap(page, editor, atDot);
      assert.equal(await heldLabel(editor), null, 'a second tap on the held dot did not let go');
      await tap(page, editor, atDot);
      assert.equal(await heldLabel(editor), 'row 3, column 2');
      await page.keyboard.press('Escape');
      assert.equal(await heldLabel(editor), null, 'Escape did not let go');
      await tap(page, editor, { x: Math.round(elsewhere.x), y: Math.round(elsewhere.y) });
      assert.deepEqual(await netOf(editor), moved, 'a tap after letting go moved a dot');
      // Escape lets go with the focus on the page's text too.
      await tap(page, editor, atDot);
      const text = await (await page.$('#about h1')).boundingBox();
      await tap(page, editor, { x: Math.round(text.x + 10), y: Math.round(text.y + text.height / 2) });
      assert.equal(await heldLabel(editor), 'row 3, column 2', 'a tap outside the editor let go');
      await page.keyboard.press('Escape');
      assert.equal(await heldLabel(editor), null, 'Escape on the page did not let go');

      await page.mouse.click(atDot.x, atDot.y);
      await settle(editor.frame);
      assert.equal(await heldLabel(editor), null, 'a mouse click held a dot');
      await page.mouse.click(Math.round(elsewhere.x), Math.round(elsewhere.y));
      await settle(editor.frame);
      assert.deepEqual(await netOf(editor), moved, 'mouse clicks moved a dot');
    }));

  test("the mouse keeps the editor's pick radius of sqrt(30) window pixels: a press 8 pixels from " +
       'any dot picks nothing, 4 pixels picks it, and moves nothing until the mouse moves', () =>
    withEditor(browser, { ...desktop }, async (page, editor) => {
      const place = await placement(page, editor);
      assert.equal(place.scale, 1);
      const net = await netOf(editor);
      const wrong = [];
      for (let index = 0; index < 16; index++) {
        for (const [dx, dy] of [[1, 0], [0, 1], [-1, 0], [0, -1]]) {
          for (const [distance, picks] of [[8, -1], [4, index]]) {
            const at = place.onPage([net[index][0] + dx * distance, net[index][1] + dy * distance]);
            await page.mouse.move(at.x, at.y);
            await page.mouse.down();
            const picked = await selectedOf(editor);
            await page.mouse.up();
            if (picked !== picks) wrong.push(`${distance} pixels from ${pointName(index)} (${dx}, ${dy}): picked ${picked}`);
          }
        }
      }
      assert.deepEqual(wrong, []);
      assert.deepEqual(await netOf(editor), net, 'presses without moves moved the net');
    }));
});

describe('Chromium only', () => {
  // Chromium alone can be sent a touch with a radius and a cancelled touch
  // (CDP's Input.dispatchTouchEvent), and a pen (Input.dispatchMouseEvent):
  // WebDriver's actions, which drive Firefox, have no cancel, and
  // puppeteer's touches over WebDriver BiDi carry a fixed contact size.
  let browser;
  before(async () => { browser = await launchChromium(); });
  after(async () => { await browser?.close(); });

  test("a cancelled touch puts its dot back where it was when the touch began; a touch's own larger " +
       'radius reaches farther', () =>
    withEditor(browser, touchViewport('Chromium', devices[0]), async (page, editor) => {
      const place = await placement(page, editor);
      const net = await netOf(editor);
      const session = await page.createCDPSession();
      const touch = (type, points) => session.send('Input.dispatchTouchEvent', { type, touchPoints: points });
      const dot = place.onPage(net[6]);
      await touch('touchStart', [{ x: dot.x, y: dot.y, id: 1 }]);
      for (let k = 1; k <= 4; k++) await touch('touchMove', [{ x: dot.x + 12 * k, y: dot.y + 9 * k, id: 1 }]);
      await settle(editor.frame);
      assert.notDeepEqual((await netOf(editor))[6], net[6], 'the drag did not move the dot');
      await touch('touchCancel', []);
      await settle(editor.frame);
      assert.deepEqual(await netOf(editor), net, 'the cancelled touch left its dot moved');
      assert.equal(await selectedOf(editor), -1, 'the cancelled touch left its dot selected');

      // 35 CSS pixels up and right of the upper-right dot, beyond the reach of 24 from every dot, but
      // within a contact 40 across.
      const corner = place.onPage(net[15]);
      for (const [radius, picks] of [[1, -1], [40, 15]]) {
        await touch('touchStart', [{ x: corner.x + 25, y: corner.y - 25, radiusX: radius, radiusY: radius, id: 2 }]);
        assert.equal(await selectedOf(editor), picks, `a touch of radius ${radius} 35 pixels from the dot`);
        await touch('touchCancel', []);
      }
      assert.deepEqual(await netOf(editor), net);
    }));

  test('a pen taps a dot, then where it should go, and drags as a finger does', () =>
    withEditor(browser, touchViewport('Chromium', devices[0]), async (page, editor) => {
      const place = await placement(page, editor);
      const net = await netOf(editor);
      const session = await page.createCDPSession();
      const pen = (type, { x, y }, buttons = type === 'mouseReleased' ? 0 : 1) =>
        session.send('Input.dispatchMouseEvent', { type, x, y, button: 'left', buttons, clickCount: 1, pointerType: 'pen' });
      const penTap = async (at) => {
        await pen('mouseMoved', at, 0);
        await pen('mousePressed', at);
        await pen('mouseReleased', at);
        await settle(editor.frame);
      };
      const dot = place.onPage(net[10]);
      await penTap({ x: dot.x + 10, y: dot.y - 5 });
      assert.equal(await heldLabel(editor), 'row 3, column 3', 'the pen\'s tap held no dot');
      const there = place.onPage([350, 330]);
      await penTap(there);
      const moved = await netOf(editor);
      assert.ok(Math.abs(moved[10][0] - 350) <= 1 && Math.abs(moved[10][1] - 330) <= 1,
                `the held dot is at (${moved[10]}), not where the pen's second tap was (350, 330)`);
      const from = place.onPage(moved[10]);
      await pen('mousePressed', { x: from.x + 8, y: from.y });
      for (let k = 1; k <= 3; k++) await pen('mouseMoved', { x: from.x + 8 + 10 * k, y: from.y });
      await pen('mouseReleased', { x: from.x + 38, y: from.y });
      await settle(editor.frame);
      const dragged = await netOf(editor);
      assert.ok(Math.abs(dragged[10][0] - (moved[10][0] + 30 / place.scale)) <= 1 && dragged[10][1] === moved[10][1],
                `the pen's drag left the dot at (${dragged[10]})`);
    }));
});
