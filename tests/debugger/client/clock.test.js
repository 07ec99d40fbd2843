// While the game is stopped its clock stands still: the frame after a long
// stop is a frame like the others, and a --delta run logs what it logs
// without the debugger.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { startGame, connect, disconnect, within, scripts } = require('./game');

const screen = path.join(scripts, 'Game', 'Screen.lua');

// Attaches, stops once at Screen.lua:12 on the given frame, waits `ms`
// there and lets the game run to its end; the game's log.
async function stopOnce(game, frame, ms) {
    const dc = await connect(game.port);
    try {
        await dc.initializeRequest();
        await dc.attachRequest({});
        await dc.setBreakpointsRequest({ source: { path: screen },
            breakpoints: [{ line: 12, hitCondition: `== ${frame}` }] });
        const stopped = dc.waitForEvent('stopped');
        await dc.configurationDoneRequest();
        const event = await within(10000, stopped, `the stop in frame ${frame}`);
        await new Promise(resolve => setTimeout(resolve, ms));
        await dc.setBreakpointsRequest({ source: { path: screen }, breakpoints: [] });
        await dc.continueRequest({ threadId: event.body.threadId });
        assert.strictEqual(await within(20000, game.exited, 'the game to end'), 0);
        return game.log;
    } finally {
        await disconnect(dc, game);
    }
}

test('the frame after a long stop is not a long frame', { timeout: 60000 }, async () => {
    const game = await startGame(['--debug-wait', '--set', 'quit_at=30'], { realTime: true });
    try {
        const log = await stopOnce(game, 10, 1200);
        const m = /longest delta ([\d.]+) s after 30 frames, game time ([\d.]+) s/.exec(log);
        assert.ok(m, log);
        assert.ok(Number(m[1]) < 0.25, `a frame took ${m[1]} s of game time`);
        assert.ok(Number(m[2]) < 1.0, `the game clock moved ${m[2]} s in 30 frames`);
    } finally {
        await game.stop();
    }
});

test('a --delta run logs the same with a stop as without the debugger', { timeout: 60000 }, async () => {
    const normalize = game => game.log.split('\n')
        .filter(line => !line.includes('debugger:'))
        .map(line => line.split(game.dir).join('<dir>'))
        .join('\n');
    const plain = await startGame(['--set', 'quit_at=20'], { debug: false });
    let without;
    try {
        assert.strictEqual(await within(20000, plain.exited, 'the plain run'), 0);
        without = normalize(plain);
    } finally {
        await plain.stop();
    }
    const debugged = await startGame(['--debug-wait', '--set', 'quit_at=20']);
    try {
        await stopOnce(debugged, 5, 300);
        assert.strictEqual(normalize(debugged), without);
        assert.match(without, /longest delta 0\.016 s after 20 frames, game time/);
    } finally {
        await debugged.stop();
    }
});
