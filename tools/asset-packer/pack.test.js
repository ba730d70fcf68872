'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const zlib = require('zlib');
const { perfectHash, hashParts, slotOf, inlineScripts, packFolder } = require('./pack.js');

function lookup(layout, key) {
  const parts = hashParts(layout.hashKey, key);
  const [d0, d1] = layout.displacements[Number(parts.g % BigInt(layout.displacements.length))];
  return layout.entries[slotOf(parts, d0, d1, layout.entries.length)];
}

function folder(files) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pack-'));
  for (const [name, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
    fs.writeFileSync(path.join(dir, name), text);
  }
  return dir;
}

test('every key lands in its own slot and is found again', () => {
  for (const n of [1, 2, 7, 58, 300]) {
    const keys = Array.from({ length: n }, (_, i) => '/locales/k' + i + '.json');
    const layout = perfectHash(keys);
    assert.strictEqual(layout.displacements.length, Math.ceil(n / 5));
    assert.deepStrictEqual([...layout.entries].sort(), [...keys].sort());
    for (const key of keys) assert.strictEqual(lookup(layout, key), key);
  }
});

test('script hashes do not depend on line ends; pages get hashes of inline scripts only', () => {
  const body = 'let a = 1;\nlet b = 2;\n';
  const page = '<style nonce="x"></style><script src="a.js"></script><script></script><script>run()\r\n</script>';
  const packs = ['\n', '\r\n', '\r'].map((eol) =>
    packFolder(folder({ 'a.js': body.replace(/\n/g, eol), 'p.html': page.replace(/\r\n/g, eol) })));
  for (const packed of packs) {
    assert.deepStrictEqual(packed.globalHashes, packs[0].globalHashes);
    assert.deepStrictEqual(packed.pages.get('/p.html'), packs[0].pages.get('/p.html'));
    assert.strictEqual(packed.pages.get('/p.html').length, 1);
  }
  assert.match(packs[0].globalHashes[0], /^'sha256-[A-Za-z0-9+/]{43}='$/);
  // The stored bytes keep their own line ends.
  assert.strictEqual(zlib.brotliDecompressSync(packs[1].files.get('/a.js')).toString(), body.replace(/\n/g, '\r\n'));
  assert.deepStrictEqual(inlineScripts('<script type="module" src=x.js></script><SCRIPT>a</SCRIPT>'), ['a']);
});
