// `virelune dev SCRIPTS --debug`: the editor's breakpoint in the scripts
// folder's own file binds, and the stop names that file.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { startGame, connect, disconnect, within, scripts } = require('./game');

test('under virelune dev a breakpoint in the scripts folder stops there', { timeout: 60000 }, async () => {
    const game = await startGame(['--debug-wait'], { dev: true });
    const dc = await connect(game.port);
    const screen = path.join(scripts, 'Game', 'Screen.lua');
    try {
        await dc.initializeRequest();
        await dc.attachRequest({});
        const verified = within(10000, dc.waitForEvent('breakpoint'), 'the breakpoint to bind');
        const set = await dc.setBreakpointsRequest({ source: { path: screen }, breakpoints: [{ line: 6 }] });
        assert.strictEqual(set.body.breakpoints.length, 1);
        const stopped = dc.waitForEvent('stopped');
        await dc.configurationDoneRequest();
        const event = await within(10000, stopped, 'the stop in Add');
        assert.strictEqual(event.body.reason, 'breakpoint');
        const bound = await verified;
        assert.strictEqual(bound.body.breakpoint.verified, true);
        const trace = await dc.stackTraceRequest({ threadId: event.body.threadId });
        const top = trace.body.stackFrames[0];
        assert.strictEqual(top.line, 6);
        assert.strictEqual(top.source.path, screen, 'the scripts folder\'s file, which the editor opens');
        const a = await dc.evaluateRequest({ expression: 'a + b', frameId: top.id });
        assert.strictEqual(a.body.result, '2');
        await dc.setBreakpointsRequest({ source: { path: screen }, breakpoints: [] });
        const exited = within(20000, dc.waitForEvent('exited'), 'exited');
        await dc.continueRequest({ threadId: event.body.threadId });
        assert.strictEqual((await exited).body.exitCode, 0);
    } catch (e) {
        e.message += '\nthe game\'s log:\n' + game.log;
        throw e;
    } finally {
        await disconnect(dc, game);
        await game.stop();
    }
});
