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

// The picture's pixels as it is meant to be seen, RGBA, top row first, not
// premultiplied, written at `into`. WebGL hands them over exactly, in
// tiles that each fit its largest texture.
function readPixels(bitmap, into) {
  const gl = new OffscreenCanvas(1, 1).getContext('webgl2');
  if (!gl) throw new Error('this browser has no WebGL 2 to read pictures with');
  const tile = Math.min(gl.getParameter(gl.MAX_TEXTURE_SIZE), 4096);
  const texture = gl.createTexture();
  const framebuffer = gl.createFramebuffer();
  gl.bindTexture(gl.TEXTURE_2D, texture);
  gl.bindFramebuffer(gl.FRAMEBUFFER, framebuffer);
  gl.pixelStorei(gl.PACK_ROW_LENGTH, bitmap.width);
  try {
    for (let y = 0; y < bitmap.height; y += tile) {
      for (let x = 0; x < bitmap.width; x += tile) {
        const width = Math.min(tile, bitmap.width - x);
        const height = Math.min(tile, bitmap.height - y);
        gl.pixelStorei(gl.UNPACK_SKIP_PIXELS, x);
        gl.pixelStorei(gl.UNPACK_SKIP_ROWS, y);
        gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, width, height, 0, gl.RGBA, gl.UNSIGNED_BYTE, bitmap);
        gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, texture, 0);
        gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, into, (y * bitmap.width + x) * 4);
      }
    }
    if (gl.getError() !== gl.NO_ERROR) throw new Error('WebGL could not read the picture');
  } finally {
    gl.getExtension('WEBGL_lose_context')?.loseContext();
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
    bitmap = await createImageBitmap(file, {
      imageOrientation: 'from-image', premultiplyAlpha: 'none', colorSpaceConversion: 'none',
    });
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
    readPixels(bitmap, layout.HEAPU8.subarray(pixels, pixels + bitmap.width * bitmap.height * 4));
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
