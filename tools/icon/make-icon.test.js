'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { makeIco } = require('./make-icon.js');

test('the committed icon is what the icon script draws', () => {
  const committed = fs.readFileSync(path.join(__dirname, '..', '..', 'resources', 'penvasto.ico'));
  assert.ok(makeIco().equals(committed), 'run: node tools/icon/make-icon.js resources/penvasto.ico');
});
