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
// - A touch that starts on the canvas is the left button: pressed where the
//   finger comes down, moved with it, released where it lifts. It neither
//   scrolls nor zooms the page, and other fingers meanwhile do nothing. The
//   toolkit's own touch handling listened passively on the whole window, so
//   that the page scrolled under a drag and every finger pressed anew.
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

  // The toolkit's touch handling is replaced by the canvas's own below.
  GLUT.touchHandler = function () {};
  var canvas = Module['canvas'];
  var finger = null; // the identifier of the touch that is the left button
  function touchOf(event) {
    for (var i = 0; i < event.changedTouches.length; i++)
      if (event.changedTouches[i].identifier === finger) return event.changedTouches[i];
    return null;
  }
  function mouse(type, touch) {
    canvas.dispatchEvent(new MouseEvent(type, {
      bubbles: true, cancelable: true, view: window, button: 0, buttons: type == 'mouseup' ? 0 : 1,
      clientX: touch.clientX, clientY: touch.clientY, screenX: touch.screenX, screenY: touch.screenY,
    }));
  }
  canvas.addEventListener('touchstart', function (event) {
    event.preventDefault();
    if (finger !== null) return;
    var touch = event.changedTouches[0];
    finger = touch.identifier;
    mouse('mousedown', touch);
  }, { passive: false });
  canvas.addEventListener('touchmove', function (event) {
    event.preventDefault();
    var touch = touchOf(event);
    if (touch) mouse('mousemove', touch);
  }, { passive: false });
  // A finger can lift where no touchmove took it (the browser merges
  // moves that come quickly): the dot goes there first.
  function lift(event) {
    event.preventDefault();
    var touch = touchOf(event);
    if (!touch) return;
    finger = null;
    if (event.type == 'touchend') mouse('mousemove', touch);
    mouse('mouseup', touch);
  }
  canvas.addEventListener('touchend', lift, { passive: false });
  canvas.addEventListener('touchcancel', lift, { passive: false });

  canvas.addEventListener('contextmenu', function (event) {
    event.preventDefault();
  });
});

// Takes the screen's density, if it changed; true if it did. The frame then
// reshapes the window, which sizes the drawing buffer anew and redraws.
function takeScreenDensity() {
  var density = window.devicePixelRatio || 1;
  if (density == Module['drawingDensity']) return false;
  Module['drawingDensity'] = density;
  return true;
}
