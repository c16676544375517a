// What the tests of fingers, pens and keys share: where the editor has its
// control points (read from the editor itself), where a window pixel lies
// on the page, the point the editor's last press picked, the rule a
// finger's reach follows, and a seeded Gaussian for touches scattered as
// fingers land.
import { settle } from './browser.mjs';

// The control net as the editor holds it: 16 points, row-major, in
// drawing coordinates (window pixels from the lower-left corner, y up).
export const netOf = (editor) => editor.frame.evaluate(() => {
  const base = _editorControlNet() >> 2;
  return Array.from({ length: 16 }, (_, index) => [HEAPF32[base + index * 3], HEAPF32[base + index * 3 + 1]]);
});

// The point the editor has selected (row * 4 + column), or -1.
export const selectedOf = (editor) => editor.frame.evaluate(() => _editorSelectedPoint());

// The window's scale on the page and its height, and where the drawing
// position (x, y) lies on the page, in CSS pixels.
export async function placement(page, editor) {
  const box = await editor.handle.boundingBox();
  const [width, height] = await editor.frame.evaluate(() => [Module.canvas.clientWidth, Module.canvas.clientHeight]);
  const scale = box.width / width;
  return {
    scale, height,
    onPage: ([x, y]) => ({ x: box.x + x * scale, y: box.y + (height - y) * scale }),
    // A page position as the drawing position it lands on.
    inWindow: ({ x, y }) => [(x - box.x) / scale, height - (y - box.y) / scale],
  };
}

// The point a contact at drawing position `at` picks: the nearest within
// `reach` window pixels, of those equally near the later in the net's order.
export function nearestWithin(net, at, reach) {
  let nearest = -1, best = reach * reach;
  net.forEach(([x, y], index) => {
    const distance = (x - at[0]) ** 2 + (y - at[1]) ** 2;
    if (distance <= best) {
      nearest = index;
      best = distance;
    }
  });
  return nearest;
}

export const pointName = (index) => `row ${Math.floor(index / 4) + 1}, column ${index % 4 + 1}`;

// A seeded source of normally distributed numbers (mulberry32 and Box-Muller).
export function gaussian(seed) {
  let state = seed >>> 0;
  const uniform = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return () => Math.sqrt(-2 * Math.log(1 - uniform())) * Math.cos(2 * Math.PI * uniform());
}

// A finger put down at page position `at` and lifted there: a tap.
export async function tap(page, editor, at) {
  const finger = await page.touchscreen.touchStart(at.x, at.y);
  await finger.end();
  await settle(editor.frame);
}

// The label of the control that has the focus, in the page or in the editor's frame, or null.
export async function focusedLabel(page) {
  return page.evaluate(() => {
    let element = document.activeElement;
    while (element && element.tagName === 'IFRAME') element = element.contentDocument?.activeElement;
    if (!element || element === element.ownerDocument.body || element === element.ownerDocument.documentElement) return null;
    return element.getAttribute('aria-label') ?? element.textContent;
  });
}

// Presses Tab until the control labelled `label` has the focus; the labels
// passed on the way, in order.
export async function tabTo(page, label, most = 40) {
  const passed = [];
  for (let presses = 0; presses < most; presses++) {
    await page.keyboard.press('Tab');
    const focused = await focusedLabel(page);
    if (focused !== null) passed.push(focused);
    if (focused === label) return passed;
  }
  throw new Error(`Tab did not reach "${label}" in ${most} presses, passing ${JSON.stringify(passed)}`);
}
