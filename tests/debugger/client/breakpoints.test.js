// Breakpoints as an editor's gutter sets them: one after a call in the same
// function, one with a hit count, one with a condition, and a log point,
// which prints and does not stop.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const fs = require('node:fs');
const { startGame, connect, disconnect, within, scripts } = require('./game');

const screen = path.join(scripts, 'Game', 'Screen.lua');

test('hit counts, conditions and log points', { timeout: 60000 }, async () => {
    const game = await startGame(['--debug-wait']);
    const dc = await connect(game.port);
    const output = [];
    dc.on('output', event => output.push(event.body.output));
    try {
        await dc.initializeRequest();
        await dc.attachRequest({});
        await dc.setBreakpointsRequest({ source: { path: screen }, breakpoints: [
            { line: 13, hitCondition: '2' },
            { line: 7, logMessage: 'clicks was {clicks}' },
        ] });
        let stopped = dc.waitForEvent('stopped');
        await dc.configurationDoneRequest();
        let event = await within(10000, stopped, 'the second hit of line 13');
        assert.strictEqual(event.body.reason, 'breakpoint');
        let trace = await dc.stackTraceRequest({ threadId: event.body.threadId });
        assert.strictEqual(trace.body.stackFrames[0].line, 13);
        const frameId = trace.body.stackFrames[0].id;
        assert.strictEqual((await dc.evaluateRequest({ expression: 'n', frameId })).body.result, '2');
        assert.strictEqual((await dc.evaluateRequest({ expression: 'doubled', frameId })).body.result, '4');
        assert.deepStrictEqual(output.filter(line => line.startsWith('clicks was')),
            ['clicks was 0\n', 'clicks was 1\n']);

        await dc.setBreakpointsRequest({ source: { path: screen }, breakpoints: [{ line: 13, condition: 'n == 5' }] });
        stopped = dc.waitForEvent('stopped');
        await dc.continueRequest({ threadId: event.body.threadId });
        event = await within(10000, stopped, 'line 13 where n == 5');
        trace = await dc.stackTraceRequest({ threadId: event.body.threadId });
        const n = await dc.evaluateRequest({ expression: 'n', frameId: trace.body.stackFrames[0].id });
        assert.strictEqual(n.body.result, '5');

        const exited = within(10000, dc.waitForEvent('exited'), 'exited');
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

test('without --scripts a breakpoint binds by the end of its path, and the text comes by reference',
    { timeout: 60000 }, async () => {
        const game = await startGame(['--debug-wait'], { named: false });
        const dc = await connect(game.port);
        try {
            await dc.initializeRequest();
            await dc.attachRequest({});
            await dc.setBreakpointsRequest({ source: { path: '/another/checkout/scripts/Game/Screen.lua' },
                breakpoints: [{ line: 6 }] });
            const stopped = dc.waitForEvent('stopped');
            await dc.configurationDoneRequest();
            const event = await within(10000, stopped, 'the stop in Add');
            const trace = await dc.stackTraceRequest({ threadId: event.body.threadId });
            const source = trace.body.stackFrames[0].source;
            assert.strictEqual(source.path, 'Game/Screen.lua');
            assert.ok(source.sourceReference > 0);
            const text = await dc.sourceRequest({ sourceReference: source.sourceReference, source });
            assert.strictEqual(text.body.content, fs.readFileSync(screen, 'utf8'));
            await dc.setBreakpointsRequest({ source: { path: '/another/checkout/scripts/Game/Screen.lua' },
                breakpoints: [] });
            await dc.continueRequest({ threadId: event.body.threadId });
            assert.strictEqual(await within(20000, game.exited, 'the game to end'), 0);
        } finally {
            await disconnect(dc, game);
            await game.stop();
        }
    });
