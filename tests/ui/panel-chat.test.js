'use strict';
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startSuite } = require('./lib/harness');
const { ready, shownViews, text, isHidden, turns, openAssistant } = require('./lib/panel');

let suite;
before(async () => { suite = await startSuite(); });
after(() => suite.close());

// The panel, opened on a text the way the host opens it.
function opened(options, payload, fn) {
  return suite.run('chat.html', options, async (h) => {
    await ready(h);
    await openAssistant(h, payload);
    await fn(h);
  });
}

const chip = (h, label) => h.page.locator('.chip', { hasText: label }).click();
const ask = async (h, question) => {
  await h.page.fill('#ask', question);
  await h.page.press('#ask', 'Enter');
};
const lastChat = async (h) => (await h.fake.calls('chat')).pop();
const chipsState = (h) => h.page.evaluate(() => ({
  off: document.getElementById('chips').classList.contains('off'),
  enabled: document.querySelectorAll('.chip:enabled').length,
}));

describe('Your text and its limits', () => {
  test('20,000 characters after trimming can be sent; 20,001 cannot', async () => {
    await opened({}, { text: '  ' + 'a'.repeat(20000) + '\n ', mode: 'all' }, async (h) => {
      assert.equal(await text(h, '#srcCount'), '20,000 / 20,000');
      assert.equal(await h.page.evaluate(() => document.getElementById('srcCount').classList.contains('over')), false);
      assert.equal(await isHidden(h, 'srcNote'), true);
      assert.deepEqual(await chipsState(h), { off: false, enabled: 7 });
      assert.equal(await text(h, '#scope'), 'Whole field');

      await h.page.locator('#source').press('Control+Home');
      await h.page.keyboard.press('ArrowRight');
      await h.page.keyboard.press('ArrowRight');
      await h.page.keyboard.type('b');
      assert.equal(await text(h, '#srcCount'), '20,001 / 20,000');
      assert.equal(await h.page.evaluate(() => document.getElementById('srcCount').classList.contains('over')), true);
      assert.equal(await text(h, '#srcNote'), 'Penvasto can work with up to 20,000 characters (about 3,000 words) at a time. '
        + 'Remove 1 characters, or select a smaller part in your app.');
      assert.deepEqual(await chipsState(h), { off: true, enabled: 0 });
      await ask(h, 'Shorten it');
      assert.equal(await h.page.inputValue('#ask'), '', 'the refused question is emptied');
      assert.equal((await h.fake.calls('chat')).length, 0);

      await h.page.fill('#source', '\t' + 'a'.repeat(20000) + ' ');
      await chip(h, 'Shorter');
      assert.equal((await h.fake.calls('chat')).length, 1);
      await h.fake.resolve('chat');
    });
  });

  test('the Ask box stops at 2,000 characters and its counter marks the limit', async () => {
    await opened({}, {}, async (h) => {
      assert.equal(await h.page.getAttribute('#ask', 'maxlength'), '2000');
      assert.equal(await isHidden(h, 'askCount'), true);
      await h.page.fill('#ask', 'q'.repeat(1998));
      await h.page.press('#ask', 'End');
      await h.page.keyboard.type('r');
      assert.equal(await text(h, '#askCount'), '1,999 / 2,000');
      assert.equal(await h.page.evaluate(() => document.getElementById('askCount').classList.contains('over')), false);
      await h.page.keyboard.type('stu');
      assert.equal((await h.page.inputValue('#ask')).length, 2000);
      assert.equal(await text(h, '#askCount'), '2,000 / 2,000');
      assert.equal(await h.page.evaluate(() => document.getElementById('askCount').classList.contains('over')), true);
    });
  });

  test('with Your text empty the chips are off and no scope shows, but Ask writes from scratch', async () => {
    await opened({}, { text: '   ', mode: 'selection' }, async (h) => {
      assert.deepEqual(await chipsState(h), { off: true, enabled: 0 });
      assert.equal(await isHidden(h, 'scope'), true);
      assert.equal(await text(h, '#srcCount'), '');
      await ask(h, 'A haiku about tea');
      const call = await lastChat(h);
      assert.deepEqual(call.args.messages, [{ role: 'user', content: 'My text field is empty. Write this for me: A haiku about tea' }]);
      assert.deepEqual(call.args.onEvent, { __channel__: 0 });
      assert.equal((await turns(h))[0].label, 'Ask: A haiku about tea');
      await h.fake.resolve('chat');
    });
  });
});

describe('sending and streaming', () => {
  test('a chip sends the text and its instruction in one message', async () => {
    await opened({}, { text: 'Hi', mode: 'selection' }, async (h) => {
      assert.equal(await text(h, '#scope'), 'Selected text');
      await chip(h, 'Shorter');
      const { args } = await lastChat(h);
      assert.equal(args.messages.length, 1);
      assert.equal(args.messages[0].role, 'user');
      assert.deepEqual(args.messages[0].content.split('\n'),
        ['Here is my text:', '"""', 'Hi', '"""', '', 'Say the same thing in fewer words.']);
      const [turn] = await turns(h);
      assert.equal(turn.label, 'Shorter');
      assert.equal(turn.cursor, true);
      assert.equal(turn.bar, null);
      assert.deepEqual(await chipsState(h), { off: true, enabled: 0 });
      assert.equal(await h.page.getAttribute('#sendBtn', 'aria-label'), 'Stop');
      assert.equal(await h.page.getAttribute('#sendBtn', 'title'), 'Stop');
      assert.equal(await isHidden(h, 'stopIcon'), false);
      assert.equal(await isHidden(h, 'sendIcon'), true);
      await h.fake.send({ type: 'delta', text: 'Hey.' });
      await h.fake.resolve('chat');
      await h.until(() => !!document.querySelector('.bar'));
      assert.equal(await h.page.getAttribute('#sendBtn', 'aria-label'), 'Send');
      assert.equal(await h.page.getAttribute('#sendBtn', 'title'), 'Send (Enter)');
    });
  });

  test('each piece is one text change in the kept version node, drawn before the next frame', async () => {
    await opened({}, { text: 'Hi' }, async (h) => {
      await chip(h, 'Improve');
      const seen = await h.page.evaluate(async () => {
        const node = document.querySelector('.turn');
        const changes = [];
        const observer = new MutationObserver((records) => changes.push(...records.map((r) => r.type)));
        observer.observe(document.getElementById('thread'), { childList: true, subtree: true, characterData: true, attributes: true });
        const texts = [];
        for (let i = 0; i < 50; i++) {
          window.__fake.send(undefined, { type: 'delta', text: 'w' + i + ' ' });
          texts.push(document.querySelector('.turn .out').textContent);
        }
        window.__fake.send(undefined, { type: 'delta', text: '' });
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        changes.push(...observer.takeRecords().map((r) => r.type));
        return { kept: document.querySelector('.turn') === node, changes, third: texts[2], last: texts[49] };
      });
      assert.equal(seen.kept, true);
      assert.deepEqual(seen.changes, Array(50).fill('characterData'));
      assert.equal(seen.third, 'w0 w1 w2 ');
      assert.ok(seen.last.endsWith('w48 w49 '));
      await h.fake.resolve('chat');
      await h.until(() => !!document.querySelector('.bar'));
      const [turn] = await turns(h);
      assert.equal(turn.out, Array.from({ length: 50 }, (_, i) => 'w' + i).join(' '));
      assert.equal(turn.size, `· ${turn.out.length} characters`);
      assert.equal(turn.cursor, false);
    });
  });

  test('a long answer streams line by line yet reads, wraps, copies and scrolls as one text', async () => {
    // a line far longer than a text run, blank lines, indents, and pieces that hold or start with line feeds
    const words = Array.from({ length: 400 }, (_, i) => 'word' + i);
    const answer = 'Title\n\n' + words.join(' ') + '\n\n\n  indented line\n' + words.slice(0, 40).join(' ') + ' ';
    const pieces = answer.match(/\s*\S+|\s+$/g);
    await opened({ viewport: { width: 420, height: 560 } }, { text: 'Hi' }, async (h) => {
      await h.page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
      await chip(h, 'Improve');
      // the answer as it stands beside the same paragraph holding it as one text node
      const look = () => h.page.evaluate(() => {
        const p = document.querySelector('.turn .out');
        const ref = p.cloneNode(false);
        ref.append(p.textContent, Object.assign(document.createElement('span'), { className: 'cursor' }));
        p.after(ref);
        const box = (e) => {
          const r = e.getBoundingClientRect();
          const c = e.querySelector('.cursor').getBoundingClientRect();
          return [r.width, r.height, c.left - r.left, c.top - r.top];
        };
        const layout = [box(p), box(ref)];
        ref.remove();
        const thread = document.getElementById('thread');
        return {
          text: p.textContent, layout, blocks: p.querySelectorAll('.line').length,
          atEnd: thread.scrollHeight > thread.clientHeight && thread.scrollTop + thread.clientHeight >= thread.scrollHeight - 1,
        };
      });
      const frames = () => h.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const largest = await h.page.evaluate(async (list) => {
        let most = 0;
        const observer = new MutationObserver((records) => {
          for (const r of records) if (r.type === 'characterData') most = Math.max(most, r.target.length);
        });
        observer.observe(document.getElementById('thread'), { subtree: true, characterData: true });
        for (const piece of list) {
          window.__fake.send(undefined, { type: 'delta', text: piece });
          if (/ word(300|390)$/.test(piece)) await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        }
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        observer.disconnect();
        return most;
      }, pieces);
      assert.ok(largest <= 1100, `a piece changed a text of ${largest} characters`);
      let seen = await look();
      assert.equal(seen.text, answer);
      assert.deepEqual(seen.layout[0], seen.layout[1]);
      assert.equal(seen.atEnd, true, 'the list follows the end of the answer');
      assert.ok(seen.blocks > answer.split('\n').length, `${seen.blocks} blocks`);

      await h.page.evaluate(() => getSelection().selectAllChildren(document.querySelector('.turn .out')));
      await h.page.keyboard.press('Control+C');
      assert.equal(await h.page.evaluate(() => navigator.clipboard.readText()), answer);

      // a narrower panel wraps the answer anew
      await h.page.setViewportSize({ width: 300, height: 560 });
      await h.fake.send({ type: 'delta', text: ' more' });
      await frames();
      seen = await look();
      assert.equal(seen.text, answer + ' more');
      assert.deepEqual(seen.layout[0], seen.layout[1]);

      const name = await h.page.locator('.turn .pick').ariaSnapshot();
      await h.fake.resolve('chat');
      await h.until(() => !!document.querySelector('.bar'));
      const done = await h.page.evaluate(() => {
        const p = document.querySelector('.turn .out');
        getSelection().selectAllChildren(p);
        return [p.textContent, getSelection().toString()];
      });
      assert.deepEqual(done, [(answer + ' more').trim(), (answer + ' more').trim()]);
      // assistive technology reads the version as one text, as before the answer was split
      const flat = (x) => x.replace(/\s+/g, ' ');
      assert.ok(flat(name).includes(flat(answer).trim()), name.slice(0, 200));
    });
  });

  test('the version that has streamed keeps its nodes at the end, trimmed as a drawing of it would be', async () => {
    const cases = [
      ['blank lines and spaces at both ends', ['\n\n  Hello', ' world.\n', 'Second line  \n\n', ' \n']],
      ['a cut answer', ['Short', ' one.'], true],
      ['nothing to trim', ['One', ' two']],
      ['lines long enough to have rows closed off',
        Array.from({ length: 90 }, (_, i) => (i === 45 ? '\n' : '') + Array.from({ length: 10 }, (_, j) => ' word' + (i * 10 + j)).join(''))],
    ];
    for (const [name, pieces, cut] of cases) {
      await opened({}, { text: 'Hi' }, async (h) => {
        await chip(h, 'Improve');
        const frames = () => h.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        for (const [i, text] of pieces.entries()) {
          await h.fake.send({ type: 'delta', text });
          if (i % 10 === 9) await frames();  // a frame now and then closes rows off a long line
        }
        if (cut) await h.fake.send({ type: 'cut' });
        const blocks = await h.page.evaluate(() => document.querySelectorAll('.turn .out .line').length);
        assert.ok(blocks >= pieces.join('').split('\n').length, name);
        if (pieces.length > 50) assert.ok(blocks > 2, `${name}: ${blocks} blocks`);
        await h.page.evaluate(() => {
          window.__streamed = document.querySelector('.turn .out');
          // the blocks as the end's own task left them, before any frame
          new MutationObserver((records, observer) => {
            if (!document.querySelector('.bar')) return;
            window.__blocksAtEnd = document.querySelectorAll('.turn .out .line').length;
            observer.disconnect();
          }).observe(document.body, { childList: true, subtree: true });
        });
        await h.fake.resolve('chat');
        await h.until(() => !!document.querySelector('.bar'));
        if (pieces.length > 50) {
          // laying the long line out whole is left to the frame after the end's
          const atEnd = await h.page.evaluate(() => window.__blocksAtEnd);
          assert.ok(atEnd > pieces.join('').trim().split('\n').length, `${name}: ${atEnd} blocks at the end`);
        }
        await frames();
        const shape = () => h.page.evaluate(() => {
          const p = document.querySelector('.turn .out');
          const box = p.getBoundingClientRect();
          return {
            kept: p === window.__streamed,
            lines: Array.from(p.children, (l) => [l.className, l.textContent]),
            text: p.textContent, height: box.height, cursor: !!document.querySelector('.cursor'),
            turn: document.querySelector('.turn').textContent, bar: document.querySelectorAll('.bar').length,
          };
        });
        const ended = await shape();
        assert.equal(ended.kept, true, name);
        assert.equal(ended.text, pieces.join('').trim(), name);
        // the same turn drawn anew (a click on it) looks the same
        await h.page.click('.turn .pick');
        const drawn = await shape();
        assert.equal(drawn.kept, false, name);
        assert.deepEqual({ ...ended, kept: null }, { ...drawn, kept: null }, name);
        const [turn] = await turns(h);
        assert.equal(turn.size, `· ${ended.text.length.toLocaleString('en')} characters`, name);
      });
    }
  });

  test('a follow-up continues the version it asks about, with a label cut at 36 code points', async () => {
    await opened({}, { text: 'Hi' }, async (h) => {
      await chip(h, 'Formal');
      await h.fake.send({ type: 'delta', text: '  Hello.  ' });
      await h.fake.resolve('chat');
      await h.until(() => !!document.querySelector('.bar'));
      assert.equal((await turns(h))[0].size, '· 6 characters');
      const question = '😀'.repeat(40);
      await ask(h, '  ' + question + '  ');
      const first = (await h.fake.calls('chat'))[0].args.messages;
      const { args } = await lastChat(h);
      assert.deepEqual(args.messages, [
        ...first,
        { role: 'assistant', content: 'Hello.' },
        { role: 'user', content: question },
      ]);
      const second = (await turns(h))[1];
      assert.equal(second.label, 'Ask: ' + '😀'.repeat(36) + '…');
      await h.fake.send({ type: 'delta', text: 'x' });
      await h.fake.resolve('chat');
      await h.until(() => document.querySelectorAll('.bar').length === 1 && !document.querySelector('.cursor'));
      const list = await turns(h);
      assert.deepEqual(list.map((t) => [t.sel, t.tag, t.checked, t.tabIndex]),
        [[false, null, 'false', -1], [true, 'Selected · 2 of 2', 'true', 0]]);
      assert.equal(list[1].size, '· 1 character');
    });
  });

  test('stop before any text, an empty stream, and stop after some text', async () => {
    await opened({}, { text: 'Hi', canReplace: true, mode: 'all' }, async (h) => {
      await chip(h, 'Longer');
      await h.page.click('#sendBtn');
      assert.deepEqual((await h.fake.names()).slice(-1), ['stop_chat']);
      let [turn] = await turns(h);
      assert.equal(turn.cursor, false);
      assert.equal(turn.bar, null);
      assert.deepEqual(await chipsState(h), { off: false, enabled: 7 }, 'a new request may start at once');
      await h.fake.resolve('chat');
      await h.until(() => document.querySelector('.turn .out').textContent === '(stopped)');
      [turn] = await turns(h);
      assert.equal(turn.err, true);
      assert.equal(turn.size, null);

      await chip(h, 'Longer');
      await h.fake.resolve('chat');
      await h.until(() => document.querySelectorAll('.turn.err').length === 2);
      assert.equal((await turns(h))[1].out, '(empty reply)');

      await chip(h, 'Longer');
      await h.fake.send({ type: 'delta', text: 'Half an ans' });
      await h.page.click('#sendBtn');
      await h.fake.resolve('chat');
      await h.until(() => !!document.querySelector('.bar'));
      turn = (await turns(h))[2];
      assert.equal(turn.out, 'Half an ans');
      assert.equal(turn.size, '· 11 characters');
      assert.deepEqual(turn.bar, ['ReplaceCtrl+↵', 'Copy', 'Use as my text']);
      // a radio's content is presentational to assistive technology: no button may sit inside one
      assert.equal(await h.page.evaluate(() => document.querySelectorAll('#thread [role=radio] button').length), 0);
    });
  });

  test('the streaming cursor blinks unless the computer asks for reduced motion', async () => {
    for (const [reducedMotion, want] of [['no-preference', 'pv-blink'], ['reduce', 'none']]) {
      await opened({ reducedMotion }, { text: 'Hi' }, async (h) => {
        await chip(h, 'Improve');
        assert.equal(await h.page.evaluate(() => getComputedStyle(document.querySelector('.cursor')).animationName), want);
        await h.fake.resolve('chat');
      });
    }
  });

  test('a stopped request finishing late leaves the newer one streaming', async () => {
    await opened({}, { text: 'Hi' }, async (h) => {
      await chip(h, 'Improve');
      await h.page.click('#sendBtn');
      await chip(h, 'Friendly');
      await h.fake.resolve('chat');
      await h.until(() => document.querySelector('.turn .out').textContent === '(stopped)');
      assert.equal(await h.page.getAttribute('#sendBtn', 'aria-label'), 'Stop');
      assert.equal((await turns(h))[1].cursor, true);
      await h.fake.send({ type: 'delta', text: 'Hey!' }, 1);
      await h.fake.resolve('chat');
      await h.until(() => !!document.querySelector('.bar'));
    });
  });

  test('failures: the error text, the offline state, the sign-in gate', async () => {
    await opened({}, { text: 'Hi' }, async (h) => {
      await chip(h, 'Improve');
      await h.fake.send({ type: 'cut' });
      await h.fake.send({ type: 'delta', text: 'Some' });
      await h.until(() => !!document.querySelector('.turn .cut'));
      assert.equal(await text(h, '.turn .cut'), 'This reply reached Penvasto’s maximum length (about 6,000 words) '
        + 'and may be cut off. Try a shorter part of your text.');
      await h.fake.reject('chat', { code: 'too_long_chat', message: 'x' });
      await h.until(() => !!document.querySelector('.turn.err'));
      let [turn] = await turns(h);
      assert.equal(turn.out, 'This conversation got too long. Click “Use as my text” on the version you like and continue from there.');
      assert.equal(turn.cut, null, 'a failed version shows only its error');
      assert.equal(turn.bar, null);

      // a question about a failed version starts over on Your text
      await ask(h, 'Try again please');
      assert.equal((await lastChat(h)).args.messages.length, 1);
      assert.match((await lastChat(h)).args.messages[0].content, /^Here is my text:/);
      await h.fake.reject('chat', { code: 'offline', message: '' });
      await h.until(() => !document.getElementById('strip').hidden);
      assert.deepEqual(await chipsState(h), { off: true, enabled: 0 });
      await ask(h, 'Anything');
      assert.equal((await h.fake.calls('chat')).length, 2, 'offline refuses to send');

      await h.fake.setAccount({ error: { code: 'signed_out', message: '' } });
      await h.page.click('#stripLink');
      await h.until(() => !document.getElementById('signedOutView').hidden);
    });
  });

  test('a signed-out answer reads the account, which shows the sign-in gate', async () => {
    await opened({}, { text: 'Hi' }, async (h) => {
      await chip(h, 'Improve');
      await h.fake.setAccount({ error: { code: 'signed_out', message: '' } });
      await h.fake.reject('chat', { code: 'signed_out', message: '' });
      await h.until(() => !document.getElementById('signedOutView').hidden);
      assert.deepEqual(await shownViews(h), ['signedOutView']);
    });
  });
});

describe('versions and the action bar', () => {
  async function threeVersions(h) {
    for (const label of ['Improve', 'Shorter', 'Formal']) {
      await chip(h, label);
      await h.fake.send({ type: 'delta', text: label + ' answer' });
      await h.fake.resolve('chat');
      await h.until((l) => document.querySelector('.turn.sel .lab').textContent === l
        && !!document.querySelector('.turn.sel .bar'), label);
    }
  }
  const selectedLabel = (h) => text(h, '.turn.sel .lab');

  test('a click or the arrow keys choose a version, clamped at both ends', async () => {
    await opened({}, { text: 'Hi' }, async (h) => {
      await threeVersions(h);
      assert.equal(await text(h, '.turn.sel .vtag'), 'Selected · 3 of 3');
      await h.page.locator('.turn .lab', { hasText: 'Improve' }).click();
      assert.equal(await selectedLabel(h), 'Improve');
      assert.equal(await text(h, '.turn.sel .vtag'), 'Selected · 1 of 3');
      assert.equal(await h.page.locator('.turn .vtag').count(), 1);
      await h.page.keyboard.press('ArrowUp');
      assert.equal(await selectedLabel(h), 'Improve');
      await h.page.keyboard.press('ArrowDown');
      assert.equal(await selectedLabel(h), 'Shorter');
      await h.page.keyboard.press('ArrowDown');
      await h.page.keyboard.press('ArrowDown');
      assert.equal(await selectedLabel(h), 'Formal');
      assert.equal(await h.page.evaluate(() => document.activeElement.querySelector('.lab').textContent), 'Formal');
      // a click on a button of the bar does not choose anything else
      await h.page.keyboard.press('ArrowUp');
      await h.page.locator('.turn.sel .bar button', { hasText: 'Copy' }).click();
      assert.equal(await selectedLabel(h), 'Shorter');
    });
  });

  test('Replace, Insert and Ctrl+Enter follow canReplace and the capture mode', async () => {
    const cases = [
      [{ canReplace: false, mode: 'all' }, null],
      [{ canReplace: true, mode: 'all' }, 'ReplaceCtrl+↵'],
      [{ canReplace: true, mode: 'none' }, 'InsertCtrl+↵'],
    ];
    for (const [payload, button] of cases) {
      await opened({}, Object.assign({ text: 'Hi' }, payload), async (h) => {
        await chip(h, 'Improve');
        await h.fake.send({ type: 'delta', text: 'Better' });
        await h.fake.resolve('chat');
        await h.until(() => !!document.querySelector('.bar'));
        assert.equal((await turns(h))[0].bar[0], button || 'Copy');
        await h.page.focus('#source');
        await h.page.keyboard.press('Control+Enter');
        if (button) await h.page.click('.bar .replace');
        const replaced = (await h.fake.calls('replace_text')).map((c) => c.args);
        assert.deepEqual(replaced, button ? [{ text: 'Better' }, { text: 'Better' }] : []);
      });
    }
  });

  test('Copy reads Copied for 1400 ms once the copy succeeded', async () => {
    await opened({ clock: true }, { text: 'Hi' }, async (h) => {
      await chip(h, 'Improve');
      await h.fake.send({ type: 'delta', text: 'Copied text' });
      await h.fake.resolve('chat');
      await h.page.clock.runFor(50);
      await h.until(() => !!document.querySelector('.bar'));
      const copyLabel = () => h.page.locator('.bar .sec').first().textContent();
      await h.fake.setHold('copy_text', true);
      await h.page.locator('.bar .sec').first().click();
      assert.equal(await copyLabel(), 'Copy', 'not before the host has copied');
      await h.fake.resolve('copy_text');
      assert.deepEqual((await h.fake.calls('copy_text'))[0].args, { text: 'Copied text' });
      assert.equal(await copyLabel(), 'Copied');
      await h.page.clock.runFor(1399);
      assert.equal(await copyLabel(), 'Copied');
      await h.page.clock.runFor(1);
      assert.equal(await copyLabel(), 'Copy');

      // a redraw meanwhile builds a bar that reads Copy
      await h.page.locator('.bar .sec').first().click();
      await h.fake.resolve('copy_text');
      assert.equal(await copyLabel(), 'Copied');
      await h.page.locator('.turn .lab').click();
      assert.equal(await copyLabel(), 'Copy');

      // a failed copy keeps the label
      await h.fake.setHold('copy_text', false);
      await h.fake.setFail('copy_text', 'clipboard busy');
      await h.page.locator('.bar .sec').first().click();
      await h.page.clock.runFor(10);
      assert.equal(await copyLabel(), 'Copy');
    });
  });

  test('Use as my text keeps the first original; Restore and Ctrl+Z outside Your text bring it back', async () => {
    await opened({}, { text: 'My draft', mode: 'selection' }, async (h) => {
      for (const answer of ['First', 'Second']) {
        await chip(h, 'Improve');
        await h.fake.send({ type: 'delta', text: answer });
        await h.fake.resolve('chat');
        await h.until((a) => document.querySelector('.turn.sel .out').textContent === a
          && !!document.querySelector('.turn.sel .bar'), answer);
        await h.page.locator('.turn.sel .bar button', { hasText: 'Use as my text' }).click();
        assert.equal(await h.page.inputValue('#source'), answer);
      }
      assert.equal(await isHidden(h, 'restoreBtn'), false);
      assert.equal(await isHidden(h, 'scope'), true);
      await h.page.click('#restoreBtn');
      assert.equal(await h.page.inputValue('#source'), 'My draft');
      assert.equal(await isHidden(h, 'restoreBtn'), true);
      assert.equal(await text(h, '#scope'), 'Selected text');

      await h.page.locator('.turn.sel .bar button', { hasText: 'Use as my text' }).click();
      // inside Your text, Ctrl+Z is the text area's own undo
      await h.page.focus('#source');
      await h.page.keyboard.press('Control+z');
      assert.equal(await isHidden(h, 'restoreBtn'), false);
      await h.page.focus('#ask');
      await h.page.keyboard.press('Control+Z');
      assert.equal(await h.page.inputValue('#source'), 'My draft');
      assert.equal(await isHidden(h, 'restoreBtn'), true);
    });
  });

  test('Ctrl+Z restores by the physical key on layouts without Latin letters, never with Shift', async () => {
    const cases = [
      // key, code, shift, restores
      ['z', 'KeyZ', false, true],
      ['Z', 'KeyZ', false, true],
      ['я', 'KeyZ', false, true], // Russian
      ['ζ', 'KeyZ', false, true], // Greek
      ['ז', 'KeyZ', false, true], // Hebrew
      ['ئ', 'KeyZ', false, true], // Arabic
      ['Я', 'KeyZ', true, false],
      ['Z', 'KeyZ', true, false],
      ['y', 'KeyZ', false, false], // German: the key under the Z of a US keyboard is Y
      ['z', 'KeyY', false, true], // and its Z sits where Y is
    ];
    await opened({}, { text: 'My draft' }, async (h) => {
      await chip(h, 'Improve');
      await h.fake.send({ type: 'delta', text: 'Better' });
      await h.fake.resolve('chat');
      await h.until(() => !!document.querySelector('.turn.sel .bar'));
      for (const [key, code, shiftKey, restores] of cases) {
        await h.page.locator('.turn.sel .bar button', { hasText: 'Use as my text' }).click();
        await h.page.focus('#ask');
        const prevented = await h.page.evaluate(([k, c, s]) => !document.activeElement.dispatchEvent(new KeyboardEvent('keydown',
          { key: k, code: c, ctrlKey: true, shiftKey: s, bubbles: true, cancelable: true })), [key, code, shiftKey]);
        assert.equal(await h.page.inputValue('#source'), restores ? 'My draft' : 'Better', `${key} ${code} shift=${shiftKey}`);
        assert.equal(prevented, restores);
        await h.page.evaluate(() => { if (!document.getElementById('restoreBtn').hidden) document.getElementById('restoreBtn').click(); });
      }
    });
  });

  test('the focus stays on the control used when its group is rebuilt', async () => {
    const focused = (h) => h.page.evaluate(() => {
      const a = document.activeElement;
      return a.getAttribute('role') === 'radio' ? 'version ' + a.querySelector('.lab').textContent : a.textContent;
    });
    await opened({}, { text: 'Hi' }, async (h) => {
      // a chip is off while its answer streams: the focus goes to the new version and stays there
      await h.page.locator('.chip', { hasText: 'Improve' }).focus();
      await h.page.keyboard.press('Enter');
      assert.equal(await focused(h), 'version Improve');
      await h.fake.send({ type: 'delta', text: 'Better' });
      await h.until(() => document.querySelector('.turn .out').textContent.startsWith('Better'));
      assert.equal(await focused(h), 'version Improve');
      await h.fake.resolve('chat');
      await h.until(() => !!document.querySelector('.turn.sel .bar'));
      assert.equal(await focused(h), 'version Improve');

      await h.page.locator('.turn.sel .bar button', { hasText: 'Use as my text' }).focus();
      await h.page.keyboard.press('Enter');
      assert.equal(await h.page.inputValue('#source'), 'Better');
      assert.equal(await focused(h), 'Use as my text');
    });
  });

  test('a new opening stops the stream and starts afresh on the new text', async () => {
    await opened({}, { text: 'Old', canReplace: true }, async (h) => {
      await chip(h, 'Improve');
      await h.page.fill('#ask', 'half typed');
      await openAssistant(h, { text: 'New text', mode: 'selection', canReplace: false });
      assert.deepEqual((await h.fake.names()).filter((n) => n === 'stop_chat'), ['stop_chat']);
      assert.deepEqual(await turns(h), []);
      assert.equal(await h.page.inputValue('#source'), 'New text');
      assert.equal(await h.page.inputValue('#ask'), '');
      await h.until(() => document.activeElement === document.getElementById('ask'));
      await h.fake.resolve('chat');
      await h.until(() => !document.getElementById('empty').hidden);
      assert.deepEqual(await turns(h), []);
    });
  });

  test('the panel shown before the new text arrives holds nothing of the last opening', async () => {
    await opened({}, { text: 'Old private text', mode: 'selection', canReplace: true }, async (h) => {
      await chip(h, 'Improve');
      await h.fake.send({ type: 'delta', text: 'Old answer' });
      await h.until(() => document.querySelector('.turn .out').textContent === 'Old answer');
      await h.page.click('#settingsBtn');
      // in the same task as the event, so before any frame could draw the old state
      const seen = await h.page.evaluate(() => {
        window.__fake.emit('assistant-opening', null);
        return { source: document.getElementById('source').value, shown: document.body.innerText };
      });
      assert.equal(seen.source, '');
      assert.equal(seen.shown.includes('Old'), false, seen.shown);
      assert.deepEqual(await shownViews(h), ['mainView']);
      assert.deepEqual(await turns(h), []);
      await openAssistant(h, { text: 'New text', mode: 'all', canReplace: true });
      assert.equal(await h.page.inputValue('#source'), 'New text');
    });
  });
});

describe('chips', () => {
  test('a row taller than its box fades out until it is scrolled to the end', async () => {
    const shortcuts = Array.from({ length: 12 }, (_, i) => ({ id: 'c' + i, label: 'Quite a long shortcut ' + i, prompt: 'p' + i }));
    await opened({ settings: { shortcuts } }, { text: 'Hi' }, async (h) => {
      await h.until(() => document.getElementById('chips').classList.contains('fade'));
      assert.equal(await h.page.locator('.chip').count(), 12);
      assert.equal(await h.page.getAttribute('.chip >> nth=3', 'title'), 'p3');
      await h.page.evaluate(() => { const c = document.getElementById('chips'); c.scrollTop = c.scrollHeight; });
      await h.until(() => !document.getElementById('chips').classList.contains('fade'));
    });
  });

  test('an empty stored list shows no chips', async () => {
    await opened({ settings: { shortcuts: [] } }, { text: 'Hi' }, async (h) => {
      assert.equal(await h.page.locator('.chip').count(), 0);
    });
  });
});
