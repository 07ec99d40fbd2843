// What a client that speaks the protocol badly, or goes away, leaves behind:
// an error response or a closed connection, one log line, and a game that
// goes on (resumed, if it was stopped).
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const net = require('node:net');
const path = require('node:path');
const { startGame, connect, disconnect, within, scripts } = require('./game');

// A client on a bare socket: writes whatever it is given, collects the
// messages that come back.
function rawClient(port) {
    const socket = net.createConnection(port, '127.0.0.1');
    const client = { socket, messages: [], buffer: Buffer.alloc(0), waiters: [] };
    client.closed = new Promise(resolve => socket.on('close', resolve));
    socket.on('error', () => {});
    socket.on('data', data => {
        client.buffer = Buffer.concat([client.buffer, data]);
        for (;;) {
            const end = client.buffer.indexOf('\r\n\r\n');
            if (end < 0) break;
            const length = Number(/Content-Length: (\d+)/.exec(client.buffer.slice(0, end).toString())[1]);
            if (client.buffer.length < end + 4 + length) break;
            client.messages.push(JSON.parse(client.buffer.slice(end + 4, end + 4 + length).toString()));
            client.buffer = client.buffer.slice(end + 4 + length);
        }
        for (const w of client.waiters.splice(0)) w();
    });
    client.connected = new Promise(resolve => socket.on('connect', resolve));
    client.write = text => socket.write(text);
    client.send = message => {
        const body = JSON.stringify(message);
        socket.write(`Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`);
    };
    client.waitFor = (what, predicate) => within(10000, new Promise(resolve => {
        const check = () => {
            const found = client.messages.find(predicate);
            if (found) resolve(found); else client.waiters.push(check);
        };
        check();
    }), what);
    return client;
}

function configure(client) {
    client.send({ seq: 100, type: 'request', command: 'initialize', arguments: { adapterID: 'virelune' } });
    client.send({ seq: 101, type: 'request', command: 'configurationDone' });
    return client.waitFor('configurationDone answered', m => m.type === 'response' && m.request_seq === 101);
}

test('a message that is not JSON and an unknown command get error responses; the connection goes on',
    { timeout: 60000 }, async () => {
        const game = await startGame(['--debug-wait']);
        try {
            const client = rawClient(game.port);
            await client.connected;
            client.write('Content-Length: 9\r\n\r\nnot json!');
            const notJson = await client.waitFor('an answer to the bytes', m => m.type === 'response');
            assert.strictEqual(notJson.success, false);
            client.send({ seq: 1, type: 'request', command: 'makeCoffee' });
            const unknown = await client.waitFor('an answer to makeCoffee', m => m.request_seq === 1);
            assert.strictEqual(unknown.success, false);
            assert.match(unknown.message, /unknown command 'makeCoffee'/);
            assert.strictEqual((await configure(client)).success, true);
            assert.strictEqual(await within(20000, game.exited, 'the game to end'), 0);
            assert.match(game.log, /not a JSON object/);
            assert.match(game.log, /unknown command 'makeCoffee'/);
        } finally {
            await game.stop();
        }
    });

test('a broken Content-Length closes that connection and a second client is turned away; the game is served on',
    { timeout: 60000 }, async () => {
        const game = await startGame(['--debug-wait']);
        try {
            const broken = rawClient(game.port);
            await broken.connected;
            broken.write('Content-Length: lots\r\n\r\n{}');
            await within(10000, broken.closed, 'the broken connection closed');

            const first = rawClient(game.port);
            await first.connected;
            const second = rawClient(game.port);
            await within(10000, second.closed, 'the second client turned away');
            assert.strictEqual((await configure(first)).success, true);
            assert.strictEqual(await within(20000, game.exited, 'the game to end'), 0);
            assert.match(game.log, /Content-Length is not a number/);
            assert.match(game.log, /turned away a second client/);
        } finally {
            await game.stop();
        }
    });

test('a client that vanishes while the game is stopped lets it go on', { timeout: 60000 }, async () => {
    const game = await startGame(['--debug-wait']);
    const dc = await connect(game.port);
    try {
        await dc.initializeRequest();
        await dc.attachRequest({});
        await dc.setBreakpointsRequest({ source: { path: path.join(scripts, 'Game', 'Screen.lua') },
            breakpoints: [{ line: 6 }] });
        const stopped = dc.waitForEvent('stopped');
        await dc.configurationDoneRequest();
        await within(10000, stopped, 'the stop at the breakpoint');
        dc._socket.destroy();
        assert.strictEqual(await within(20000, game.exited, 'the game to end'), 0);
        assert.match(game.log, /the client .* left; the game goes on \(resumed from its stop\)/);
        assert.match(game.log, /the run ended after \d+ frames .* the scripts quit/);
    } finally {
        await disconnect(dc, game);
        await game.stop();
    }
});
