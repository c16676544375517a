// The page around the editor: the frame that holds the editor, the picture
// chooser and the drop target, and the status line. A picture is decoded by
// the browser, its orientation applied and its alpha not premultiplied (a
// transparent pixel keeps its colour), laid out upright by the tool's layout
// code in kalvoran-layout.wasm, and handed as texture.dat to a new editor
// in a new frame. That frame stays hidden until its first frame is drawn;
// if the editor stops instead, its message shows and the editor on screen
// stays as it was.
'use strict';

const editorWindow = document.getElementById('editor-window');
const statusLine = document.getElementById('status');
const pictureInput = document.getElementById('picture');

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
    say(starting.lines.join('\n'));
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

let layoutModule = null;

async function usePicture(file) {
  say('Reading ' + file.name + '…');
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
