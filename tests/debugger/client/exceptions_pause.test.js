// Breaking on every script error, those a pcall catches too; pausing a
// running game; and a disconnect that ends the game.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { startGame, connect, disconnect, within } = require('./game');

test('"all" stops at the error that reaches the host and at the one pcall catches', { timeout: 60000 },
    async () => {
        const game = await startGame(['--debug-wait']);
        const dc = await connect(game.port);
        try {
            await dc.initializeRequest();
            await dc.attachRequest({});
            await dc.setExceptionBreakpointsRequest({ filters: ['all'] });
            let stopped = dc.waitForEvent('stopped');
            await dc.configurationDoneRequest();
            for (const frame of [3, 4]) {
                const event = await within(10000, stopped, `the error of frame ${frame}`);
                assert.strictEqual(event.body.reason, 'exception');
                assert.match(event.body.text, /deliberate failure/);
                const trace = await dc.stackTraceRequest({ threadId: event.body.threadId });
                assert.strictEqual(trace.body.stackFrames[0].line, 18);
                // frames, an upvalue of Update, read in Update's frame.
                const update = trace.body.stackFrames.find(f => f.source && /LuaMain/.test(f.source.path));
                const frames = await dc.evaluateRequest({ expression: 'frames', frameId: update.id });
                assert.strictEqual(frames.body.result, String(frame));
                const info = await dc.exceptionInfoRequest({ threadId: event.body.threadId });
                assert.match(info.body.description, /deliberate failure/);
                stopped = dc.waitForEvent('stopped');
                await dc.continueRequest({ threadId: event.body.threadId });
            }
            assert.strictEqual(await within(20000, game.exited, 'the game to end'), 0);
        } catch (e) {
            e.message += '\nthe game\'s log:\n' + game.log;
            throw e;
        } finally {
            await disconnect(dc, game);
            await game.stop();
        }
    });

test('pause stops a running game; a disconnect that ends the debuggee quits it', { timeout: 60000 }, async () => {
    const game = await startGame(['--debug-wait', '--set', 'quit_at=100000'], { realTime: true });
    const dc = await connect(game.port);
    try {
        await dc.initializeRequest();
        await dc.attachRequest({});
        await dc.configurationDoneRequest();
        await new Promise(resolve => setTimeout(resolve, 300));
        const stopped = dc.waitForEvent('stopped');
        await dc.pauseRequest({ threadId: 0 });
        const event = await within(10000, stopped, 'the pause');
        assert.strictEqual(event.body.reason, 'pause');
        const threads = await dc.threadsRequest();
        assert.ok(threads.body.threads.some(t => t.id === event.body.threadId && t.name === 'main'));
        await dc.disconnectRequest({ terminateDebuggee: true });
        assert.strictEqual(await within(20000, game.exited, 'the game to quit'), 0);
        assert.match(game.log, /the client disconnected and asked the game to end \(resumed from its stop\)/);
        assert.match(game.log, /the scripts quit/);
    } catch (e) {
        e.message += '\nthe game\'s log:\n' + game.log;
        throw e;
    } finally {
        await disconnect(dc, game);
        await game.stop();
    }
});
