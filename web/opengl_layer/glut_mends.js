// Mends to emscripten's GLUT, run before the editor's main: the toolkit
// hands the motion handler the pointer's position from before the move, so
// that a drag of one move moved nothing and every drag stopped one move
// short; here it gets the position after the move, as freeglut gives it.
// A right-button press opens no context menu over the editor's window.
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
  Module['canvas'].addEventListener('contextmenu', function (event) {
    event.preventDefault();
  });
});
