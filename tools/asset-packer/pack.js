#!/usr/bin/env node
// Packs the web front end into a C++ source of read-only tables (see
// src/builtin_config/embedded_assets.hpp): every file Brotli-compressed under
// its key, the script hashes of the pages' policy, perfect-hash lookups.
//
//   node pack.js --ui DIR --out FILE.cpp [--icon FILE.ico]
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');

const MASK64 = (1n << 64n) - 1n;
const MASK32 = (1n << 32n) - 1n;

// Same function as embedded::table_hash.
function tableHash(hashKey, text) {
  let h = 0xcbf29ce484222325n ^ hashKey;
  for (const b of Buffer.from(text, 'utf8')) {
    h ^= BigInt(b);
    h = (h * 0x100000001b3n) & MASK64;
  }
  h ^= h >> 33n;
  h = (h * 0xff51afd7ed558ccdn) & MASK64;
  h ^= h >> 33n;
  h = (h * 0xc4ceb93fe53e0c1an) & MASK64;
  h ^= h >> 33n;
  return h;
}

function hashParts(hashKey, key) {
  const h = tableHash(hashKey, key);
  return {
    g: h & MASK32,
    f1: h >> 32n,
    f2: ((h * 0x9e3779b97f4a7c15n) & MASK64) >> 32n,
  };
}

function slotOf(parts, d0, d1, n) {
  return Number(((BigInt(d0) + ((parts.f1 * BigInt(d1)) & MASK32) + parts.f2) & MASK32) % BigInt(n));
}

// Builds a perfect-hash layout: about five keys per displacement pair; the
// fullest buckets are placed first. Deterministic: the same keys give the
// same table.
function perfectHash(keys) {
  const n = keys.length;
  const buckets = Math.max(1, Math.ceil(n / 5));
  for (let seed = 0n; seed < 1000n; seed++) {
    const hashKey = tableHash(0x70656e7661737430n, 'seed' + seed);
    const groups = Array.from({ length: buckets }, (_, i) => ({ index: i, members: [] }));
    for (const key of keys) {
      const parts = hashParts(hashKey, key);
      groups[Number(parts.g % BigInt(buckets))].members.push(parts);
    }
    groups.sort((a, b) => b.members.length - a.members.length || a.index - b.index);
    const taken = new Array(n).fill(-1);
    const displacements = new Array(buckets).fill(null).map(() => [0, 0]);
    let ok = true;
    for (const group of groups) {
      if (group.members.length === 0) continue;
      let placed = false;
      search: for (let d1 = 0; d1 < n && !placed; d1++) {
        for (let d0 = 0; d0 < n; d0++) {
          const slots = group.members.map((p) => slotOf(p, d0, d1, n));
          if (new Set(slots).size !== slots.length || slots.some((s) => taken[s] !== -1)) continue;
          for (const s of slots) taken[s] = group.index;
          displacements[group.index] = [d0, d1];
          placed = true;
          break search;
        }
      }
      if (!placed) { ok = false; break; }
    }
    if (!ok) continue;
    const entries = new Array(n);
    for (const key of keys) {
      const parts = hashParts(hashKey, key);
      const [d0, d1] = displacements[Number(parts.g % BigInt(buckets))];
      entries[slotOf(parts, d0, d1, n)] = key;
    }
    return { hashKey, displacements, entries };
  }
  throw new Error('no perfect hash found for ' + n + ' keys');
}

// Line ends do not change a script's hash: CR LF and lone CR count as LF.
function normaliseLineEnds(text) {
  return text.replace(/\r\n/g, '\n').replace(/\r/g, '\n');
}

function cspHash(text) {
  return "'sha256-" + crypto.createHash('sha256').update(normaliseLineEnds(text), 'utf8').digest('base64') + "'";
}

// Non-empty inline script elements of a page (no src attribute).
function inlineScripts(html) {
  const out = [];
  const re = /<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi;
  for (let m; (m = re.exec(html)) !== null;) {
    if (/\bsrc\s*=/i.test(m[1])) continue;
    if (m[2].length > 0) out.push(m[2]);
  }
  return out;
}

function listFiles(root) {
  const out = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.isFile()) out.push(full);
    }
  };
  walk(root);
  return out.map((full) => '/' + path.relative(root, full).split(path.sep).join('/')).sort();
}

function compress(bytes) {
  return zlib.brotliCompressSync(bytes, {
    params: {
      [zlib.constants.BROTLI_PARAM_QUALITY]: 11,
      [zlib.constants.BROTLI_PARAM_LGWIN]: 22,
      [zlib.constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  });
}

// Everything the generated source holds, as plain data.
function packFolder(root) {
  const keys = listFiles(root);
  const files = new Map();
  const scriptHashes = [];
  const pages = new Map();
  for (const key of keys) {
    const bytes = fs.readFileSync(path.join(root, ...key.slice(1).split('/')));
    files.set(key, compress(bytes));
    if (key.endsWith('.js')) scriptHashes.push(cspHash(bytes.toString('utf8')));
    if (key.endsWith('.html')) pages.set(key, inlineScripts(bytes.toString('utf8')).map(cspHash));
  }
  scriptHashes.sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
  return { files, globalHashes: scriptHashes, pages };
}

function cppString(text) {
  return '"' + text.replace(/[\\"]/g, (c) => '\\' + c) + '"';
}

function byteArray(name, bytes) {
  const lines = [];
  for (let i = 0; i < bytes.length; i += 24) {
    lines.push('    ' + Array.from(bytes.subarray(i, i + 24), (b) => '0x' + b.toString(16).padStart(2, '0')).join(',') + ',');
  }
  return `alignas(4) constexpr std::uint8_t ${name}[] = {\n${lines.join('\n')}\n};\n`;
}

function displacementArray(name, displacements) {
  return `constexpr Displacement ${name}[] = {${displacements.map(([a, b]) => `{${a}u, ${b}u}`).join(', ')}};\n`;
}

function hashArray(name, hashes) {
  if (hashes.length === 0) return `constexpr std::span<const HashSource> ${name}{};\n`;
  return `constexpr HashSource ${name}_data[] = {\n${hashes.map((h) => `    {CspHash::Kind::script, ${cppString(h)}},`).join('\n')}\n};\n` +
    `constexpr std::span<const HashSource> ${name}{${name}_data};\n`;
}

function generate(packed, icon) {
  let out = '// Generated by tools/asset-packer/pack.js from ui/. Do not edit.\n' +
    '#include "builtin_config/embedded_assets.hpp"\n' +
    (icon ? '#include "builtin_config/default_window_icon.hpp"\n' : '') +
    '\nnamespace penvasto::embedded {\nnamespace {\n\n';

  const fileLayout = perfectHash([...packed.files.keys()]);
  fileLayout.entries.forEach((key, i) => { out += byteArray(`file_${i}`, packed.files.get(key)); });
  out += displacementArray('file_displacements', fileLayout.displacements);
  out += `constexpr FileEntry file_entries[] = {\n${fileLayout.entries.map((key, i) => `    {${cppString(key)}, file_${i}},`).join('\n')}\n};\n\n`;

  out += hashArray('global_hashes', packed.globalHashes);
  const pageLayout = perfectHash([...packed.pages.keys()]);
  pageLayout.entries.forEach((key, i) => { out += hashArray(`page_${i}_hashes`, packed.pages.get(key)); });
  out += displacementArray('page_displacements', pageLayout.displacements);
  out += `constexpr PageEntry page_entries[] = {\n${pageLayout.entries.map((key, i) => `    {${cppString(key)}, page_${i}_hashes},`).join('\n')}\n};\n`;
  if (icon) out += '\n' + byteArray('icon_file', icon);

  out += '\n}  // namespace\n\n' +
    'const Tables kBuildTables{\n' +
    `    .files = {0x${fileLayout.hashKey.toString(16)}ULL, file_displacements, file_entries},\n` +
    '    .global_hashes = global_hashes,\n' +
    `    .page_hashes = {0x${pageLayout.hashKey.toString(16)}ULL, page_displacements, page_entries},\n` +
    '};\n';
  if (icon) out += '\nconst std::span<const std::uint8_t> kDefaultIconFile{icon_file};\n';
  out += '\n}  // namespace penvasto::embedded\n';
  return out;
}

function main(argv) {
  const args = {};
  for (let i = 0; i < argv.length; i += 2) args[argv[i].replace(/^--/, '')] = argv[i + 1];
  if (!args.ui || !args.out) {
    process.stderr.write('usage: pack.js --ui DIR --out FILE.cpp [--icon FILE.ico]\n');
    return 2;
  }
  const packed = packFolder(path.resolve(args.ui));
  const icon = args.icon ? fs.readFileSync(args.icon) : null;
  const text = generate(packed, icon);
  fs.writeFileSync(args.out, text);
  return 0;
}

module.exports = { tableHash, perfectHash, slotOf, hashParts, cspHash, normaliseLineEnds, inlineScripts, packFolder };

if (require.main === module) process.exitCode = main(process.argv.slice(2));
