// While the game is stopped the host's own threads go on: a message the
// scripts sent is written, its answer read and kept, and the scripts get it
// once the game goes on.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { startGame, connect, disconnect, within, scripts } = require('./game');

test('the socket keeps its I/O while the game is stopped', { timeout: 60000 }, async () => {
    let received = Buffer.alloc(0);
    let arrived;
    const came = new Promise(resolve => { arrived = resolve; });
    const echo = net.createServer(socket => {
        socket.on('error', () => {});
        socket.on('data', data => {
            received = Buffer.concat([received, data]);
            socket.write(data);
            if (received.includes('ping')) arrived();
        });
    });
    await new Promise(resolve => echo.listen(0, '127.0.0.1', resolve));
    const main = path.join(scripts, 'LuaMain.lua');
    const line = fs.readFileSync(main, 'utf8').split('\n').findIndex(l => l.includes('the echo test stops here')) + 1;
    const game = await startGame(['--debug-wait', '--set', `echo_port=${echo.address().port}`, '--set', 'quit_at=200']);
    const dc = await connect(game.port);
    try {
        await dc.initializeRequest();
        await dc.attachRequest({});
        await dc.setBreakpointsRequest({ source: { path: main }, breakpoints: [{ line }] });
        const stopped = dc.waitForEvent('stopped');
        await dc.configurationDoneRequest();
        const event = await within(10000, stopped, 'the stop after the send');
        // Stopped: the message goes out and its echo comes back all the same.
        await within(10000, came, 'the ping at the echo server');
        await new Promise(resolve => setTimeout(resolve, 200));
        assert.doesNotMatch(game.log, /the echo of ping came/);
        await dc.setBreakpointsRequest({ source: { path: main }, breakpoints: [] });
        await dc.continueRequest({ threadId: event.body.threadId });
        assert.strictEqual(await within(20000, game.exited, 'the game to end'), 0);
        const sent = Number(/ping sent in frame (\d+)/.exec(game.log)[1]);
        const back = Number(/the echo of ping came in frame (\d+)/.exec(game.log)[1]);
        assert.strictEqual(back, sent + 1, game.log);
    } catch (e) {
        e.message += '\nthe game\'s log:\n' + game.log;
        throw e;
    } finally {
        await disconnect(dc, game);
        await game.stop();
        echo.close();
    }
});
