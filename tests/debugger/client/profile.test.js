// `--profile` and `--frame-stats` on a whole run: the profile is speedscope's
// file with one profile per script stage and the fixture's functions named
// by the scripts folder's files; the run ends with the frame statistics.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { startGame, within, scripts } = require('./game');

test('a profiled run writes speedscope JSON and its frame statistics', { timeout: 60000 }, async () => {
    const file = path.join(require('node:os').tmpdir(), `virelune-profile-${process.pid}.json`);
    const game = await startGame(['--profile', file, '--frame-stats'], { debug: false });
    try {
        assert.strictEqual(await within(20000, game.exited, 'the run'), 0);
        assert.match(game.log, /frame stats: \d+ frames; frame time median [\d.]+ ms, 95th [\d.]+ ms, 99th [\d.]+ ms; garbage collector [\d.]+ ms in all/);
        const doc = JSON.parse(fs.readFileSync(file, 'utf8'));
        assert.strictEqual(doc.$schema, 'https://www.speedscope.app/file-format-schema.json');
        assert.deepStrictEqual(doc.profiles.map(p => p.name), ['script stage "hotfix"', 'script stage "main"']);
        const frame = doc.shared.frames.find(f => f.name === 'Frame');
        assert.ok(frame, JSON.stringify(doc.shared.frames.map(f => f.name)));
        assert.strictEqual(frame.file, path.join(scripts, 'Game', 'Screen.lua'));
        assert.strictEqual(frame.line, 11);
        const main = doc.profiles[1];
        const index = doc.shared.frames.indexOf(frame);
        assert.ok(main.samples.some(stack => stack.includes(index)), 'Frame is in a stack of the main stage');
    } finally {
        fs.rmSync(file, { force: true });
        await game.stop();
    }
});
