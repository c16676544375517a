// The control points and the resize corner by keyboard, and what a screen
// reader finds, in every browser the page is tested in: Tab walks the 16
// points in the net's order, then the corner, then the picture chooser,
// and moves on after the last (no trap); the focused point shows a ring
// that the page draws over the editor; the arrow keys move a point a
// window pixel (Shift: ten) and the corner ten, and the frames are the
// Linux editor's after the same moves by mouse; a point dragged out of
// the window is focused and brought back by its keys; the accessibility
// tree has the 16 named points with their positions, kept current; and
// axe-core finds nothing serious or critical.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { browsers, canvasPicture, settle } from './support/browser.mjs';
import { assertFramesMatch, scratch, withEditor } from './support/cases.mjs';
import { focusedLabel, netOf, placement, pointName, tabTo } from './support/input.mjs';
import { linuxFrames, webBuild } from './support/linux.mjs';
import { colourAt, readPng } from './support/pictures.mjs';

after(() => scratch.remove());

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const defaultTexture = join(webBuild, 'texture.dat');
const cornerLabel = "the editor's window size";
const pointNames = Array.from({ length: 16 }, (_, index) => pointName(index));

const ringColour = [26, 95, 180];
const isRing = (colour) => colour.every((channel, k) => Math.abs(channel - ringColour[k]) <= 40);


// Presses `keys` ("ArrowLeft", "Shift+ArrowUp", ...) on the focused control.
async function press(page, keys) {
  for (const key of keys) {
    const [modifier, name] = key.includes('+') ? key.split('+') : [null, key];
    if (modifier) await page.keyboard.down(modifier);
    await page.keyboard.press(name);
    if (modifier) await page.keyboard.up(modifier);
  }
}

const arrows = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, 1], ArrowDown: [0, -1] };

// The Linux editor's steps for the same moves by mouse: for each key, a
// press on the point, a move to where the key takes it, a release.
// `net` is moved along; `height` is the window's.
function mouseStepsFor(net, index, keys, height = 480) {
  const steps = [];
  for (const key of keys) {
    const size = key.startsWith('Shift+') ? 10 : 1;
    const [dx, dy] = arrows[key.replace('Shift+', '')];
    const [x, y] = net[index];
    net[index] = [x + dx * size, y + dy * size];
    steps.push(`move ${x} ${height - y}`, 'press 1', `move ${net[index][0]} ${height - net[index][1]}`, 'release 1');
  }
  return steps;
}

const startNet = () => Array.from({ length: 16 }, (_, index) => [100 + 100 * (index % 4), 100 + 100 * Math.floor(index / 4)]);

for (const { name, launch } of browsers) describe(name, () => {
  let browser;
  before(async () => { browser = await launch(); });
  after(async () => { await browser?.close(); });

  test('Tab walks the 16 points in the net\'s order, then the resize corner, then the picture chooser, and ' +
       'moves on; the focused point shows a ring drawn over the editor', () =>
    withEditor(browser, undefined, async (page, editor) => {
      const place = await placement(page, editor);
      const dot = place.onPage([300, 200]);
      const spot = { x: Math.floor(dot.x + 9.5), y: Math.floor(dot.y - 9.5) };
      const before = colourAt(readPng(await page.screenshot()), spot.x, spot.y);
      const passed = await tabTo(page, 'row 2, column 3');
      await settle(editor.frame);
      const focused = colourAt(readPng(await page.screenshot()), spot.x, spot.y);
      assert.ok(isRing(focused), `on the ring around the focused point at (${spot.x}, ${spot.y}): expected about ` +
                `${ringColour}, observed ${focused} (${before} before)`);
      passed.push(...await tabTo(page, 'Use your own picture…'));
      assert.deepEqual(passed, [...pointNames, cornerLabel, 'Use your own picture…']);
      await page.keyboard.press('Tab');
      assert.notEqual(await focusedLabel(page), 'Use your own picture…', 'Tab stays on the picture chooser');
    }));

  test('the arrow keys move the focused point a window pixel, with Shift ten, and resize the window by its ' +
       "corner ten a press; the frames are the Linux editor's after the same moves by mouse, and the values follow", () =>
    withEditor(browser, undefined, async (page, editor) => {
      const moves = [
        { index: 6, keys: ['ArrowRight', 'ArrowRight', 'ArrowRight', 'Shift+ArrowUp', 'Shift+ArrowUp', 'ArrowLeft', 'ArrowDown'] },
        // 50 pixels: Shift and an arrow, five times.
        { index: 12, keys: Array(5).fill('Shift+ArrowRight') },
        { index: 13, keys: ['Shift+ArrowDown', 'ArrowLeft', 'Shift+ArrowLeft'] },
      ];
      const net = startNet();
      const steps = ['frame first'];
      const webFrames = new Map([['first', await canvasPicture(page, editor)]]);
      for (const { index, keys } of moves) {
        await tabTo(page, pointName(index));
        await press(page, keys);
        steps.push(...mouseStepsFor(net, index, keys));
      }
      await tabTo(page, cornerLabel);
      await settle(editor.frame);
      steps.push('frame moved');
      webFrames.set('moved', await canvasPicture(page, editor));
      await press(page, ['ArrowRight', 'ArrowRight', 'ArrowRight', 'ArrowDown', 'ArrowDown', 'ArrowLeft', 'ArrowRight']);
      await editor.frame.waitForFunction(() => Module.canvas.clientWidth === 670 && Module.canvas.clientHeight === 500);
      await settle(editor.frame);
      steps.push('resize 670 500', 'frame resized');
      webFrames.set('resized', await canvasPicture(page, editor));

      assert.deepEqual(await netOf(editor), net, 'the keys moved the points elsewhere');
      const values = await editor.frame.$$eval('.point', (controls) => controls.map((control) => control.getAttribute('aria-valuetext')));
      assert.deepEqual(values, net.map(([x, y]) => `x ${x}, y ${y}`));
      assert.equal(await page.$eval('#resize-corner', (corner) => corner.getAttribute('aria-valuetext')), '670 by 500 pixels');
      assertFramesMatch(webFrames, linuxFrames(defaultTexture, steps), steps, readFileSync(defaultTexture));
    }));

  test('a point dragged out past the lower-left corner is still focused, scrolls nothing, shows its ring at ' +
       'the corner, and its keys bring it back', () =>
    withEditor(browser, undefined, async (page, editor) => {
      const place = await placement(page, editor);
      // Row 1, column 1 past the lower edge, row 2, column 1 past the left one. The Linux editor
      // loses a point outside its window (a press there does not reach it), so its frame is the one
      // with row 1, column 1 dragged straight to where the keys bring it back; row 2, column 1 comes
      // back exactly where it was.
      const drag = async ([fromX, fromY], [toX, toY]) => {
        const from = place.onPage([fromX, fromY]), to = place.onPage([toX, toY]);
        await page.mouse.move(from.x, from.y);
        await page.mouse.down();
        await page.mouse.move(to.x, to.y, { steps: 4 });
        await page.mouse.up();
        await settle(editor.frame);
      };
      await drag([100, 100], [30, -40]);
      await drag([100, 200], [-20, 200]);
      const out = await netOf(editor);
      assert.deepEqual([out[0], out[4]], [[30, -40], [-20, 200]]);
      const cases = [
        { index: 0, keys: [...Array(6).fill('Shift+ArrowUp'), 'ArrowUp', 'ArrowRight'], back: [31, 21],
          ring: [30, 0] },
        { index: 4, keys: Array(12).fill('Shift+ArrowRight'), back: [100, 200],
          ring: [0, 200] },
      ];
      for (const { index, keys, back, ring } of cases) {
        await page.mouse.click(5, 5);
        await tabTo(page, pointName(index));
        await settle(editor.frame);
        const scrolled = [...await page.evaluate(() => [scrollX, scrollY]), ...await editor.frame.evaluate(() => [scrollX, scrollY])];
        assert.deepEqual(scrolled, [0, 0, 0, 0], 'focusing the point scrolled the page or the frame');
        const edge = place.onPage(ring);
        const spot = { x: Math.floor(edge.x + 9.5), y: Math.floor(edge.y - 9.5) };
        const colour = colourAt(readPng(await page.screenshot()), spot.x, spot.y);
        assert.ok(isRing(colour), `on the ring at the window's edge, at (${spot.x}, ${spot.y}), for ${pointName(index)}: ` +
                  `expected about ${ringColour}, observed ${colour}`);
        await press(page, keys);
        await settle(editor.frame);
        assert.deepEqual((await netOf(editor))[index], back);
      }
      await page.mouse.click(5, 5);
      await settle(editor.frame);
      const steps = ['move 100 380', 'press 1', 'move 31 459', 'release 1', 'frame back'];
      assertFramesMatch(new Map([['back', await canvasPicture(page, editor)]]), linuxFrames(defaultTexture, steps),
                        steps, readFileSync(defaultTexture));
    }));

  test('the accessibility tree has the 16 control points, named by row and column, and the resize corner; ' +
       "a point's value is its position, kept current", () =>
    withEditor(browser, undefined, async (page, editor) => {
      const found = [];
      for (const label of [...pointNames, cornerLabel]) {
        const frame = label === cornerLabel ? page.mainFrame() : editor.frame;
        const control = await frame.$(`::-p-aria([name="${label}"][role="slider"])`);
        if (control) found.push(label);
      }
      assert.deepEqual(found, [...pointNames, cornerLabel], 'the accessibility tree lacks controls');
      if (name === 'Chromium') {
        // CDP's tree gives a slider's name, role and number, not its value's text (aria-valuetext),
        // which is read from the element the tree points at.
        const nodes = [];
        const walk = (node) => { if (node) { nodes.push(node); (node.children ?? []).forEach(walk); } };
        walk(await page.accessibility.snapshot({ includeIframes: true }));
        const points = nodes.filter(({ role, name: label }) => role === 'slider' && pointNames.includes(label));
        assert.deepEqual(points.map(({ name: label }) => label), pointNames);
        assert.deepEqual(points.map(({ value }) => value), startNet().map(([x]) => x));
        const texts = [];
        for (const point of points) texts.push(await (await point.elementHandle()).evaluate((element) => element.getAttribute('aria-valuetext')));
        assert.deepEqual(texts, startNet().map(([x, y]) => `x ${x}, y ${y}`));
      }
      await tabTo(page, 'row 1, column 1');
      await press(page, ['ArrowUp']);
      await settle(editor.frame);
      const control = await editor.frame.$('::-p-aria([name="row 1, column 1"][role="slider"])');
      assert.equal(await control.evaluate((element) => element.getAttribute('aria-valuetext')), 'x 100, y 101');
    }));

  test('axe-core finds no serious or critical violation, in the page or in the editor\'s frame', () =>
    withEditor(browser, undefined, async (page, editor) => {
      const problems = [];
      for (const frame of [page.mainFrame(), editor.frame]) {
        await frame.evaluate(axeSource);
        const violations = await frame.evaluate(async () =>
          (await axe.run(document, { iframes: false })).violations
            .filter(({ impact }) => impact === 'serious' || impact === 'critical')
            .map(({ id, impact, help, nodes }) => `${impact} ${id}: ${help} (${nodes.map(({ target }) => target.join(' ')).join(', ')})`));
        problems.push(...violations.map((violation) => `${frame === editor.frame ? 'the editor' : 'the page'}: ${violation}`));
      }
      assert.deepEqual(problems, []);
    }));
});
