// The page around the editor: the frame that holds the editor, the
// editor's window (its size, the resize corner, and the scale that fits it
// on a small screen), the picture chooser and the drop target, and the
// status line. A picture is checked for damage, decoded by the browser, its
// orientation applied and its alpha not premultiplied (a transparent pixel
// keeps its colour), laid out upright by the tool's layout code in
// kalvoran-layout.wasm, and handed as texture.dat to a new editor in a new
// frame. That frame stays hidden until its first frame is drawn; if the
// editor stops instead, its message shows and the editor on screen stays as
// it was. The layout module and the damage checks load when a picture is
// first chosen. Opened from a file rather than a web server, the page says
// how to serve it, since the browser refuses it the editor's files.
// The resize corner takes the arrow keys as well as the pointer, and an
// Escape on the page lets go of a dot that a tap holds in the editor.
'use strict';

const editorWindow = document.getElementById('editor-window');
const statusLine = document.getElementById('status');
const pictureInput = document.getElementById('picture');
const chooseButton = document.getElementById('choose');
const resizeCorner = document.getElementById('resize-corner');

// A page from file:// gets none of its files but its scripts: the browser
// refuses it the editor's .wasm and the texture.
const servedByFile = location.protocol === 'file:';
const serveAdvice = 'This page must be served by a web server, not opened as a file: run ' +
  'scripts/serve-web FOLDER in Kalvoran\'s source (FOLDER being this page\'s folder), or serve the folder ' +
  'with any static web server, and open the address it gives.';

let shownFrame = document.getElementById('editor');
// The frames of editors on their way: frame -> {texture, name, lines}.
const startingFrames = new Map();

function say(text) {
  statusLine.textContent = text;
}

function frameOf(frameWindow) {
  for (const frame of editorWindow.querySelectorAll('iframe'))
    if (frame.contentWindow === frameWindow) return frame;
  return null;
}

// What editor frames call.
window.kalvoranPage = {
  textureFor(frameWindow) {
    const starting = startingFrames.get(frameOf(frameWindow));
    return starting ? starting.texture : null;
  },
  printed(frameWindow, text) {
    const frame = frameOf(frameWindow);
    if (frame === shownFrame) {
      say(statusLine.textContent ? statusLine.textContent + '\n' + text : text);
    } else if (startingFrames.has(frame)) {
      startingFrames.get(frame).lines.push(text);
    }
  },
  started(frameWindow) {
    const frame = frameOf(frameWindow);
    const starting = startingFrames.get(frame);
    if (!starting) return;
    startingFrames.delete(frame);
    frame.classList.remove('starting');
    shownFrame.remove();
    shownFrame = frame;
    say(['Showing ' + starting.name + '.', ...starting.lines].join('\n'));
  },
  dropped(file) {
    usePicture(file);
  },
  ended(frameWindow, status) {
    const frame = frameOf(frameWindow);
    const starting = startingFrames.get(frame);
    if (!starting) return;
    startingFrames.delete(frame);
    frame.remove();
    const lines = starting.lines.length ? starting.lines : ['the editor stopped (' + status + ')'];
    say(starting.name + ' was not shown:\n' + lines.join('\n'));
  },
};

function startEditor(texture, name) {
  for (const frame of startingFrames.keys()) frame.remove();
  startingFrames.clear();
  const frame = document.createElement('iframe');
  frame.className = 'starting';
  frame.title = shownFrame.title;
  startingFrames.set(frame, { texture, name, lines: [] });
  frame.src = 'editor.html';
  editorWindow.append(frame);
}

// A WebGL context to read pictures with: WebGL 2 of an OffscreenCanvas, or
// of an ordinary canvas where OffscreenCanvas has none (WebKit's), or else
// WebGL 1.
function readingContext() {
  const gl = (typeof OffscreenCanvas !== 'undefined' && new OffscreenCanvas(1, 1).getContext('webgl2')) ||
             document.createElement('canvas').getContext('webgl2') ||
             document.createElement('canvas').getContext('webgl');
  if (!gl) throw new Error('this browser has no WebGL to read pictures with');
  return gl;
}

// The pixels of `source` (a bitmap or an image, width x height as it is
// meant to be seen), RGBA, top row first, not premultiplied, written at
// `into`. WebGL hands them over exactly: WebGL 2 in tiles that each fit its
// largest texture, WebGL 1, which takes a source only whole, in one piece
// as large as its largest texture at most. (Cut into tiles as bitmaps of
// their own, the picture's tiles were not always exact: Firefox's tile
// beyond the first 4096 columns came back with other pixels, WebKit's
// premultiplied.)
function readPixels(source, width, height, into) {
  const gl = readingContext();
  const webgl2 = typeof WebGL2RenderingContext !== 'undefined' && gl instanceof WebGL2RenderingContext;
  const largest = gl.getParameter(gl.MAX_TEXTURE_SIZE);
  if (!webgl2 && Math.max(width, height) > largest)
    throw new Error(`the picture is larger than this browser reads (${largest} pixels a side at most, without WebGL 2)`);
  const tile = webgl2 ? Math.min(largest, 4096) : largest;
  const texture = gl.createTexture();
  const framebuffer = gl.createFramebuffer();
  gl.bindTexture(gl.TEXTURE_2D, texture);
  gl.bindFramebuffer(gl.FRAMEBUFFER, framebuffer);
  // An image goes up as decoded; a bitmap as it was made, whatever these say.
  gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
  gl.pixelStorei(gl.UNPACK_COLORSPACE_CONVERSION_WEBGL, gl.NONE);
  if (webgl2) gl.pixelStorei(gl.PACK_ROW_LENGTH, width);
  try {
    for (let y = 0; y < height; y += tile) {
      for (let x = 0; x < width; x += tile) {
        const tileWidth = Math.min(tile, width - x);
        const tileHeight = Math.min(tile, height - y);
        if (webgl2) {
          gl.pixelStorei(gl.UNPACK_SKIP_PIXELS, x);
          gl.pixelStorei(gl.UNPACK_SKIP_ROWS, y);
          gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, tileWidth, tileHeight, 0, gl.RGBA, gl.UNSIGNED_BYTE, source);
        } else {
          gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, source);
        }
        gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, texture, 0);
        if (webgl2)
          gl.readPixels(0, 0, tileWidth, tileHeight, gl.RGBA, gl.UNSIGNED_BYTE, into, (y * width + x) * 4);
        else
          gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, into);
      }
    }
    if (gl.getError() !== gl.NO_ERROR) throw new Error('WebGL could not read the picture');
  } finally {
    gl.getExtension('WEBGL_lose_context')?.loseContext();
  }
}

const bitmapOptions = { imageOrientation: 'from-image', premultiplyAlpha: 'none', colorSpaceConversion: 'none' };

// Whether this browser's bitmaps keep a transparent pixel's colour: WebKit's
// premultiply whatever they are asked (200,100,50 at alpha 0 comes back
// black), so there the picture is read from an image element instead,
// which WebGL takes as decoded. Asked once, of a PNG of one such pixel.
let bitmapsKeepColours = null;
async function bitmapsKeepTransparentColours() {
  if (bitmapsKeepColours === null) {
    const png = Uint8Array.from(atob('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mM4kWLEAAAEtQFff9OSwAAAAABJRU5ErkJggg=='),
                                (character) => character.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([png], { type: 'image/png' }), bitmapOptions);
    const pixel = new Uint8Array(4);
    try {
      readPixels(bitmap, 1, 1, pixel);
    } finally {
      bitmap.close();
    }
    bitmapsKeepColours = pixel.join() === '200,100,50,0';
  }
  return bitmapsKeepColours;
}

// The picture in `file` as an image element, decoded.
async function decodedImage(file) {
  const image = new Image();
  const address = URL.createObjectURL(file);
  try {
    image.src = address;
    await image.decode();
    return image;
  } finally {
    URL.revokeObjectURL(address);
  }
}

// Scripts that load when a picture is first chosen.
const loadedScripts = new Map();
function loadScript(source) {
  if (!loadedScripts.has(source)) {
    loadedScripts.set(source, new Promise((resolve, reject) => {
      const script = document.createElement('script');
      script.src = source;
      script.onload = resolve;
      script.onerror = () => {
        loadedScripts.delete(source);
        reject(new Error(source + ' could not be loaded'));
      };
      document.head.append(script);
    }));
  }
  return loadedScripts.get(source);
}

let layoutModule = null;

async function usePicture(file) {
  if (servedByFile) {
    say(serveAdvice);
    return;
  }
  say('Reading ' + file.name + '…');
  try {
    await loadScript('damage.js');
    const damage = await pictureDamage(new Uint8Array(await file.arrayBuffer()));
    if (damage) {
      say(file.name + ': the picture is damaged (' + damage + ')');
      return;
    }
  } catch (error) {
    say(file.name + ': ' + error.message);
    return;
  }
  let bitmap;
  try {
    bitmap = await createImageBitmap(file, bitmapOptions);
  } catch (error) {
    say(file.name + ': the browser cannot read this as a picture (a format it does not know, a broken file, ' +
        'or more pixels than it decodes)');
    return;
  }
  try {
    await loadScript('kalvoran-layout.js');
    layoutModule ??= await createLayoutModule();
    const layout = layoutModule;
    const pixels = layout.ccall('startLayout', 'number', ['string', 'number', 'number'],
                                [file.name, bitmap.width, bitmap.height]);
    if (!pixels) {
      say(layout.UTF8ToString(layout._layoutProblem()));
      return;
    }
    const source = (await bitmapsKeepTransparentColours()) ? bitmap : await decodedImage(file);
    readPixels(source, bitmap.width, bitmap.height,
               layout.HEAPU8.subarray(pixels, pixels + bitmap.width * bitmap.height * 4));
    if (!layout.ccall('finishLayout', 'boolean', ['string'], ['/texture.dat'])) {
      say(file.name + ': ' + layout.UTF8ToString(layout._layoutProblem()));
      return;
    }
    const texture = layout.FS.readFile('/texture.dat');
    layout.FS.unlink('/texture.dat');
    say('Starting the editor on ' + file.name + '…');
    startEditor(texture, file.name);
  } catch (error) {
    say(file.name + ': ' + error.message);
  } finally {
    bitmap.close();
  }
}

chooseButton.addEventListener('click', () => pictureInput.click());
pictureInput.addEventListener('change', () => {
  if (pictureInput.files.length) usePicture(pictureInput.files[0]);
  pictureInput.value = '';
});

document.addEventListener('dragover', (event) => {
  event.preventDefault();
  document.body.classList.add('dropping');
});
document.addEventListener('dragleave', () => document.body.classList.remove('dropping'));
document.addEventListener('drop', (event) => {
  event.preventDefault();
  document.body.classList.remove('dropping');
  const file = event.dataTransfer.files[0];
  if (file) usePicture(file);
});

// The editor's window: its size in window pixels, and the scale at which it
// shows, at most 1, so that the whole window and its corner fit the
// viewport beside the page's margins, without scrolling.
const windowSize = { width: 640, height: 480 };
let scale = 1;

function fitEditorWindow(keepScale = false) {
  const style = getComputedStyle(document.querySelector('main'));
  const corner = parseFloat(getComputedStyle(editorWindow).getPropertyValue('--corner')) || 14;
  const room = (size, a, b) => size - parseFloat(a) - parseFloat(b) - corner;
  const width = room(document.documentElement.clientWidth, style.paddingLeft, style.paddingRight);
  const height = room(window.innerHeight, style.paddingTop, style.paddingBottom);
  if (!keepScale) scale = Math.max(0.05, Math.min(1, width / windowSize.width, height / windowSize.height));
  editorWindow.style.setProperty('--width', windowSize.width);
  editorWindow.style.setProperty('--height', windowSize.height);
  editorWindow.style.setProperty('--scale', scale);
  resizeCorner.setAttribute('aria-valuenow', windowSize.width);
  resizeCorner.setAttribute('aria-valuetext', windowSize.width + ' by ' + windowSize.height + ' pixels');
}

// The corner resizes the window by mouse, pen or finger; the scale stays as
// it is during the drag and fits the new size after it.
resizeCorner.addEventListener('pointerdown', (event) => {
  if (event.button !== 0) return;
  event.preventDefault();
  resizeCorner.setPointerCapture(event.pointerId);
  const start = { x: event.clientX, y: event.clientY, ...windowSize };
  const follow = (move) => {
    windowSize.width = Math.max(1, Math.round(start.width + (move.clientX - start.x) / scale));
    windowSize.height = Math.max(1, Math.round(start.height + (move.clientY - start.y) / scale));
    fitEditorWindow(true);
  };
  const end = () => {
    resizeCorner.removeEventListener('pointermove', follow);
    resizeCorner.removeEventListener('pointerup', end);
    resizeCorner.removeEventListener('pointercancel', end);
    fitEditorWindow();
  };
  resizeCorner.addEventListener('pointermove', follow);
  resizeCorner.addEventListener('pointerup', end);
  resizeCorner.addEventListener('pointercancel', end);
});

// And by keyboard: the arrow keys move the corner 10 window pixels a press.
const cornerSteps = { ArrowLeft: [-10, 0], ArrowRight: [10, 0], ArrowUp: [0, -10], ArrowDown: [0, 10] };
resizeCorner.addEventListener('keydown', (event) => {
  const step = cornerSteps[event.key];
  if (!step || event.ctrlKey || event.altKey || event.metaKey) return;
  event.preventDefault();
  windowSize.width = Math.max(1, windowSize.width + step[0]);
  windowSize.height = Math.max(1, windowSize.height + step[1]);
  fitEditorWindow();
});

// Escape lets go of a dot a tap holds, wherever the focus is.
document.addEventListener('keydown', (event) => {
  if (event.key === 'Escape') shownFrame.contentWindow?.kalvoranEditor?.letGo();
});

window.addEventListener('resize', () => fitEditorWindow());
fitEditorWindow();

if (servedByFile) {
  say(serveAdvice);
} else {
  shownFrame.src = 'editor.html';
}
