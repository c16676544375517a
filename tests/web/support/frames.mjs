// Frames of the web editor compared with the Linux editor's. WebGL has no
// GL_CLAMP, so within half a texel (of the mipmap level drawn) of the
// patch's four edges Mesa blends the texture with the black border colour,
// by up to half at the edge itself, and the browser does not. The pixels that close to an edge, or within a
// pixel where texels are smaller than that, form the band: there the Linux
// frame may be the web frame darkened by up to half for each edge near, and
// a few pixels whose centres lie on an edge may be covered by one renderer
// and not by the other.
import { channelDifference, colourAt } from './pictures.mjs';

// What two renderers may differ by, per channel.
export const tolerance = 8;
// The share of the band's pixels that one renderer covers and the other
// leaves white: 6 of 1375 were measured, after a drag that curved both edges.
export const bandFlipShare = 0.01;

// The control net after `steps`, as the editor's picking moves it: a left
// press within the pick radius selects the last point in row-major order,
// a motion puts the selected point under the pointer, a left release lets go.
export function netAfter(steps) {
  const net = [];
  for (let i = 0; i < 4; i++) {
    net.push([]);
    for (let j = 0; j < 4; j++) net[i].push([100 + 100 * j, 100 + 100 * i]);
  }
  let height = 480;
  let selected = null;
  const pointer = { x: 0, y: 0 };
  for (const step of steps) {
    const [what, a, b] = step.split(/\s+/);
    if (what === 'resize') height = Number(b);
    if (what === 'press' && a === '1') {
      selected = null;
      const [x, y] = [pointer.x, height - pointer.y];
      for (let i = 0; i < 4; i++)
        for (let j = 0; j < 4; j++)
          if ((net[i][j][0] - x) ** 2 + (net[i][j][1] - y) ** 2 < 30) selected = [i, j];
    }
    if (what === 'release' && a === '1') selected = null;
    if (what === 'move') {
      pointer.x = Number(a);
      pointer.y = Number(b);
      if (selected) net[selected[0]][selected[1]] = [pointer.x, height - pointer.y];
    }
  }
  return net;
}

// The point of the cubic Bezier curve through `controls` at t, and its
// derivative there.
function bezier(controls, t) {
  const s = 1 - t;
  const weights = [s * s * s, 3 * s * s * t, 3 * s * t * t, t * t * t];
  const slopes = [-3 * s * s, 3 * s * s - 6 * s * t, 6 * s * t - 3 * t * t, 3 * t * t];
  const at = (w) => [0, 1].map((c) => w.reduce((sum, wk, n) => sum + wk * controls[n][c], 0));
  return { point: at(weights), slope: at(slopes) };
}

// GLU's rounding of a texture side to a power of two.
export function nearestPower(side) {
  let power = 1;
  for (; side > 1 && side !== 3; side >>= 1) power *= 2;
  return side === 3 ? power * 4 : power;
}

// The four edges of the patch, each as points along it with the distance
// from it that the band reaches there: half a texel across the edge, or a
// pixel where that is less. The texel is that of the mipmap level drawn
// there, taken from the texels a pixel spans along the edge and across it,
// the coarser of the two levels it lies between. u runs along the net's rows
// and is the texture's t (its rows, `textureHeight` of them); v runs across
// the rows and is s (`textureWidth` texels).
function edgesOf(net, textureWidth, textureHeight) {
  const width = nearestPower(textureWidth), height = nearestPower(textureHeight);
  const deepest = Math.log2(Math.max(width, height));
  const column = (j) => net.map((row) => row[j]);
  const edges = [
    { along: column(0), next: column(1), acrossTexels: height, alongTexels: width },
    { along: column(3), next: column(2), acrossTexels: height, alongTexels: width },
    { along: net[0], next: net[1], acrossTexels: width, alongTexels: height },
    { along: net[3], next: net[2], acrossTexels: width, alongTexels: height },
  ];
  return edges.map(({ along, next, acrossTexels, alongTexels }) => {
    const points = [];
    for (let k = 0; k <= 200; k++) {
      const t = k / 200;
      const { point, slope } = bezier(along, t);
      // The surface's derivative across the edge: three times the step to the next row or column.
      const across = bezier(along.map((p, n) => [3 * (next[n][0] - p[0]), 3 * (next[n][1] - p[1])]), t).point;
      const acrossLength = Math.hypot(across[0], across[1]), alongLength = Math.hypot(slope[0], slope[1]);
      const texelsAPixel = Math.max(acrossTexels / acrossLength, alongTexels / alongLength);
      const level = Math.min(deepest, Math.max(0, Math.ceil(Math.log2(texelsAPixel))));
      const halfTexel = 0.5 * acrossLength / Math.max(1, acrossTexels >> level);
      points.push({ point, reach: Math.max(1, halfTexel) });
    }
    return points;
  });
}

// For each pixel of a width x height frame, how many of the edges it lies
// within the band's reach of.
export function bandOf(net, width, height, textureWidth, textureHeight) {
  const band = new Uint8Array(width * height);
  for (const edge of edgesOf(net, textureWidth, textureHeight)) {
    const near = new Uint8Array(width * height);
    for (let k = 1; k < edge.length; k++) {
      const [x0, y0] = edge[k - 1].point, [x1, y1] = edge[k].point;
      const reach = Math.max(edge[k - 1].reach, edge[k].reach);
      const length2 = (x1 - x0) ** 2 + (y1 - y0) ** 2;
      for (let y = Math.floor(Math.min(y0, y1) - reach); y <= Math.max(y0, y1) + reach; y++) {
        for (let x = Math.floor(Math.min(x0, x1) - reach); x <= Math.max(x0, x1) + reach; x++) {
          const cx = x + 0.5, cy = y + 0.5;
          const t = length2 > 0 ? Math.max(0, Math.min(1, ((cx - x0) * (x1 - x0) + (cy - y0) * (y1 - y0)) / length2)) : 0;
          const distance2 = (cx - x0 - t * (x1 - x0)) ** 2 + (cy - y0 - t * (y1 - y0)) ** 2;
          const row = height - 1 - y; // the frame's rows run down from the top
          if (distance2 <= reach * reach && x >= 0 && x < width && row >= 0 && row < height) near[row * width + x] = 1;
        }
      }
    }
    near.forEach((isNear, index) => { band[index] += isNear; });
  }
  return band;
}

const isBackground = (picture, x, y) => colourAt(picture, x, y).every((channel) => channel === 255);

// What is wrong with a band pixel: the Linux one brighter than the web one,
// or darker than the border's share makes it.
function bandProblem(observed, expected, x, y, edges) {
  const keep = 0.5 ** edges;
  const web = colourAt(observed, x, y), linux = colourAt(expected, x, y);
  return web.some((channel, k) => linux[k] > channel + tolerance || linux[k] < channel * keep - tolerance);
}

// The d x d device pixels of the web frame that make window pixel (x, y),
// at a density of d: their mean colour, and the lowest and highest value of
// each channel among those the patch or the net covers (not white).
function blockAt(observed, density, x, y) {
  const mean = [0, 0, 0], low = [255, 255, 255], high = [0, 0, 0];
  let covered = 0;
  for (let j = 0; j < density; j++) {
    for (let i = 0; i < density; i++) {
      const colour = colourAt(observed, x * density + i, y * density + j);
      colour.forEach((channel, k) => { mean[k] += channel / density ** 2; });
      if (colour.every((channel) => channel === 255)) continue;
      covered++;
      colour.forEach((channel, k) => { low[k] = Math.min(low[k], channel); high[k] = Math.max(high[k], channel); });
    }
  }
  return { mean: mean.map(Math.round), low, high, covered, all: density ** 2 };
}

// Compares a web frame with the Linux one; returns an empty string when
// they agree, or what differs, worst pixels first.
// `texture` is the texture file's [width, height]. A frame drawn at a
// density of 2 or 3 is compared a window pixel at a time: outside the band
// the mean of its device pixels is taken as the web pixel; in the band,
// where the edge may cross the window pixel and its device pixels sample
// the texture on either side of the Linux editor's one sample, the Linux
// pixel must lie between the lowest and the highest of the covered device
// pixels, darkened by the border's share, and a window pixel the edge
// crosses (some device pixels covered, some not) may be covered or not by
// the Linux editor.
export function compareFrames(observed, expected, net, texture, density = 1) {
  if (!observed)
    return 'the page gave no such frame';
  if (observed.width !== expected.width * density || observed.height !== expected.height * density)
    return `the frame is ${observed.width} x ${observed.height} device pixels, the Linux one ` +
           `${expected.width} x ${expected.height} at a density of ${density}`;
  const band = bandOf(net, expected.width, expected.height, texture[0], texture[1]);
  const failures = [];
  let bandPixels = 0, flips = 0;
  for (let y = 0; y < expected.height; y++) {
    for (let x = 0; x < expected.width; x++) {
      const edges = band[y * expected.width + x];
      const linux = colourAt(expected, x, y);
      let web, difference;
      if (density === 1) {
        web = colourAt(observed, x, y);
        difference = channelDifference(observed, expected, x, y);
      } else {
        const block = blockAt(observed, density, x, y);
        web = block.mean;
        difference = Math.max(...web.map((channel, k) => Math.abs(channel - linux[k])));
        if (edges > 0) {
          bandPixels++;
          const linuxCovered = !linux.every((channel) => channel === 255);
          if (block.covered === 0 || block.covered === block.all) {
            if (linuxCovered !== (block.covered > 0)) {
              flips++;
              continue;
            }
          } else if (!linuxCovered) {
            continue; // the edge crosses the pixel, on the side of its centre
          }
          if (linuxCovered) {
            const keep = 0.5 ** edges;
            if (linux.some((channel, k) => channel > block.high[k] + tolerance || channel < block.low[k] * keep - tolerance))
              failures.push({ x, y, difference, web, where: ', in the band' });
          }
          continue;
        }
      }
      if (edges === 0) {
        if (difference > tolerance) failures.push({ x, y, difference, web, where: '' });
        continue;
      }
      bandPixels++;
      if (isBackground(observed, x, y) !== isBackground(expected, x, y))
        flips++;
      else if (bandProblem(observed, expected, x, y, edges))
        failures.push({ x, y, difference, web, where: ', in the band' });
    }
  }
  const problems = [];
  if (flips > bandFlipShare * bandPixels)
    problems.push(`${flips} of the band's ${bandPixels} pixels are covered in one frame and not in the other`);
  if (failures.length > 0) {
    failures.sort((a, b) => b.difference - a.difference);
    problems.push(`${failures.length} pixels differ from the Linux frame by more than ${tolerance}, or in the ` +
                  'band by more than the border colour makes them' + (density > 1 ? ` (density ${density}, the ` +
                  'mean of each pixel\'s device pixels shown)' : ''));
    for (const { x, y, difference, web, where } of failures.slice(0, 6))
      problems.push(`  at (${x}, ${y}) from the top left${where}: expected ${colourAt(expected, x, y)}, ` +
                    `observed ${web} (off by ${difference})`);
  }
  return problems.join('\n');
}
