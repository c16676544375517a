// The browsers the page is tested in, driven by puppeteer-core: Debian's
// Chromium, headless with software WebGL (SwiftShader), and Debian's Firefox
// ESR through WebDriver BiDi, with a window on an Xvfb of the tests' own
// (headless Firefox has no WebGL without a GPU) and WebGL forced on for
// Mesa's software renderer; Debian's WebKitGTK, its MiniBrowser driven by
// WebKitWebDriver through classic WebDriver (webdriver.mjs), with a
// window on an Xvfb too; and the editor page in them as a user meets
// it: the editor found in its frame, pointer input as real mouse and touch
// events at page positions, and what the canvas shows read back from the
// screen, at the screen's density.
import { spawn } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import { createServer } from 'node:net';
import puppeteer from 'puppeteer-core';

import { readPng } from './pictures.mjs';
import { browserOf, recorderScript, startSession } from './webdriver.mjs';

export const desktop = { width: 1200, height: 800, deviceScaleFactor: 1 };

// Chromium; `args` are further command-line switches.
export async function launchChromium(args = []) {
  args = ['--enable-unsafe-swiftshader', '--use-angle=swiftshader', '--hide-scrollbars',
          '--disable-background-networking', '--disable-component-update', '--no-first-run', ...args];
  // Chromium's sandbox needs user namespaces that root in a container lacks.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: process.env.KALVORAN_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args,
    defaultViewport: desktop,
  });
  browser.kalvoranName = 'Chromium';
  return browser;
}

// An Xvfb of our own; resolves to its display name and a way to stop it.
// It ends with this process. (Not by itself once its last client has gone:
// Firefox's first client is a probe of the display's OpenGL that comes and
// goes before the browser's own window opens.)
function startXvfb() {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1200x24', '-nolisten', 'tcp'],
                       { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const stop = () => server.kill();
  process.on('exit', stop);
  return new Promise((resolve, reject) => {
    let said = '';
    server.stdio[3].on('data', (chunk) => {
      said += chunk;
      if (said.includes('\n')) resolve({ display: ':' + said.trim(), stop });
    });
    server.on('error', (error) => reject(new Error('Xvfb did not start (is it installed?): ' + error.message)));
    server.on('exit', (status) => reject(new Error(`Xvfb ended (${status}) before it said its display`)));
  });
}

// Firefox ESR with a window on an Xvfb of its own. Touch events are on, as
// on a touch screen. A browser that does not start (on a loaded machine,
// now and then, with nothing said) is started once more, on a new Xvfb.
// `prefs` are further preferences.
export async function launchFirefox(prefs = {}) {
  try {
    return await launchFirefoxOnce(prefs);
  } catch (error) {
    console.log(`Firefox did not start (${String(error.message).split('\n')[0]}); starting it again`);
    return await launchFirefoxOnce(prefs);
  }
}

async function launchFirefoxOnce(prefs) {
  const xvfb = await startXvfb();
  let browser;
  try {
    browser = await puppeteer.launch({
      browser: 'firefox',
      protocol: 'webDriverBiDi',
      executablePath: process.env.KALVORAN_FIREFOX ?? '/usr/bin/firefox-esr',
      headless: false,
      env: { ...process.env, DISPLAY: xvfb.display, LIBGL_ALWAYS_SOFTWARE: '1', MOZ_CRASHREPORTER_DISABLE: '1' },
      extraPrefsFirefox: {
        'webgl.force-enabled': true, 'webgl.disabled': false, 'webgl.enable-webgl2': true,
        'dom.w3c_touch_events.enabled': 1, ...prefs,
      },
      defaultViewport: desktop,
      });
  } catch (error) {
    xvfb.stop();
    throw error;
  }
  browser.kalvoranName = 'Firefox';
  const close = browser.close.bind(browser);
  browser.close = async () => {
    try {
      await close();
    } finally {
      xvfb.stop();
    }
  };
  return browser;
}

// WebKitGTK's MiniBrowser, where Debian puts it for this machine's architecture.
function miniBrowser() {
  for (const folder of readdirSync('/usr/lib')) {
    const file = `/usr/lib/${folder}/webkit2gtk-4.1/MiniBrowser`;
    if (existsSync(file)) return file;
  }
  throw new Error('WebKitGTK\'s MiniBrowser is not installed (libwebkit2gtk-4.1-0)');
}

// A port on the loopback that no one listens on.
function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// WebKitGTK's MiniBrowser with a window on an Xvfb of its own, driven by
// WebKitWebDriver; started once more if it does not start. `args` are
// further command-line options of MiniBrowser's.
export async function launchWebKit(args = []) {
  try {
    return await launchWebKitOnce(args);
  } catch (error) {
    console.log(`WebKit did not start (${String(error.message).split('\n')[0]}); starting it again`);
    return await launchWebKitOnce(args);
  }
}

async function launchWebKitOnce(args) {
  const xvfb = await startXvfb();
  const port = await freePort();
  const driver = spawn(process.env.KALVORAN_WEBKIT_DRIVER ?? 'WebKitWebDriver', [`--port=${port}`],
                       { env: { ...process.env, DISPLAY: xvfb.display, LIBGL_ALWAYS_SOFTWARE: '1' },
                         stdio: ['ignore', 'ignore', 'pipe'] });
  let said = '';
  driver.stderr.on('data', (chunk) => { said += chunk; });
  const stop = () => {
    driver.kill();
    xvfb.stop();
  };
  process.on('exit', stop);
  try {
    const ended = new Promise((resolve, reject) => {
      driver.on('error', (error) => reject(new Error('WebKitWebDriver did not start (is webkit2gtk-driver installed?): ' +
                                                     error.message)));
      driver.on('exit', (status) => reject(new Error(`WebKitWebDriver ended (${status}): ${said}`)));
    });
    ended.catch(() => {}); // its ending once the browser is closed is no failure
    const base = `http://127.0.0.1:${port}`;
    const ready = (async () => {
      for (let attempt = 0; attempt < 200; attempt++) {
        try {
          if ((await (await fetch(base + '/status')).json()).value.ready) return;
        } catch {
          // not listening yet
        }
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      throw new Error('WebKitWebDriver did not become ready');
    })();
    await Promise.race([ready, ended]);
    const session = await Promise.race([ended, startSession(base, {
      'webkitgtk:browserOptions': { binary: process.env.KALVORAN_MINIBROWSER ?? miniBrowser(), args: ['--automation', ...args] },
    })]);
    const browser = await browserOf(session, { name: 'WebKit', viewport: desktop, pageScript: recorderScript });
    const close = browser.close;
    browser.close = async () => {
      try {
        await close();
      } finally {
        stop();
      }
    };
    return browser;
  } catch (error) {
    stop();
    throw error;
  }
}

// The browsers each test file runs in, by name, and each launched with
// WebGL turned off; KALVORAN_BROWSERS (names with commas between) keeps
// some of them, for a quicker look at one.
export const browsers = [
  { name: 'Chromium', launch: () => launchChromium(),
    launchWithoutWebGL: () => launchChromium(['--disable-webgl', '--disable-3d-apis']) },
  { name: 'Firefox', launch: () => launchFirefox(),
    launchWithoutWebGL: () => launchFirefox({ 'webgl.disabled': true, 'webgl.force-enabled': false }) },
  { name: 'WebKit', launch: () => launchWebKit(), launchWithoutWebGL: () => launchWebKit(['--enable-webgl=false']) },
].filter(({ name }) => !process.env.KALVORAN_BROWSERS || process.env.KALVORAN_BROWSERS.split(',').includes(name));

// A fresh page on `url`, with what the console and the page report kept.
export async function openPage(browser, url, viewport) {
  const page = await browser.newPage();
  if (viewport) await page.setViewport(viewport);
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

// The editor's window size in window pixels, and the screen's density.
export const windowOf = (editor) =>
  editor.frame.evaluate(() => [Module.canvas.clientWidth, Module.canvas.clientHeight, window.devicePixelRatio]);

// What the editor's canvas shows on screen, in device pixels.
export async function canvasPicture(page, editor) {
  const box = await editor.handle.boundingBox();
  const [width, height] = await windowOf(editor);
  return readPng(await page.screenshot({ clip: { x: box.x, y: box.y, width, height } }));
}

const buttons = { 1: 'left', 2: 'middle', 3: 'right' };

// Drags the window's resize corner by mouse until the window is width x height.
async function resizeWindow(page, editor, width, height) {
  const [oldWidth, oldHeight] = await windowOf(editor);
  const corner = await (await page.$('#resize-corner')).boundingBox();
  const scale = await page.evaluate(() => Number(getComputedStyle(document.getElementById('editor-window'))
                                                 .getPropertyValue('--scale')));
  const x = corner.x + corner.width / 2, y = corner.y + corner.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + (width - oldWidth) * scale, y + (height - oldHeight) * scale, { steps: 4 });
  await page.mouse.up();
  await editor.frame.waitForFunction((width, height) => Module.canvas.clientWidth === width &&
                                     Module.canvas.clientHeight === height, {}, width, height);
}

// Plays steps written as for the Linux editor_frames helper; returns the
// pictures of the frame steps by name. Positions are the editor's window
// pixels, from its upper-left corner; a press and a release of button
// "touch" is a finger put down and lifted, moving it between.
export async function play(page, editor, steps) {
  const frames = new Map();
  const box = await editor.handle.boundingBox();
  const [windowWidth] = await windowOf(editor);
  // The window's scale on screen: the frame's box is the scaled one.
  const scale = box.width / windowWidth;
  let touching = false;
  for (const step of steps) {
    const [what, a, b] = step.split(/\s+/);
    if (what === 'move') {
      const x = box.x + Number(a) * scale, y = box.y + Number(b) * scale;
      if (touching) await page.touchscreen.touchMove(x, y);
      else await page.mouse.move(x, y);
      page.kalvoranPointer = { x, y };
    } else if (what === 'press' && a === 'touch') {
      touching = true;
      await page.touchscreen.touchStart(page.kalvoranPointer.x, page.kalvoranPointer.y);
    } else if (what === 'release' && a === 'touch') {
      touching = false;
      await page.touchscreen.touchEnd();
    } else if (what === 'press') {
      await page.mouse.down({ button: buttons[a] });
    } else if (what === 'release') {
      await page.mouse.up({ button: buttons[a] });
    } else if (what === 'resize') {
      await resizeWindow(page, editor, Number(a), Number(b));
    } else if (what === 'frame') {
      await settle(editor.frame);
      frames.set(a, await canvasPicture(page, editor));
    } else {
      throw new Error('not a step: ' + step);
    }
  }
  return frames;
}

// The steps as the Linux editor_frames helper takes them: a touch is the left button.
export const linuxSteps = (steps) => steps.map((step) => step.replace(/^(press|release) touch$/, '$1 1'));
