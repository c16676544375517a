// The Linux build beside the web one: its editor's frames after the same
// steps (tests/editor_frames, under a private Xvfb), and its
// kalvoran-texture.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

import { readPng } from './pictures.mjs';

export const root = resolve(new URL('../../..', import.meta.url).pathname);
export const linuxBuild = process.env.KALVORAN_BUILD ?? join(root, 'build');
export const webBuild = process.env.KALVORAN_WEB_BUILD ?? join(root, 'build-web');

export function scratchFolder() {
  const folder = mkdtempSync(join(tmpdir(), 'kalvoran-web-test-'));
  return { folder, remove: () => rmSync(folder, { recursive: true, force: true }) };
}

export function textureTool(...args) {
  return execFileSync(join(linuxBuild, 'kalvoran-texture'), args, { stdio: ['ignore', 'pipe', 'pipe'] });
}

// The Linux editor's frames on `textureFile` after `steps`, by name.
export function linuxFrames(textureFile, steps) {
  const scratch = scratchFolder();
  try {
    const stepsFile = join(scratch.folder, 'steps.txt');
    writeFileSync(stepsFile, steps.join('\n') + '\n');
    execFileSync(join(linuxBuild, 'tests', 'editor_frames'), [textureFile, stepsFile, scratch.folder],
                 { stdio: ['ignore', 'ignore', 'pipe'], timeout: 120000 });
    const frames = new Map();
    for (const file of readdirSync(scratch.folder))
      if (file.endsWith('.png')) frames.set(file.slice(0, -4), readPng(join(scratch.folder, file)));
    return frames;
  } finally {
    scratch.remove();
  }
}
