// Mends to emscripten's GLUT, run before the editor's main, so that the
// editor meets the toolkit as freeglut has it:
// - The motion handler gets the pointer's position after the move; the
//   toolkit handed it the one from before, so that a drag of one move moved
//   nothing and every drag stopped one move short.
// - The window keeps its size in window pixels (CSS pixels), whatever the
//   screen's density: the canvas's drawing buffer has Module.drawingDensity
//   device pixels to each of them, and the pointer's positions, the reshape
//   handler's sizes and the main loop's first reshape stay in window pixels.
//   The layer under the editor (density.cpp) scales the viewport, point
//   sizes and lines to match. A change of density (the window moved to
//   another screen, the page zoomed) is taken by takeScreenDensity.
// - The toolkit's own touch handling is off: it listened passively on the
//   whole window, so that the page scrolled under a drag and every finger
//   pressed anew. Fingers, pens and keys are the page's input layer's
//   (editor_input.js), which works the left button through leftButton below:
//   the editor's own press, motion and release, at window pixels it names.
// - Whenever the editor asks for a frame, Module.onRedisplay runs before
//   that frame is drawn: the input layer keeps its controls current there.
// - Without WebGL the editor says so and stops, as freeglut does when it
//   gets no OpenGL context; the toolkit went on without one.
// - A right-button press opens no context menu over the editor's window.
Module['drawingDensity'] = window.devicePixelRatio || 1;

// The toolkit's main loop reshapes the window to the canvas's size before
// the first frame: its size in window pixels, not the drawing buffer's.
// (Assigned here, before the module takes its imports, so that main's call
// comes here.)
_glutMainLoop = function () {
  var canvas = Module['canvas'];
  _glutReshapeWindow(canvas.widthNative || canvas.width, canvas.heightNative || canvas.height);
  _glutPostRedisplay();
  throw 'unwind';
};

// A redisplay the editor asks for runs Module.onRedisplay first, in the
// same animation frame as the display handler (its request comes first).
// Assigned before the imports, as the main loop is.
var requestRedisplay = _glutPostRedisplay;
var redisplayHeard = false;
_glutPostRedisplay = function () {
  if (!redisplayHeard && Module['onRedisplay']) {
    redisplayHeard = true;
    requestAnimationFrame(function () {
      redisplayHeard = false;
      Module['onRedisplay']();
    });
  }
  requestRedisplay();
};

Module['preRun'] = (Module['preRun'] || []).concat(function () {
  GLUT.onMousemove = function (event) {
    var lastX = Browser.mouseX;
    var lastY = Browser.mouseY;
    Browser.calculateMouseEvent(event);
    var x = Browser.mouseX;
    var y = Browser.mouseY;
    if (x == lastX && y == lastY) return;
    if (GLUT.buttons == 0 && event.target == Module['canvas'] && GLUT.passiveMotionFunc) {
      event.preventDefault();
      GLUT.saveModifiers(event);
      getWasmTableEntry(GLUT.passiveMotionFunc)(x, y);
    } else if (GLUT.buttons != 0 && GLUT.motionFunc) {
      event.preventDefault();
      GLUT.saveModifiers(event);
      getWasmTableEntry(GLUT.motionFunc)(x, y);
    }
  };

  // The pointer's position in window pixels from the canvas's upper left.
  Browser.calculateMouseEvent = function (event) {
    var canvas = Module['canvas'];
    var rect = canvas.getBoundingClientRect();
    var x = (event.clientX - rect.left) * ((canvas.widthNative || canvas.width) / rect.width);
    var y = (event.clientY - rect.top) * ((canvas.heightNative || canvas.height) / rect.height);
    Browser.mouseMovementX = x - Browser.mouseX;
    Browser.mouseMovementY = y - Browser.mouseY;
    Browser.mouseX = x;
    Browser.mouseY = y;
  };

  // The window's size is in window pixels; the drawing buffer has the
  // density's device pixels to each.
  Browser.updateCanvasDimensions = function (canvas, width, height) {
    if (width && height) {
      canvas.widthNative = width;
      canvas.heightNative = height;
    }
    var density = Module['drawingDensity'];
    var bufferWidth = Math.round(canvas.widthNative * density);
    var bufferHeight = Math.round(canvas.heightNative * density);
    if (canvas.width != bufferWidth) canvas.width = bufferWidth;
    if (canvas.height != bufferHeight) canvas.height = bufferHeight;
    canvas.style.width = canvas.widthNative + 'px';
    canvas.style.height = canvas.heightNative + 'px';
  };

  // A browser with WebGL turned off may lack its interfaces too (WebKit
  // does), which the toolkit's context code names: it is not called then.
  var createContext = Browser.createContext;
  Browser.createContext = function (canvas, useWebGL) {
    var context = typeof WebGLRenderingContext == 'undefined' ? null : createContext.apply(Browser, arguments);
    if (!context && useWebGL) {
      err('kalvoran: this page needs WebGL, which this browser does not have or has turned off');
      exit(1);
    }
    return context;
  };

  // The toolkit's touch handling is replaced by the input layer's.
  GLUT.touchHandler = function () {};
  var canvas = Module['canvas'];
  canvas.addEventListener('contextmenu', function (event) {
    event.preventDefault();
  });
});

// The left button as the page's input layer works it: pressed, moved and
// released at window pixels (x, y) from the upper-left corner, as the
// toolkit hands the mouse's to the editor, with the toolkit's own record of
// the pointer and the buttons kept as a mouse would leave them.
var leftButton = {
  press: function (x, y) {
    Browser.mouseX = x;
    Browser.mouseY = y;
    GLUT.buttons |= 1;
    if (GLUT.mouseFunc) getWasmTableEntry(GLUT.mouseFunc)(0, 0, x, y);
  },
  move: function (x, y) {
    Browser.mouseX = x;
    Browser.mouseY = y;
    if (GLUT.motionFunc) getWasmTableEntry(GLUT.motionFunc)(x, y);
  },
  release: function (x, y) {
    Browser.mouseX = x;
    Browser.mouseY = y;
    GLUT.buttons &= ~1;
    if (GLUT.mouseFunc) getWasmTableEntry(GLUT.mouseFunc)(0, 1, x, y);
  },
  // Whether a mouse button is down: a drag of the mouse's own is going on.
  mouseHeld: function () {
    return GLUT.buttons != 0;
  },
};

// Takes the screen's density, if it changed; true if it did. The frame then
// reshapes the window, which sizes the drawing buffer anew and redraws.
function takeScreenDensity() {
  var density = window.devicePixelRatio || 1;
  if (density == Module['drawingDensity']) return false;
  Module['drawingDensity'] = density;
  return true;
}
