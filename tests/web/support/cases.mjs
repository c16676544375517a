// What the test files share: the page served from the web build with a
// texture of the test's choosing, the Linux editor's frames after the same
// steps, compared with the page's, and the console's errors.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { linuxSteps, openPage, play, shownEditor, windowOf } from './browser.mjs';
import { compareFrames, netAfter } from './frames.mjs';
import { linuxFrames, scratchFolder, textureTool, webBuild } from './linux.mjs';
import { serveFolder } from './server.mjs';

export const scratch = scratchFolder();

// What the console may show beyond the editor's own warnings: nothing, but
// for what a case names.
export function assertQuietConsole(console, expected = []) {
  const errors = console.filter(({ type, text }) =>
    (type === 'error' || type === 'pageerror') && !expected.some((pattern) => pattern.test(text)));
  assert.deepEqual(errors, [], 'the console shows errors');
}

// The page served with `texture` (bytes, or null for none) as texture.dat.
export async function editorPage(browser, texture, viewport) {
  const server = await serveFolder(webBuild, texture === undefined ? {} : { '/texture.dat': texture },
                                   { pageScript: browser.kalvoranPageScript });
  const { page, console } = await openPage(browser, server.url, viewport);
  return { page, console, url: server.url, close: async () => { await page.close(); await server.close(); } };
}

// Runs `body(page, editor)` on the page with the default texture, its
// editor shown, then holds the console to no error and closes the page.
export async function withEditor(browser, viewport, body) {
  const page = await editorPage(browser, undefined, viewport);
  try {
    const editor = await shownEditor(page.page);
    await body(page.page, editor);
    assertQuietConsole(page.console);
  } finally {
    await page.close();
  }
}

export function patternTexture(size) {
  const file = join(scratch.folder, `pattern-${size}.dat`);
  textureTool('pattern', '--size', String(size), '-o', file);
  return file;
}

// A texture file's sides, from its header.
export function sidesOf(texture) {
  return [texture.readInt32LE(0), texture.readInt32LE(4)];
}

export function assertFramesMatch(webFrames, linux, steps, texture, density = 1) {
  assert.ok(linux.size > 0, 'the Linux editor gave no frames');
  for (const step of steps.filter((step) => step.startsWith('frame '))) {
    const name = step.slice(6);
    const problem = compareFrames(webFrames.get(name), linux.get(name),
                                  netAfter(linuxSteps(steps.slice(0, steps.indexOf(step)))), sidesOf(texture), density);
    assert.equal(problem, '', `frame "${name}": ${problem}`);
  }
}

// Plays `steps` in the editor on screen and in the Linux editor on the same
// texture file, and compares the frames.
export async function assertPlaysAsLinux(page, editor, textureFile, steps) {
  const webFrames = await play(page, editor, steps);
  const [, , density] = await windowOf(editor);
  assertFramesMatch(webFrames, linuxFrames(textureFile, linuxSteps(steps)), steps, readFileSync(textureFile), density);
}

// Plays `steps` in a fresh page and in the Linux editor on the same texture file.
export async function compareWithLinux(browser, textureFile, steps, viewport) {
  const page = await editorPage(browser, readFileSync(textureFile), viewport);
  try {
    const editor = await shownEditor(page.page);
    await assertPlaysAsLinux(page.page, editor, textureFile, steps);
    assertQuietConsole(page.console);
  } finally {
    await page.close();
  }
}

// An inner point, then the lower-left corner, whose edges are the band's.
export const twoDrags = [
  'frame first',
  'move 200 280', 'press 1', 'move 250 200', 'release 1',
  'move 100 380', 'press 1', 'move 70 430', 'release 1',
  'frame dragged',
];
