// The web page's costs, in Debian's headless Chromium with software WebGL:
// the time from navigation to the editor's first frame in a fresh browser,
// the display handler's time and the input layer's update of its controls
// before each frame, frames drawn per move during a drag of 240
// moves paced at 60 Hz, and the page's files, plain and gzipped; then on a
// phone upright (390 x 844 at a density of 3), in Chromium's device
// emulation and in Firefox ESR on an Xvfb: the first frame in a fresh page,
// a finger's drag of 120 moves at 60 Hz, and a 1600 x 1200 picture from
// its choosing to its first frame; and what a first visit loads.
//   node benchmarks/web-editor.mjs [RUNS]    (after scripts/build-web, and
//   npm ci in tests/web, which has puppeteer-core)
import { readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';

import { launchChromium, launchFirefox, openPage, shownEditor } from '../tests/web/support/browser.mjs';
import { scratchFolder, webBuild } from '../tests/web/support/linux.mjs';
import { pngOf } from '../tests/web/support/pictures.mjs';
import { serveFolder } from '../tests/web/support/server.mjs';

const runs = Number(process.argv[2] ?? 5);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const server = await serveFolder(webBuild);

// From the top page's navigation to the editor frame's first animation
// frame after main, on one clock.
async function firstFrame() {
  const browser = await launchChromium();
  try {
    const { page } = await openPage(browser, server.url);
    const { frame } = await shownEditor(page);
    const start = await page.evaluate(() => performance.timeOrigin);
    const drawn = await frame.evaluate(() => performance.timeOrigin + performance.now());
    return drawn - start;
  } finally {
    await browser.close();
  }
}

const firstFrames = [];
for (let run = 0; run < runs; run++) firstFrames.push(await firstFrame());

const browser = await launchChromium();
const { page } = await openPage(browser, server.url);
const editor = await shownEditor(page);
// The display handler called directly: the program's drawing and the
// emulation's work, the browser's compositing not included.
const displayTimes = await editor.frame.evaluate(() => {
  const display = getWasmTableEntry(GLUT.displayFunc);
  const times = [];
  for (let call = 0; call < 200; call++) {
    const start = performance.now();
    display();
    times.push(performance.now() - start);
  }
  return times;
});
// The input layer's update of its 16 controls, which runs once before
// each frame the editor asks for, called directly.
// (A call takes less than the clock's grain: rounds of 1000 are timed.)
const controlTimes = await editor.frame.evaluate(() => {
  const times = [];
  for (let round = 0; round < 5; round++) {
    const start = performance.now();
    for (let call = 0; call < 1000; call++) Module.onRedisplay();
    times.push((performance.now() - start) / 1000);
  }
  return times;
});
// A drag: frames counted as the colour buffer's clears, one a frame.
await editor.frame.evaluate(() => {
  const context = Module.ctx;
  const clear = context.clear.bind(context);
  window.clearsSeen = 0;
  context.clear = (mask) => { window.clearsSeen++; clear(mask); };
});
const box = await editor.handle.boundingBox();
await page.mouse.move(box.x + 300, box.y + 180);
await page.mouse.down();
const moves = 240;
const dragStart = performance.now();
for (let move = 1; move <= moves; move++) {
  await page.mouse.move(box.x + 300 + (move % 80), box.y + 180 - (move % 60));
  const due = dragStart + move * (1000 / 60);
  await new Promise((done) => setTimeout(done, Math.max(0, due - performance.now())));
}
await page.mouse.up();
const dragSeconds = (performance.now() - dragStart) / 1000;
const frames = await editor.frame.evaluate(() => window.clearsSeen);
await browser.close();

// Frames drawn in `editor`, counted as the colour buffer's clears.
async function countFrames(editor) {
  await editor.frame.evaluate(() => {
    const context = Module.ctx;
    const clear = context.clear.bind(context);
    window.clearsSeen = 0;
    context.clear = (mask) => { window.clearsSeen++; clear(mask); };
  });
  return () => editor.frame.evaluate(() => window.clearsSeen);
}

const scratch = scratchFolder();
const pictureFile = join(scratch.folder, 'photo.png');
writeFileSync(pictureFile, pngOf(1600, 1200, (x, y) => [x % 256, y % 256, (x * y) % 256, 255]));

async function onPhone(launch, name, emulated) {
  const phone = { width: 390, height: 844, deviceScaleFactor: 3, ...(emulated ? { isMobile: true, hasTouch: true } : {}) };
  const browser = await launch();
  try {
    const firsts = [];
    for (let run = 0; run < runs; run++) {
      const { page } = await openPage(browser, server.url, phone);
      const { frame } = await shownEditor(page);
      firsts.push(await frame.evaluate(() => performance.timeOrigin + performance.now()) -
                  await page.evaluate(() => performance.timeOrigin));
      await page.close();
    }
    const { page } = await openPage(browser, server.url, phone);
    const editor = await shownEditor(page);
    const scale = (await editor.handle.boundingBox()).width / 640;
    const box = await editor.handle.boundingBox();
    const framesSeen = await countFrames(editor);
    const moves = 120;
    await page.touchscreen.touchStart(box.x + 300.5 * scale, box.y + 180.5 * scale);
    const start = performance.now();
    for (let move = 1; move <= moves; move++) {
      await page.touchscreen.touchMove(box.x + (300.5 + (move % 80)) * scale, box.y + (180.5 - (move % 60)) * scale);
      const due = start + move * (1000 / 60);
      await new Promise((done) => setTimeout(done, Math.max(0, due - performance.now())));
    }
    await page.touchscreen.touchEnd();
    const seconds = (performance.now() - start) / 1000;
    const frames = await framesSeen();
    const [chooser] = await Promise.all([page.waitForFileChooser(), page.click('#choose')]);
    const chosen = performance.now();
    await chooser.accept([pictureFile]);
    await page.waitForFunction(() => document.querySelector('[role=status]').textContent === 'Showing photo.png.',
                               { timeout: 120000 });
    const picture = performance.now() - chosen;
    console.log(`${name}: first frame ${median(firsts).toFixed(0)} ms (median of ${runs} fresh pages); ` +
                `a drag of ${moves} moves at 60 Hz: ${frames} frames, ${(frames / moves).toFixed(2)} a move, ` +
                `${(frames / seconds).toFixed(0)} a second; a 1600 x 1200 PNG shown ${picture.toFixed(0)} ms after it is chosen`);
  } finally {
    await browser.close();
  }
}

// What a first visit loads: everything but the layout module and its
// damage checks, which come with the first picture.
const firstVisit = ['index.html', 'page.css', 'page.js', 'editor.html', 'kalvoran.js', 'kalvoran.wasm', 'texture.dat'];
let served = 0, compressed = 0;
for (const file of firstVisit) {
  const bytes = readFileSync(join(webBuild, file));
  served += bytes.length;
  compressed += gzipSync(bytes, { level: 9 }).length;
}

console.log(`first frame after navigation, fresh browser: ${median(firstFrames).toFixed(0)} ms (median of ${runs})`);
console.log(`display handler: ${median(displayTimes).toFixed(2)} ms (median of 200 calls)`);
console.log(`the input layer's update of its controls: ${(1000 * median(controlTimes)).toFixed(1)} µs ` +
            '(median of 5 rounds of 1000 calls)');
console.log(`drag of ${moves} moves at 60 Hz: ${frames} frames, ${(frames / moves).toFixed(2)} a move, ` +
            `${(frames / dragSeconds).toFixed(0)} a second`);
console.log('| file | bytes | gzipped |');
console.log('|---|---|---|');
for (const file of readdirSync(webBuild).filter((name) => /\.(html|js|css|wasm|dat)$/.test(name)).sort()) {
  const bytes = readFileSync(join(webBuild, file));
  console.log(`| ${file} | ${statSync(join(webBuild, file)).size} | ${gzipSync(bytes, { level: 9 }).length} |`);
}
console.log(`a first visit loads ${served} bytes, ${compressed} gzipped`);
console.log('on a phone upright, 390 x 844 at a density of 3:');
await onPhone(launchChromium, 'Chromium (device emulation, touch)', true);
await onPhone(launchFirefox, 'Firefox ESR (on Xvfb, touch)', false);
scratch.remove();
await server.close();
