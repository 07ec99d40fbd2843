// Starts `virelune run --debug` on the debugger suite's fixture game and
// connects the Debug Adapter Protocol's own test client to it.
'use strict';
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { DebugClient } = require('@vscode/debugadapter-testsupport');

const program = process.env.VIRELUNE || path.resolve(__dirname, '../../../build/release/virelune');
const scripts = path.resolve(__dirname, '../fixture/scripts');

// Packs the fixture into a fresh folder and starts the game; resolves once
// the log names the debugger's port. `realTime`: paced to the frame rate
// instead of --delta; `debug: false`: without the debugger; `named: false`:
// without --scripts; `dev: true`: as `virelune dev` runs the scripts folder.
async function startGame(extraArgs = [], { realTime = false, debug = true, named = true, dev = false } = {}) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'virelune-debug-'));
    const common = [...(realTime ? [] : ['--delta', '0.016']), '--frames', '600',
        ...(debug ? ['--debug', '127.0.0.1:0'] : []), ...extraArgs];
    let args;
    if (dev) {
        args = ['dev', scripts, '--work', path.join(dir, 'work'), ...common];
    } else {
        const packaged = path.join(dir, 'packaged');
        execFileSync(program, ['pack', scripts, '-o', path.join(packaged, 'luacode.unity3d')], { stdio: 'ignore' });
        fs.writeFileSync(path.join(packaged, 'version.txt'), '1 1\n');
        args = ['run', '--packaged', packaged, '--data', path.join(dir, 'data'), '--cache', path.join(dir, 'cache'),
            ...(named ? ['--scripts', scripts] : []), ...common];
    }
    const child = spawn(program, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    const game = { child, dir, log: '', exited: null };
    game.exited = new Promise(resolve => child.on('exit', code => resolve(code)));
    child.stderr.on('data', d => { game.log += d; });
    game.stop = async () => {
        if (child.exitCode === null) child.kill('SIGKILL');
        await game.exited;
        fs.rmSync(dir, { recursive: true, force: true });
    };
    if (!debug) {
        child.stdout.on('data', d => { game.log += d; });
        return game;
    }
    game.port = await new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error('no port in the log:\n' + game.log)), 20000);
        child.stdout.on('data', d => {
            game.log += d;
            const m = /debugger: listening on 127\.0\.0\.1:(\d+)/.exec(game.log);
            if (m) { clearTimeout(timer); resolve(Number(m[1])); }
        });
        child.on('exit', () => reject(new Error('the game ended before it listened:\n' + game.log)));
    });
    return game;
}

async function connect(port) {
    const dc = new DebugClient('node', 'unused', 'virelune');
    await dc.start(port);
    // The game closes the connection when its run ends, maybe with a reset.
    dc._socket.on('error', () => {});
    return dc;
}

// A promise that fails after `ms`, so a test never hangs on a missing event
// (the client sets no timeouts of its own when connected over TCP).
function within(ms, promise, what) {
    let timer;
    return Promise.race([
        promise.finally(() => clearTimeout(timer)),
        new Promise((_, reject) => { timer = setTimeout(() => reject(new Error('timed out: ' + what)), ms); }),
    ]);
}

// Lets go of the client: a disconnect when the game still listens, else just
// the socket (a disconnect to a game that ended is never answered).
async function disconnect(dc, game) {
    if (game.child.exitCode === null) await within(5000, dc.stop(), 'disconnect').catch(() => {});
    if (dc._socket) dc._socket.destroy();
}

module.exports = { startGame, connect, disconnect, within, scripts };
