#!/usr/bin/env node
// Draws the program icon, the pen-nib tile of the pages (ui/theme.js: a 32-unit
// rounded square in the default theme colour with the nib cut out in white),
// and writes it as an ICO file of six 32-bit BGRA images with AND masks.
// Same output on every run.
//
//   node tools/icon/make-icon.js resources/penvasto.ico
'use strict';

const fs = require('fs');

const SIZES = [16, 24, 32, 48, 64, 256];
const TILE = [0x6d, 0x5d, 0xfc]; // violet, the default theme's solid colour
const NIB_COLOUR = [0xff, 0xff, 0xff];
const RADIUS = 8;

// The nib of ui/theme.js in its 32-unit box: a five-sided outline with a slit
// and a round hole taken out of it.
const NIB_OUTLINE = [[10.5, 5.5], [21.5, 5.5], [25, 15], [16, 27.5], [7, 15]];
const SLIT = { x0: 15.2, x1: 16.8, y0: 17.1, y1: 25 };
const HOLE = { cx: 16, cy: 17.1 - Math.sqrt(2.2 * 2.2 - 0.8 * 0.8), r: 2.2 };

function inPolygon(x, y, points) {
  let inside = false;
  for (let i = 0, j = points.length - 1; i < points.length; j = i++) {
    const [xi, yi] = points[i];
    const [xj, yj] = points[j];
    if ((yi > y) !== (yj > y) && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
}

function inTile(x, y) {
  if (x < 0 || y < 0 || x > 32 || y > 32) return false;
  const cx = Math.min(Math.max(x, RADIUS), 32 - RADIUS);
  const cy = Math.min(Math.max(y, RADIUS), 32 - RADIUS);
  return (x - cx) ** 2 + (y - cy) ** 2 <= RADIUS * RADIUS;
}

function inNib(x, y) {
  if (!inPolygon(x, y, NIB_OUTLINE)) return false;
  if (x >= SLIT.x0 && x <= SLIT.x1 && y >= SLIT.y0 && y <= SLIT.y1) return false;
  return (x - HOLE.cx) ** 2 + (y - HOLE.cy) ** 2 > HOLE.r * HOLE.r;
}

// Straight (not premultiplied) RGBA, top row first, supersampled.
function draw(size) {
  const samples = size >= 128 ? 4 : 16;
  const out = Buffer.alloc(size * size * 4);
  const unit = 32 / size;
  for (let py = 0; py < size; py++) {
    for (let px = 0; px < size; px++) {
      let covered = 0;
      const sum = [0, 0, 0];
      for (let sy = 0; sy < samples; sy++) {
        for (let sx = 0; sx < samples; sx++) {
          const x = (px + (sx + 0.5) / samples) * unit;
          const y = (py + (sy + 0.5) / samples) * unit;
          if (!inTile(x, y)) continue;
          const colour = inNib(x, y) ? NIB_COLOUR : TILE;
          covered++;
          for (let c = 0; c < 3; c++) sum[c] += colour[c];
        }
      }
      const o = (py * size + px) * 4;
      if (covered > 0) for (let c = 0; c < 3; c++) out[o + c] = Math.round(sum[c] / covered);
      out[o + 3] = Math.round((covered * 255) / (samples * samples));
    }
  }
  return out;
}

// One ICO image: BITMAPINFOHEADER (height doubled for the mask), the colour
// rows bottom-up as BGRA, then the 1-bit AND mask bottom-up (1 = transparent).
function dibImage(size, rgba) {
  const maskStride = Math.ceil(size / 32) * 4;
  const header = Buffer.alloc(40);
  header.writeUInt32LE(40, 0);
  header.writeInt32LE(size, 4);
  header.writeInt32LE(size * 2, 8);
  header.writeUInt16LE(1, 12);
  header.writeUInt16LE(32, 14);
  header.writeUInt32LE(0, 16);
  header.writeUInt32LE(size * size * 4 + maskStride * size, 20);
  const colour = Buffer.alloc(size * size * 4);
  const mask = Buffer.alloc(maskStride * size);
  for (let y = 0; y < size; y++) {
    const row = size - 1 - y;
    for (let x = 0; x < size; x++) {
      const s = (y * size + x) * 4;
      const d = (row * size + x) * 4;
      colour[d] = rgba[s + 2];
      colour[d + 1] = rgba[s + 1];
      colour[d + 2] = rgba[s];
      colour[d + 3] = rgba[s + 3];
      if (rgba[s + 3] < 128) mask[row * maskStride + (x >> 3)] |= 0x80 >> (x & 7);
    }
  }
  return Buffer.concat([header, colour, mask]);
}

function makeIco(sizes = SIZES) {
  const images = sizes.map((size) => dibImage(size, draw(size)));
  const dir = Buffer.alloc(6 + 16 * sizes.length);
  dir.writeUInt16LE(0, 0);
  dir.writeUInt16LE(1, 2);
  dir.writeUInt16LE(sizes.length, 4);
  let offset = dir.length;
  sizes.forEach((size, i) => {
    const e = 6 + 16 * i;
    dir[e] = size >= 256 ? 0 : size;
    dir[e + 1] = size >= 256 ? 0 : size;
    dir.writeUInt16LE(1, e + 4);
    dir.writeUInt16LE(32, e + 6);
    dir.writeUInt32LE(images[i].length, e + 8);
    dir.writeUInt32LE(offset, e + 12);
    offset += images[i].length;
  });
  return Buffer.concat([dir, ...images]);
}

module.exports = { makeIco, draw };

if (require.main === module) {
  const out = process.argv[2];
  if (!out) {
    process.stderr.write('usage: make-icon.js OUT.ico\n');
    process.exitCode = 2;
  } else {
    fs.writeFileSync(out, makeIco());
  }
}
