'use strict';
// Every repository path that README.md and docs/*.md name exists. A path counts when it starts
// with a folder at the repository's top (src/…, tests/…, docs/…) or is a link target; `*` and
// `<name>` in it stand for any name. Paths git ignores (build/…, tests/ui/artifacts/) are made
// by a run, not kept, and are not checked.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..', '..');

function escapeRegExp(text) { return text.replace(/[.+?^${}()|[\]\\]/g, '\\$&'); }

// One name of a path, with `*` and `<placeholder>` as wildcards.
function namePattern(name) {
  const parts = name.split(/(\*|<[^<>]*>)/).map((part) => {
    if (part === '*') return '.*';
    if (part.startsWith('<') && part.endsWith('>')) return '.+';
    return escapeRegExp(part);
  });
  return new RegExp('^' + parts.join('') + '$');
}

// A .gitignore's lines as [anchored, [name patterns]].
function ignoreRules(folder) {
  let text;
  try { text = fs.readFileSync(path.join(folder, '.gitignore'), 'utf8'); } catch { return []; }
  return text.split('\n').map((line) => line.trim()).filter((line) => line && !line.startsWith('#'))
    .map((line) => {
      const body = line.replace(/\/$/, '');
      const anchored = body.includes('/');
      return [anchored, body.replace(/^\//, '').split('/').map(namePattern)];
    });
}

function isIgnored(base, rel) {
  const names = rel.replace(/\/$/, '').split('/');
  for (let depth = 0; depth < names.length; depth++) {
    const folder = path.join(base, ...names.slice(0, depth));
    const rest = names.slice(depth);
    for (const [anchored, patterns] of ignoreRules(folder)) {
      const starts = anchored ? [0] : rest.map((_, i) => i);
      for (const at of starts) {
        if (at + patterns.length <= rest.length && patterns.every((p, i) => p.test(rest[at + i]))) return true;
      }
    }
  }
  return false;
}

// Whether something at `rel` (relative to `base`, wildcards allowed) is there.
function exists(base, rel) {
  let found = [base];
  for (const name of rel.replace(/\/$/, '').split('/')) {
    const next = [];
    for (const folder of found) {
      if (!/[*<]/.test(name)) {
        if (fs.existsSync(path.join(folder, name))) next.push(path.join(folder, name));
        continue;
      }
      let entries = [];
      try { entries = fs.readdirSync(folder); } catch { /* not a folder */ }
      const pattern = namePattern(name);
      for (const entry of entries) if (pattern.test(entry)) next.push(path.join(folder, entry));
    }
    found = next;
    if (found.length === 0) return false;
  }
  return true;
}

// [line, path relative to the repository] for every path the document names, once a line, in
// the order they come.
function namedPaths(text, docFolder, base) {
  const tops = new Set(fs.readdirSync(base, { withFileTypes: true })
    .filter((e) => e.isDirectory() && e.name !== '.git').map((e) => e.name));
  const out = [];
  text.split('\n').forEach((line, i) => {
    const found = [];
    for (const m of line.matchAll(/\]\(([^)\s]+)\)/g)) {
      const target = m[1].replace(/#.*$/, '');
      if (!target || /^[a-z][a-z0-9+.-]*:/i.test(target)) continue;
      found.push([m.index, path.relative(base, path.resolve(base, docFolder, target)).split(path.sep).join('/')]);
    }
    for (const m of line.matchAll(/[A-Za-z0-9_.*<>\/-]+/g)) {
      const token = m[0].replace(/\.+$/, '');
      const slash = token.indexOf('/');
      if (slash <= 0 || !tops.has(token.slice(0, slash))) continue;
      found.push([m.index, token]);
    }
    found.sort((a, b) => a[0] - b[0]);
    for (const rel of new Set(found.map(([, r]) => r))) out.push([i + 1, rel]);
  });
  return out;
}

function missingPaths(base, docs) {
  const missing = [];
  for (const doc of docs) {
    const text = fs.readFileSync(path.join(base, doc), 'utf8');
    for (const [line, rel] of namedPaths(text, path.dirname(doc), base)) {
      if (!isIgnored(base, rel) && !exists(base, rel)) missing.push(`${doc}:${line}: ${rel}`);
    }
  }
  return missing;
}

test('every repository path that README.md and docs/ name exists', () => {
  const docs = ['README.md', ...fs.readdirSync(path.join(root, 'docs')).filter((f) => f.endsWith('.md')).map((f) => 'docs/' + f)];
  const missing = missingPaths(root, docs);
  assert.deepStrictEqual(missing, [], 'these documents name paths the repository does not have:\n  ' + missing.join('\n  '));
});

test('the check finds the paths a document names, and only those', (t) => {
  const base = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'doc-paths-'));
  t.after(() => fs.rmSync(base, { recursive: true, force: true }));
  for (const file of ['src/a/one.cpp', 'src/a/one.hpp', 'docs/shot.png', 'fuzz/corpus/x/seed', 'build/kept']) {
    fs.mkdirSync(path.join(base, path.dirname(file)), { recursive: true });
    fs.writeFileSync(path.join(base, file), '');
  }
  fs.writeFileSync(path.join(base, '.gitignore'), '/build*/\nartifacts/\n');
  fs.writeFileSync(path.join(base, 'doc.md'), [
    'present: `src/a/one.*`, `fuzz/corpus/<name>`, `src/a/`, [shot](docs/shot.png), src/a/one.cpp.',
    'gone: `src/a/two.cpp` and src/b/*.cpp; ![](docs/none.png)',
    'not paths: /proc/self/exe, ~/.config/src/x, $HOME/src/y, https://h/src/z, a-src/w, <url>/src/v',
    'made by a run: build/run/src/penvasto, src/a/artifacts/out.png',
  ].join('\n'));
  assert.deepStrictEqual(missingPaths(base, ['doc.md']),
    ['doc.md:2: src/a/two.cpp', 'doc.md:2: src/b/*.cpp', 'doc.md:2: docs/none.png']);
});
