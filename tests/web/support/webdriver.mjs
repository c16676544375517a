// A small client of classic WebDriver, the W3C protocol of JSON over HTTP
// that WebKitWebDriver speaks on the loopback, and the browser it drives
// dressed in the part of puppeteer-core's shape that the tests use: pages
// (a window each), the editor's frame in them, element handles, the mouse
// and the keyboard as WebDriver's input actions, screenshots of the
// viewport, the file chooser and puppeteer's ARIA selectors, by the
// accessibility tree's roles and names.
// WebDriver hands its client no console messages or page errors, so a
// recorder in each page (put in by the tests' server, or after the page
// has loaded where another server serves it) keeps console.error's
// messages, uncaught errors and rejections, and elements that fail to
// load, and every script the client runs brings back what it kept.
import pngjs from 'pngjs';

import { readPng } from './pictures.mjs';

const { PNG } = pngjs;

// The recorder: each window of the page keeps its messages in the top
// window's list.
export const recorderScript = `(() => {
  if (window.kalvoranRecorded) return;
  window.kalvoranRecorded = true;
  const record = (type, text) => (window.top.kalvoranConsole ??= []).push({ type, text });
  const error = console.error.bind(console);
  console.error = (...parts) => { record('error', parts.map(String).join(' ')); error(...parts); };
  addEventListener('error', (event) => {
    if (event.target instanceof Element)
      record('error', 'Failed to load ' + (event.target.src || event.target.href || event.target.localName));
    else
      record('pageerror', String(event.error?.message ?? event.message));
  }, true);
  addEventListener('unhandledrejection', (event) => record('pageerror', String(event.reason?.message ?? event.reason)));
})();`;

// WebDriver's codes of the keys the tests press, by puppeteer's names.
const keyCodes = {
  Tab: '\uE004', Enter: '\uE007', Shift: '\uE008', Control: '\uE009', Alt: '\uE00A', Escape: '\uE00C',
  Space: ' ', Backspace: '\uE003', Home: '\uE011', End: '\uE010', PageUp: '\uE00E', PageDown: '\uE00F',
  ArrowLeft: '\uE012', ArrowUp: '\uE013', ArrowRight: '\uE014', ArrowDown: '\uE015', Delete: '\uE017',
};
// Only the left button: WebKitWebDriver (2.50) lets go of the middle or
// the right button with a mouseup of the left one (its `button` 0) and no
// pointerup, and the button stays held in the page's `buttons` from then
// on, in every page of the session.
const buttonNumbers = { left: 0 };
const buttonNumber = (button = 'left') => {
  if (!(button in buttonNumbers)) throw new Error(`WebKitWebDriver cannot let go of the ${button} button`);
  return buttonNumbers[button];
};

// What runs a function of the test's in the page: its arguments' handles
// resolved to elements, its promise awaited, an element it gives back kept
// as a handle, and the recorder's messages taken along. A script for the
// editor's frame runs from the top document in the frame's own window
// (the frame's element a handle there, arguments[1]), not by entering
// the frame with WebDriver: WebKitWebDriver, switching to a frame and
// back, leaves the top document's focus on the frame's element, so that
// the next Tab starts over at the frame's first control.
const scriptAround = (source) => `
const body = (args) => {
  const handles = window.kalvoranHandles ??= [];
  args = args.map((value) =>
    value && typeof value === 'object' && 'kalvoranHandle' in value ? handles[value.kalvoranHandle] : value);
  const recorded = () => (window.top.kalvoranConsole ?? []).splice(0);
  return Promise.resolve().then(() => (${source})(...args)).then(
    (value) => ({ value: value instanceof Element ? { kalvoranHandle: handles.push(value) - 1 } : value ?? null,
                  console: recorded() }),
    (error) => ({ error: String(error?.stack ?? error), console: recorded() }));
};
const target = arguments[1] === null ? window : window.kalvoranHandles[arguments[1]].contentWindow;
return target.eval('(' + body.toString() + ')')(arguments[0]);`;

// A WebDriver session at `base` (http://127.0.0.1:PORT), its commands one
// at a time: a command that works in a window and a frame switches to
// them first, and nothing else may switch between.
export async function startSession(base, capabilities) {
  const request = async (method, path, body) => {
    const response = await fetch(base + path, {
      method, headers: { 'content-type': 'application/json; charset=utf-8' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const { value } = await response.json();
    if (!response.ok) throw new Error(`WebDriver ${method} ${path}: ${value.error}: ${value.message}`);
    return value;
  };
  const { sessionId } = await request('POST', '/session', { capabilities: { alwaysMatch: capabilities } });
  const prefix = `/session/${sessionId}`;
  let queue = Promise.resolve();
  const serially = (work) => {
    const result = queue.then(work);
    queue = result.catch(() => {});
    return result;
  };
  // The first window, which stays open so that the session does.
  const home = await request('GET', prefix + '/window');
  let where = { window: home, frame: null };
  // Into the window and frame of `context` ({window, frame}: frame a handle
  // in the window's top document, or null for that document).
  const enter = async (context) => {
    if (where.window === context.window && where.frame === context.frame) return;
    // The window's top document, by switching to the window (WebKitWebDriver
    // takes no frame of null).
    if (where.window !== context.window || where.frame !== null) {
      await request('POST', prefix + '/window', { handle: context.window });
      where = { window: context.window, frame: null };
    }
    if (context.frame !== null) {
      const element = await request('POST', prefix + '/execute/sync', {
        script: 'return window.kalvoranHandles[arguments[0]];', args: [context.frame],
      });
      await request('POST', prefix + '/frame', { id: element });
      where = { ...context };
    }
  };
  return {
    // A command of the session, not bound to a window.
    command: (method, path, body) => serially(() => request(method, prefix + path, body)),
    // A command in the window and frame of `context`.
    commandIn: (context, method, path, body) => serially(async () => {
      await enter(context);
      return request(method, prefix + path, body);
    }),
    // `source`, a function's text, run in `context` on `args`.
    run: (context, source, args) => serially(async () => {
      await enter({ window: context.window, frame: null });
      return request('POST', prefix + '/execute/sync', { script: scriptAround(source), args: [args, context.frame] });
    }),
    // The WebDriver reference of the element behind a handle, for the
    // commands that take one, and the command with it.
    withElement: (context, handle, method, path, body) => serially(async () => {
      await enter(context);
      const element = await request('POST', prefix + '/execute/sync', {
        script: 'return window.kalvoranHandles[arguments[0]];', args: [handle],
      });
      const id = Object.values(element)[0];
      return request(method, `${prefix}/element/${id}${path}`, body);
    }),
    // Closes the window of `context`, and goes back to the first one.
    close: (context) => serially(async () => {
      await enter(context);
      await request('DELETE', prefix + '/window');
      await request('POST', prefix + '/window', { handle: home });
      where = { window: home, frame: null };
    }),
    end: () => serially(() => request('DELETE', prefix)),
  };
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A page in the shape of puppeteer-core's, in `window` of `session`.
function pageOf(session, window, pageScript) {
  const listeners = { console: [], pageerror: [] };
  const hear = (messages) => {
    for (const { type, text } of messages) {
      if (type === 'pageerror') listeners.pageerror.forEach((listener) => listener(new Error(text)));
      else listeners.console.forEach((listener) => listener({ type: () => type, text: () => text }));
    }
  };

  const contextOf = (frame) => ({ window, frame });
  // `fn` a function, called on `args`, or as puppeteer takes it, a script's
  // text (axe-core's, say), run in the page's global scope.
  const evaluateIn = async (context, fn, args) => {
    const source = typeof fn === 'function' ? fn.toString() : `() => (0, eval)(${JSON.stringify(fn)})`;
    const serialised = args.map((arg) => (arg && arg.kalvoranHandle !== undefined ? { kalvoranHandle: arg.kalvoranHandle } : arg));
    const { value, error, console } = await session.run(context, source, serialised);
    hear(console);
    if (error) throw new Error(error);
    if (value && typeof value === 'object' && 'kalvoranHandle' in value) return handleOf(context, value.kalvoranHandle);
    return value;
  };

  // An element of the page or of one of its frames.
  const handleOf = (context, kalvoranHandle) => {
    const handle = {
      kalvoranHandle,
      evaluate: (fn, ...args) => evaluateIn(context, fn, [handle, ...args]),
      focus: () => handle.evaluate((element) => element.focus()),
      contentFrame: async () => frameOf({ window, frame: kalvoranHandle }),
      // Its box on the page, in CSS pixels from the viewport's corner.
      boundingBox: async () => {
        const box = await handle.evaluate((element) => {
          const { x, y, width, height } = element.getBoundingClientRect();
          return { x, y, width, height };
        });
        if (context.frame === null) return box;
        // An element in a frame: the frame's own box and border are added.
        const frame = await evaluateIn(contextOf(null), (element) => {
          const { x, y } = element.getBoundingClientRect();
          return { x: x + element.clientLeft, y: y + element.clientTop };
        }, [{ kalvoranHandle: context.frame }]);
        return { ...box, x: box.x + frame.x, y: box.y + frame.y };
      },
      click: async () => {
        const box = await handle.boundingBox();
        await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      },
      // Its role and name as the browser's accessibility tree has them.
      accessible: async () => ({
        role: await session.withElement(context, kalvoranHandle, 'GET', '/computedrole'),
        name: await session.withElement(context, kalvoranHandle, 'GET', '/computedlabel'),
      }),
      sendKeys: (text) => session.withElement(context, kalvoranHandle, 'POST', '/value', { text }),
    };
    return handle;
  };

  // The first element of the document of `context` whose role and name in
  // the accessibility tree are those of puppeteer's ARIA selector
  // (::-p-aria([name="NAME"][role="ROLE"]), either left out), or null.
  // WebDriver gives them an element at a time.
  const accessibleElement = async (context, selector) => {
    const wanted = Object.fromEntries([...selector.matchAll(/\[(name|role)="((?:[^"\\]|\\.)*)"\]/g)]
                                        .map(([, what, value]) => [what, value.replace(/\\(.)/g, '$1')]));
    const count = await evaluateIn(context, () => document.querySelectorAll('body *').length, []);
    for (let index = 0; index < count; index++) {
      const element = await evaluateIn(context, (index) => document.querySelectorAll('body *')[index], [index]);
      // An element the tree leaves out (hidden, say) has no role to ask for.
      const { role, name } = await element.accessible().catch(() => ({}));
      if ((wanted.role === undefined || role === wanted.role) && (wanted.name === undefined || name === wanted.name))
        return element;
    }
    return null;
  };

  const frameOf = (context) => {
    const frame = {
      evaluate: (fn, ...args) => evaluateIn(context, fn, args),
      $: (selector) => (selector.startsWith('::-p-aria(') ? accessibleElement(context, selector)
                        : evaluateIn(context, (selector) => document.querySelector(selector), [selector])),
      $eval: (selector, fn, ...args) => evaluateIn(context, (selector, source, ...args) => {
        const element = document.querySelector(selector);
        if (!element) throw new Error('no element matches ' + selector);
        return (0, eval)(`(${source})`)(element, ...args);
      }, [selector, fn.toString(), ...args]),
      $$eval: (selector, fn, ...args) => evaluateIn(context, (selector, source, ...args) =>
        (0, eval)(`(${source})`)([...document.querySelectorAll(selector)], ...args), [selector, fn.toString(), ...args]),
      async waitForFunction(fn, options = {}, ...args) {
        const end = Date.now() + (options.timeout ?? 30000);
        for (;;) {
          const value = await evaluateIn(context, fn, args);
          if (value) return value;
          if (Date.now() > end) throw new Error(`waiting for ${String(fn).slice(0, 200)} timed out`);
          await sleep(options.polling ?? 50);
        }
      },
      waitForSelector: (selector, options) =>
        frame.waitForFunction((selector) => document.querySelector(selector), options, selector),
    };
    return frame;
  };

  // The mouse: its position and buttons are WebDriver's, kept between actions.
  const pointer = { x: 0, y: 0 };
  const mouseActions = (actions) => session.commandIn(contextOf(null), 'POST', '/actions', {
    actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }],
  });
  const moveTo = (x, y) => ({ type: 'pointerMove', origin: 'viewport', x: Math.round(x), y: Math.round(y), duration: 0 });
  const keyActions = (actions) => session.commandIn(contextOf(null), 'POST', '/actions', {
    actions: [{ type: 'key', id: 'keyboard', actions }],
  });
  const keyCode = (key) => {
    const code = keyCodes[key] ?? (key.length === 1 ? key : undefined);
    if (code === undefined) throw new Error('no WebDriver code for the key ' + key);
    return code;
  };

  const main = frameOf(contextOf(null));
  const page = {
    ...main,
    mainFrame: () => main,
    on(what, listener) {
      listeners[what]?.push(listener);
    },
    async goto(url) {
      await session.commandIn(contextOf(null), 'POST', '/url', { url });
      // A page from elsewhere than the tests' server has no recorder yet.
      if (pageScript) await main.evaluate(pageScript);
    },
    // The viewport's size in CSS pixels, by the window's: WebDriver sets
    // the whole window, the toolbars too.
    async setViewport({ width, height, deviceScaleFactor = 1, isMobile = false, hasTouch = false }) {
      if (deviceScaleFactor !== 1 || isMobile || hasTouch)
        throw new Error('WebDriver cannot set the screen\'s density, nor make the browser a mobile one or one with touch');
      for (let attempt = 0; attempt < 3; attempt++) {
        const [innerWidth, innerHeight] = await main.evaluate(() => [window.innerWidth, window.innerHeight]);
        if (innerWidth === width && innerHeight === height) return;
        const rect = await session.commandIn(contextOf(null), 'GET', '/window/rect');
        await session.commandIn(contextOf(null), 'POST', '/window/rect', {
          x: 0, y: 0, width: rect.width + width - innerWidth, height: rect.height + height - innerHeight,
        });
      }
      throw new Error(`the viewport does not take the size ${width} x ${height}`);
    },
    mouse: {
      async move(x, y, { steps = 1 } = {}) {
        const from = { ...pointer };
        const moves = [];
        for (let step = 1; step <= steps; step++)
          moves.push(moveTo(from.x + (x - from.x) * step / steps, from.y + (y - from.y) * step / steps));
        await mouseActions(moves);
        Object.assign(pointer, { x, y });
      },
      down: ({ button } = {}) => mouseActions([{ type: 'pointerDown', button: buttonNumber(button) }]),
      up: ({ button } = {}) => mouseActions([{ type: 'pointerUp', button: buttonNumber(button) }]),
      async click(x, y) {
        await mouseActions([moveTo(x, y), { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }]);
        Object.assign(pointer, { x, y });
      },
    },
    keyboard: {
      down: (key) => keyActions([{ type: 'keyDown', value: keyCode(key) }]),
      up: (key) => keyActions([{ type: 'keyUp', value: keyCode(key) }]),
      press: (key) => keyActions([{ type: 'keyDown', value: keyCode(key) }, { type: 'keyUp', value: keyCode(key) }]),
    },
    // WebKitWebDriver takes a pointer of type "touch" as a mouse: its
    // events come as mouse events, and no touch event comes at all.
    touchscreen: new Proxy({}, { get: () => () => { throw new Error('WebKitWebDriver has no touch input'); } }),
    // The viewport, or `clip` of it, as a PNG, once what the page last
    // changed is on screen, as puppeteer's is: WebKitWebDriver takes the
    // view as it was last painted, without the ring of a button that Tab
    // has just focused, say.
    async screenshot({ clip } = {}) {
      await main.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      const shot = Buffer.from(await session.commandIn(contextOf(null), 'GET', '/screenshot'), 'base64');
      if (!clip) return shot;
      const whole = readPng(shot);
      const part = new PNG({ width: Math.round(clip.width), height: Math.round(clip.height) });
      const left = Math.round(clip.x), top = Math.round(clip.y);
      for (let y = 0; y < part.height; y++)
        whole.data.copy(part.data, y * part.width * 4, ((top + y) * whole.width + left) * 4,
                        ((top + y) * whole.width + left + part.width) * 4);
      return PNG.sync.write(part);
    },
    click: async (selector) => (await main.waitForSelector(selector)).click(),
    // The file chooser that the page opens by clicking its file input:
    // under automation WebKit shuts it at once, and the files are handed
    // to that input as WebDriver hands them, by its keys.
    async waitForFileChooser(options = {}) {
      // One script, queued before whatever opens the chooser.
      await main.evaluate(() => {
        window.kalvoranChooser = null;
        if (window.kalvoranChooserWatched) return;
        window.kalvoranChooserWatched = true;
        document.addEventListener('click', (event) => {
          if (event.target instanceof HTMLInputElement && event.target.type === 'file') window.kalvoranChooser = event.target;
        }, true);
      });
      const input = await main.waitForFunction(() => window.kalvoranChooser, options);
      return {
        accept: (files) => input.sendKeys(files.join('\n')),
        cancel: async () => {},
      };
    },
    close: () => session.close(contextOf(null)),
  };
  return page;
}

// A browser in puppeteer-core's shape on a WebDriver session: each page a
// window of its own beside the first one, which stays open so that the
// session does.
export async function browserOf(session, { name, viewport, pageScript }) {
  return {
    kalvoranName: name,
    kalvoranPageScript: pageScript,
    async newPage() {
      const { handle } = await session.command('POST', '/window/new', { type: 'window' });
      const page = pageOf(session, handle, pageScript);
      await page.setViewport(viewport);
      return page;
    },
    close: () => session.end(),
  };
}
