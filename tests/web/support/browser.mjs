// Debian's Chromium, headless with software WebGL (SwiftShader), driven by
// puppeteer-core, and the editor page in it as a user meets it: the editor
// found in its frame, pointer input as real mouse events at page
// positions, and what the canvas shows read back from the screen.
import puppeteer from 'puppeteer-core';

import { readPng } from './pictures.mjs';

export async function launchChromium() {
  const args = ['--enable-unsafe-swiftshader', '--use-angle=swiftshader', '--hide-scrollbars'];
  // Chromium's sandbox needs user namespaces that root in a container lacks.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return puppeteer.launch({
    executablePath: process.env.KALVORAN_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args,
    defaultViewport: { width: 1200, height: 800, deviceScaleFactor: 1 },
  });
}

// A fresh page on `url`, with what the console and the page report kept.
export async function openPage(browser, url) {
  const page = await browser.newPage();
  const console = [];
  page.on('console', (message) => console.push({ type: message.type(), text: message.text() }));
  page.on('pageerror', (error) => console.push({ type: 'pageerror', text: String(error.message ?? error) }));
  await page.goto(url);
  return { page, console };
}

// Two animation frames: any frame the editor asked for has been drawn.
export async function settle(frame) {
  await frame.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
}

// The editor on screen: its frame's element, the frame, once main has run.
export async function shownEditor(page) {
  const handle = await page.waitForSelector('#editor-window iframe:not(.starting)');
  const frame = await handle.contentFrame();
  await frame.waitForFunction(() => typeof Module !== 'undefined' && Module.calledRun, { timeout: 30000 });
  await settle(frame);
  return { handle, frame };
}

// What the editor's canvas shows on screen.
export async function canvasPicture(page, editor) {
  const box = await editor.handle.boundingBox();
  const size = await editor.frame.evaluate(() => [Module.canvas.width, Module.canvas.height]);
  return readPng(await page.screenshot({ clip: { x: box.x, y: box.y, width: size[0], height: size[1] } }));
}

const buttons = { 1: 'left', 2: 'middle', 3: 'right' };

// Plays steps written as for the Linux editor_frames helper; returns the
// pictures of the frame steps by name.
export async function play(page, editor, steps) {
  const frames = new Map();
  const box = await editor.handle.boundingBox();
  for (const step of steps) {
    const [what, a, b] = step.split(/\s+/);
    if (what === 'move') {
      await page.mouse.move(box.x + Number(a), box.y + Number(b));
    } else if (what === 'press') {
      await page.mouse.down({ button: buttons[a] });
    } else if (what === 'release') {
      await page.mouse.up({ button: buttons[a] });
    } else if (what === 'resize') {
      await page.evaluate((width, height) => {
        const window = document.getElementById('editor-window');
        window.style.width = width + 'px';
        window.style.height = height + 'px';
      }, Number(a), Number(b));
      await editor.frame.waitForFunction((width, height) => Module.canvas.width === width &&
                                         Module.canvas.height === height, {}, Number(a), Number(b));
    } else if (what === 'frame') {
      await settle(editor.frame);
      frames.set(a, await canvasPicture(page, editor));
    } else {
      throw new Error('not a step: ' + step);
    }
  }
  return frames;
}
