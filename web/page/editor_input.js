// The page's input layer between the user and the editor, for what the
// editor's mouse handling leaves out: fingers, pens and keys. All of it
// reaches the editor as its own left-button press, motion and release
// (leftButton, in glut_mends.js); the mouse goes to the toolkit as it comes
// and keeps the editor's ways exactly (the pick radius of sqrt(30) window
// pixels, the last point in the net's order winning, a click without a move
// changing nothing). Where the control points are is read from the editor
// itself (editor_state.cpp), never kept here.
//
// This file owns:
// - A finger's or a pen's reach: a contact picks the dot nearest it, if
//   that is within 24 CSS pixels of the page or the contact's own radius;
//   of dots equally near, the later in the net's order. The dot keeps its
//   offset from the finger as it is dragged. Contacts away from every dot,
//   or beside a drag that is going on, do nothing, so that a resting thumb
//   blocks no other finger. A cancelled contact puts its dot back.
// - A tap instead of a drag: a contact that does not move picks its dot
//   and holds it (the ring shows); the next tap elsewhere on the editor
//   moves the held dot there, a tap on it or Escape lets go.
// - The 16 control points as controls over the canvas, in the tab order and
//   the accessibility tree, named "row R, column C" with their position in
//   window pixels (y from the lower edge) as their value, kept current each
//   frame; the arrow keys move the focused one by a window pixel, by ten
//   with Shift. Their ring, on focus by keyboard or on a held dot, is drawn
//   by the page over the canvas, never into the editor's frame.

// In a scope of its own: the module's script is one with the toolkit's.
(function () {
'use strict';

// The reach of a contact, in CSS pixels of the page.
var contactReach = 24;
// A contact that strays no farther than this (CSS pixels of the page) from
// where it came down, lifts within tapTime milliseconds, and saw no other
// finger come down meanwhile (a thumb resting there), is a tap.
var tapSlop = 8;
var tapTime = 1000;

var pointControls = [];
var contacts = new Map(); // contact id -> what it does, below
var draggingContact = null; // the contact that drags a dot, if one does
var heldPoint = -1; // the dot a tap holds, or -1

// The control point `index` (row * 4 + column) where the editor has it, in
// drawing coordinates: window pixels from the lower-left corner, y up.
function pointAt(index) {
  var net = _editorControlNet() >> 2;
  return { x: HEAPF32[net + index * 3], y: HEAPF32[net + index * 3 + 1] };
}

// A pointer position (window pixels from the upper-left corner, y down) in
// drawing coordinates, and back, as the editor converts it.
function drawingOf(pointer) {
  return { x: pointer.x, y: _editorWindowHeight() - pointer.y };
}
function pointerOf(drawing) {
  return { x: drawing.x, y: _editorWindowHeight() - drawing.y };
}

// CSS pixels of the page to the window pixel: the page shows the editor's
// frame smaller on a small screen.
function pageScale() {
  try {
    var frame = window.frameElement;
    if (frame && frame.offsetWidth > 0) return frame.getBoundingClientRect().width / frame.offsetWidth;
  } catch (error) {
    // another site's page
  }
  return 1;
}

// The point a left press at drawing position (x, y) picks, as the editor
// picks it (picking.cpp): the last whose squared distance is below 30.
function pickedByPress(x, y) {
  var picked = -1;
  for (var index = 0; index < 16; index++) {
    var point = pointAt(index);
    var dx = point.x - x, dy = point.y - y;
    if (dx * dx + dy * dy < 30) picked = index;
  }
  return picked;
}

// Offsets of whole pixels within the editor's pick radius, nearest first.
var pressOffsets = [];
for (var dy = -5; dy <= 5; dy++)
  for (var dx = -5; dx <= 5; dx++)
    if (dx * dx + dy * dy < 30) pressOffsets.push({ dx: dx, dy: dy });
pressOffsets.sort(function (a, b) { return a.dx * a.dx + a.dy * a.dy - (b.dx * b.dx + b.dy * b.dy); });

// Where a left press picks the point `index`, as a pointer position: its
// centre, or the nearest whole pixel in its reach out of the reach of any
// later point that lies close. Null if a later point covers all of it.
function pressPositionFor(index) {
  var point = pointAt(index);
  var x = Math.round(point.x), y = Math.round(point.y);
  for (var k = 0; k < pressOffsets.length; k++) {
    var at = { x: x + pressOffsets[k].dx, y: y + pressOffsets[k].dy };
    if (pickedByPress(at.x, at.y) == index) return pointerOf(at);
  }
  return null;
}

// Presses the left button where it picks `index`; true if the editor did
// pick it (and then the button is down).
function pressOn(index) {
  var at = pressPositionFor(index);
  if (!at) return false;
  leftButton.press(at.x, at.y);
  if (_editorSelectedPoint() == index) return true;
  leftButton.release(at.x, at.y);
  return false;
}

// Moves the point `index` to the pointer position `to` (whole window
// pixels) by the editor's own press, motion and release.
function movePointTo(index, to) {
  if (leftButton.mouseHeld() || draggingContact || !pressOn(index)) return;
  leftButton.move(to.x, to.y);
  leftButton.release(to.x, to.y);
}

// The dot nearest the pointer position `at`, within `reach` window pixels;
// of dots equally near, the later in the net's order. -1 if none is.
function nearestPoint(at, reach) {
  var drawing = drawingOf(at);
  var nearest = -1, nearestDistance = reach * reach;
  for (var index = 0; index < 16; index++) {
    var point = pointAt(index);
    var distance = (point.x - drawing.x) * (point.x - drawing.x) + (point.y - drawing.y) * (point.y - drawing.y);
    if (distance <= nearestDistance) {
      nearest = index;
      nearestDistance = distance;
    }
  }
  return nearest;
}

// A position on the page (the frame's client coordinates) as a pointer
// position in window pixels.
function windowPositionOf(clientX, clientY) {
  var canvas = Module['canvas'];
  var rect = canvas.getBoundingClientRect();
  return {
    x: (clientX - rect.left) * ((canvas.widthNative || canvas.width) / rect.width),
    y: (clientY - rect.top) * ((canvas.heightNative || canvas.height) / rect.height),
  };
}

var roundedPosition = function (at) { return { x: Math.round(at.x), y: Math.round(at.y) }; };

// A finger or a pen comes down at (clientX, clientY), `radius` CSS pixels
// of the page across its contact (0 where the browser gives none).
function contactDown(id, clientX, clientY, radius) {
  var at = windowPositionOf(clientX, clientY);
  var scale = pageScale();
  // A finger that was down before this one came is resting, not tapping.
  contacts.forEach(function (other) { other.rested = true; });
  var contact = {
    start: at, at: at, since: Date.now(), strayed: false, rested: false,
    // Beside a drag that is going on, a contact does nothing at all.
    idle: !!draggingContact || leftButton.mouseHeld(),
    slop: tapSlop / scale,
    target: nearestPoint(at, Math.max(contactReach, radius || 0) / scale),
  };
  contacts.set(id, contact);
  if (contact.idle || contact.target < 0) return;
  // The dot keeps its offset from the finger: with a reach many times the
  // dot's size, a jump under the finger would throw the dot as far as the
  // reach at the first move, and hide it under the fingertip.
  var from = pointAt(contact.target);
  if (!pressOn(contact.target)) return;
  contact.from = from;
  var fromPointer = pointerOf(from);
  contact.offset = { x: fromPointer.x - at.x, y: fromPointer.y - at.y };
  draggingContact = contact;
}

function contactMove(id, clientX, clientY) {
  var contact = contacts.get(id);
  if (!contact) return;
  contact.at = windowPositionOf(clientX, clientY);
  if (Math.hypot(contact.at.x - contact.start.x, contact.at.y - contact.start.y) > contact.slop) contact.strayed = true;
  if (contact === draggingContact) {
    var to = roundedPosition({ x: contact.at.x + contact.offset.x, y: contact.at.y + contact.offset.y });
    if (to.x != Browser.mouseX || to.y != Browser.mouseY) leftButton.move(to.x, to.y);
  }
}

// Puts the dragged dot back where the contact found it, and lets go.
function putBack(contact) {
  var back = pointerOf(contact.from);
  leftButton.move(back.x, back.y);
  leftButton.release(back.x, back.y);
}

function contactUp(id, clientX, clientY) {
  var contact = contacts.get(id);
  if (!contact) return;
  // A finger can lift where no move took it (the browser merges moves that
  // come quickly): the dot goes there first.
  contactMove(id, clientX, clientY);
  contacts.delete(id);
  var tap = !contact.idle && !contact.strayed && !contact.rested && Date.now() - contact.since < tapTime;
  if (contact === draggingContact) {
    draggingContact = null;
    if (tap) putBack(contact);
    else leftButton.release(Browser.mouseX, Browser.mouseY);
  }
  if (tap) tapped(contact);
}

// A system gesture took the contact: its dot goes back where it was.
function contactCancel(id) {
  var contact = contacts.get(id);
  if (!contact) return;
  contacts.delete(id);
  if (contact === draggingContact) {
    draggingContact = null;
    putBack(contact);
  }
}

function tapped(contact) {
  if (heldPoint < 0) {
    if (contact.target >= 0) holdPoint(contact.target);
  } else if (contact.target == heldPoint) {
    letGo();
  } else {
    var held = heldPoint;
    letGo();
    movePointTo(held, roundedPosition(contact.at));
  }
}

function holdPoint(index) {
  letGo();
  heldPoint = index;
  pointControls[index].classList.add('held');
  pointControls[index].focus({ preventScroll: true });
}

function letGo() {
  if (heldPoint < 0) return;
  var control = pointControls[heldPoint];
  heldPoint = -1;
  control.classList.remove('held');
  if (document.activeElement === control) control.blur();
}

// The controls: each stands over its dot (over the nearest edge of the
// window for a dot outside it, so that its ring shows and focusing it
// scrolls nothing), and says where the dot is.
var pointLayer = document.getElementById('points');
for (var row = 0; row < 4; row++) {
  for (var column = 0; column < 4; column++) {
    var control = document.createElement('div');
    control.className = 'point';
    control.tabIndex = 0;
    control.setAttribute('role', 'slider');
    control.setAttribute('aria-roledescription', 'control point');
    control.setAttribute('aria-valuemin', '0');
    control.setAttribute('aria-label', 'row ' + (row + 1) + ', column ' + (column + 1));
    control.addEventListener('keydown', keyOnPoint.bind(null, row * 4 + column));
    pointControls.push(control);
    pointLayer.append(control);
  }
}

var arrowSteps = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, 1], ArrowDown: [0, -1] };

function keyOnPoint(index, event) {
  if (event.ctrlKey || event.altKey || event.metaKey) return;
  if (event.key === 'Escape') {
    letGo();
    return;
  }
  var step = arrowSteps[event.key];
  if (!step) return;
  event.preventDefault();
  var size = event.shiftKey ? 10 : 1;
  var point = pointAt(index);
  movePointTo(index, pointerOf({ x: Math.round(point.x) + step[0] * size, y: Math.round(point.y) + step[1] * size }));
}

window.addEventListener('keydown', function (event) {
  if (event.key === 'Escape') letGo();
});
// The page around calls this for an Escape pressed there.
window.kalvoranEditor = { letGo: letGo };

// Brings the controls up to date with the editor: their places over the
// dots, their values, and the ring's size, a constant size on the page.
function refreshControls() {
  if (typeof _editorControlNet !== 'function' || !HEAPF32) return;
  var width = _editorWindowWidth(), height = _editorWindowHeight();
  var pagePixel = (1 / pageScale()) + 'px';
  if (pointLayer.style.getPropertyValue('--page-pixel') !== pagePixel) pointLayer.style.setProperty('--page-pixel', pagePixel);
  for (var index = 0; index < 16; index++) {
    var point = pointAt(index);
    var x = Math.min(Math.max(point.x, 0), width), y = Math.min(Math.max(height - point.y, 0), height);
    var control = pointControls[index];
    if (control.style.left !== x + 'px') control.style.left = x + 'px';
    if (control.style.top !== y + 'px') control.style.top = y + 'px';
    // The value is x across the window's width; its text, what a screen
    // reader says, has both coordinates.
    var value = 'x ' + point.x + ', y ' + point.y;
    if (control.getAttribute('aria-valuetext') !== value) {
      control.setAttribute('aria-valuetext', value);
      control.setAttribute('aria-valuenow', String(point.x));
    }
    if (control.getAttribute('aria-valuemax') !== String(width)) control.setAttribute('aria-valuemax', String(width));
  }
}
Module['onRedisplay'] = refreshControls;
try {
  if (window.parent !== window) window.parent.addEventListener('resize', refreshControls);
} catch (error) {
  // another site's page
}

// Fingers, by touch events: the canvas takes them all (touch-action: none
// and non-passive listeners that cancel their default), so that the page
// neither scrolls nor zooms under them.
var canvas = Module['canvas'];
function eachTouch(handle) {
  return function (event) {
    // (A touchcancel cannot be cancelled, and saying so is an error in Chromium's console.)
    if (event.cancelable) event.preventDefault();
    for (var k = 0; k < event.changedTouches.length; k++) handle(event.changedTouches[k]);
  };
}
canvas.addEventListener('touchstart', eachTouch(function (touch) {
  contactDown('touch ' + touch.identifier, touch.clientX, touch.clientY,
              Math.max(touch.radiusX || 0, touch.radiusY || 0));
}), { passive: false });
canvas.addEventListener('touchmove', eachTouch(function (touch) {
  contactMove('touch ' + touch.identifier, touch.clientX, touch.clientY);
}), { passive: false });
canvas.addEventListener('touchend', eachTouch(function (touch) {
  contactUp('touch ' + touch.identifier, touch.clientX, touch.clientY);
}), { passive: false });
canvas.addEventListener('touchcancel', eachTouch(function (touch) {
  contactCancel('touch ' + touch.identifier);
}), { passive: false });

// Pens, by pointer events; a cancelled pointerdown sends no mouse events
// after it, so that the toolkit does not see the pen as a mouse as well.
canvas.addEventListener('pointerdown', function (event) {
  if (event.pointerType !== 'pen') return;
  event.preventDefault();
  canvas.setPointerCapture(event.pointerId);
  contactDown('pen ' + event.pointerId, event.clientX, event.clientY, Math.max(event.width, event.height) / 2);
});
canvas.addEventListener('pointermove', function (event) {
  if (event.pointerType === 'pen') contactMove('pen ' + event.pointerId, event.clientX, event.clientY);
});
canvas.addEventListener('pointerup', function (event) {
  if (event.pointerType === 'pen') contactUp('pen ' + event.pointerId, event.clientX, event.clientY);
});
canvas.addEventListener('pointercancel', function (event) {
  if (event.pointerType === 'pen') contactCancel('pen ' + event.pointerId);
});
})();
