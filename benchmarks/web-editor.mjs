// The web page's costs, in Debian's headless Chromium with software WebGL:
// the time from navigation to the editor's first frame in a fresh browser,
// the display handler's time, frames drawn per move during a drag of 240
// moves paced at 60 Hz, and the page's files, plain and gzipped.
//   node benchmarks/web-editor.mjs [RUNS]    (after scripts/build-web, and
//   npm ci in tests/web, which has puppeteer-core)
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';

import { launchChromium, openPage, shownEditor } from '../tests/web/support/browser.mjs';
import { webBuild } from '../tests/web/support/linux.mjs';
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
await server.close();

console.log(`first frame after navigation, fresh browser: ${median(firstFrames).toFixed(0)} ms (median of ${runs})`);
console.log(`display handler: ${median(displayTimes).toFixed(2)} ms (median of 200 calls)`);
console.log(`drag of ${moves} moves at 60 Hz: ${frames} frames, ${(frames / moves).toFixed(2)} a move, ` +
            `${(frames / dragSeconds).toFixed(0)} a second`);
console.log('| file | bytes | gzipped |');
console.log('|---|---|---|');
for (const file of readdirSync(webBuild).filter((name) => /\.(html|js|css|wasm|dat)$/.test(name)).sort()) {
  const bytes = readFileSync(join(webBuild, file));
  console.log(`| ${file} | ${statSync(join(webBuild, file)).size} | ${gzipSync(bytes, { level: 9 }).length} |`);
}
