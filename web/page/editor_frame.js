// The editor's side of the page: the editor runs in a frame of its own,
// since it reads its texture once at start-up and a new texture means a new
// editor. Before main, this puts the page's texture, or the default one from
// the server, at "texture.dat" in the module's file system; afterwards it
// passes what the editor prints to the page, tells the page whether the
// editor started, hands it the pictures dropped on the editor, and keeps
// the canvas, the editor's window, the size of the frame and at the
// screen's density, running the reshape handler when either changes.
// The page around the frame, if it is ours: a frame of another site's page,
// or no frame at all, runs the editor on the default texture alone.
var kalvoranPage = null;
try {
  if (window.parent !== window && window.parent.kalvoranPage) kalvoranPage = window.parent.kalvoranPage;
} catch (error) {
  // another site's page
}

Module['canvas'] = document.getElementById('canvas');

Module['print'] = function (text) {
  console.log(text);
  if (kalvoranPage) kalvoranPage.printed(window, text);
};
// The emulation's notices about itself are for the console, not the page.
var emulationNotice = /^WARNING: using emscripten GL /;
Module['printErr'] = function (text) {
  console.warn(text);
  if (kalvoranPage && !emulationNotice.test(text)) kalvoranPage.printed(window, text);
};
// An exit (a malformed texture file) and an abort (the failed assertion)
// both end the editor before its first frame.
Module['quit'] = function (status, toThrow) {
  if (kalvoranPage) kalvoranPage.ended(window, status);
  throw toThrow;
};
Module['onAbort'] = function () {
  if (kalvoranPage) kalvoranPage.ended(window, 'abort');
};

Module['preRun'] = (Module['preRun'] || []).concat(function () {
  var texture = kalvoranPage ? kalvoranPage.textureFor(window) : null;
  if (texture) {
    FS.writeFile('texture.dat', texture);
    return;
  }
  // Without a texture the editor stops on its assertion, as it does
  // started in a folder without one.
  addRunDependency('texture.dat');
  fetch('texture.dat')
    .then(function (response) {
      if (!response.ok) throw new Error(response.status + ' ' + response.statusText);
      return response.arrayBuffer();
    })
    .then(function (bytes) {
      FS.writeFile('texture.dat', new Uint8Array(bytes));
    })
    .catch(function (error) {
      Module['printErr']('texture.dat could not be fetched: ' + error.message);
    })
    .finally(function () {
      removeRunDependency('texture.dat');
    });
});

// A picture dropped on the editor is the page's to take, not a page for
// this frame to show.
document.addEventListener('dragover', function (event) {
  event.preventDefault();
});
document.addEventListener('drop', function (event) {
  event.preventDefault();
  var file = event.dataTransfer && event.dataTransfer.files[0];
  if (file && kalvoranPage) kalvoranPage.dropped(file);
});

function followFrameSize() {
  var canvas = Module['canvas'];
  var width = window.innerWidth;
  var height = window.innerHeight;
  var densityChanged = takeScreenDensity();
  if (width > 0 && height > 0 && (densityChanged || canvas.widthNative != width || canvas.heightNative != height))
    _glutReshapeWindow(width, height);
}

// A change of density that comes without a change of size (the window
// moved to a screen of another density) is heard here.
function watchDensity() {
  var query = window.matchMedia('(resolution: ' + (window.devicePixelRatio || 1) + 'dppx)');
  query.addEventListener('change', function () {
    followFrameSize();
    watchDensity();
  }, { once: true });
}

// main has run when this does: the texture is loaded and the main loop has
// asked for the first frame. The page is told once that frame is drawn.
Module['postRun'] = (Module['postRun'] || []).concat(function () {
  if (ABORT || EXITSTATUS) return;
  followFrameSize();
  window.addEventListener('resize', followFrameSize);
  watchDensity();
  requestAnimationFrame(function () {
    requestAnimationFrame(function () {
      if (kalvoranPage) kalvoranPage.started(window);
    });
  });
});
