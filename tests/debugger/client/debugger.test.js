// One debugging session from start to end, as an editor drives it: a
// breakpoint set before its module loads, locals and an upvalue, an
// expression, a changed variable, the three steps, a script error that
// reaches the host, and the run's end with its exit status.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { startGame, connect, disconnect, within, scripts } = require('./game');

const screen = path.join(scripts, 'Game', 'Screen.lua');

async function variables(dc, frameId, scopeName) {
    const scopes = await dc.scopesRequest({ frameId });
    const scope = scopes.body.scopes.find(s => s.name === scopeName);
    assert.ok(scope, `no scope ${scopeName}`);
    const vars = await dc.variablesRequest({ variablesReference: scope.variablesReference });
    return Object.fromEntries(vars.body.variables.map(v => [v.name, v]));
}

// Sends `request` and waits for the stop it leads to (the stopped event may
// come in the same read as the response, so the wait starts first).
async function stoppedAt(dc, request, reason, line) {
    const waiting = dc.waitForEvent('stopped');
    await request();
    const stopped = await within(10000, waiting, `stopped (${reason}) at ${line}`);
    assert.strictEqual(stopped.body.reason, reason);
    const trace = await dc.stackTraceRequest({ threadId: stopped.body.threadId });
    const top = trace.body.stackFrames[0];
    assert.strictEqual(top.source.path, screen);
    assert.strictEqual(top.line, line);
    return { stopped, trace, frameId: top.id };
}

async function evaluate(dc, frameId, expression) {
    return (await dc.evaluateRequest({ expression, frameId, context: 'repl' })).body.result;
}

test('a session stops, reads, changes, steps and ends with the run', { timeout: 60000 }, async () => {
    const game = await startGame(['--debug-wait']);
    const dc = await connect(game.port);
    const output = [];
    dc.on('output', event => output.push(event.body.output));
    try {
        const initialized = dc.waitForEvent('initialized');
        const init = await dc.initializeRequest();
        assert.ok(init.body.supportsConfigurationDoneRequest);
        await initialized;
        await dc.attachRequest({});
        // Set before the module is loaded: not verified yet, bound when it loads.
        const set = await dc.setBreakpointsRequest({ source: { path: screen }, breakpoints: [{ line: 12 }] });
        assert.strictEqual(set.body.breakpoints[0].verified, false);
        const bound = within(10000, dc.waitForEvent('breakpoint'), 'the breakpoint bound');
        await dc.setExceptionBreakpointsRequest({ filters: ['uncaught'] });
        let at = await stoppedAt(dc, () => dc.configurationDoneRequest(), 'breakpoint', 12);
        assert.strictEqual((await bound).body.breakpoint.verified, true);
        const threads = await dc.threadsRequest();
        assert.deepStrictEqual(threads.body.threads.map(t => t.name), ['main']);
        assert.strictEqual(at.trace.body.stackFrames[1].source.path, path.join(scripts, 'LuaMain.lua'));
        const locals = await variables(dc, at.frameId, 'Locals');
        assert.strictEqual(locals.n.value, '1');
        const upvalues = await variables(dc, at.frameId, 'Upvalues');
        assert.strictEqual(upvalues.clicks.value, '0');
        assert.ok(upvalues.Screen.variablesReference > 0, 'a table opens');
        assert.strictEqual(await evaluate(dc, at.frameId, 'n * 10 + clicks'), '10');
        // A host object shows its class and the members it can read.
        const app = await dc.evaluateRequest({ expression: 'CS.engine.GameObject.Find("App")', frameId: at.frameId });
        assert.strictEqual(app.body.result, 'engine.GameObject');
        const members = await dc.variablesRequest({ variablesReference: app.body.variablesReference });
        const named = Object.fromEntries(members.body.variables.map(v => [v.name, v.value]));
        assert.strictEqual(named.name, '"App"');

        // n = 5 in the frame: what the step into Add receives.
        const scopes = await dc.scopesRequest({ frameId: at.frameId });
        const changed = await dc.setVariableRequest({
            variablesReference: scopes.body.scopes[0].variablesReference, name: 'n', value: '2 + 3' });
        assert.strictEqual(changed.body.value, '5');

        at = await stoppedAt(dc, () => dc.stepInRequest({ threadId: at.stopped.body.threadId }), 'step', 6);
        assert.strictEqual(await evaluate(dc, at.frameId, 'a + b'), '10');

        at = await stoppedAt(dc, () => dc.nextRequest({ threadId: at.stopped.body.threadId }), 'step', 7);
        assert.strictEqual(await evaluate(dc, at.frameId, 'sum'), '10');

        at = await stoppedAt(dc, () => dc.stepOutRequest({ threadId: at.stopped.body.threadId }), 'step', 13);
        assert.strictEqual(await evaluate(dc, at.frameId, 'doubled'), '10');
        assert.strictEqual(await evaluate(dc, at.frameId, 'clicks'), '1');

        // Without the breakpoint, the next stop is the script error of frame 3.
        await dc.setBreakpointsRequest({ source: { path: screen }, breakpoints: [] });
        at = await stoppedAt(dc, () => dc.continueRequest({ threadId: at.stopped.body.threadId }), 'exception', 18);
        assert.match(at.stopped.body.text, /deliberate failure/);

        const exited = within(10000, dc.waitForEvent('exited'), 'exited');
        const terminated = within(10000, dc.waitForEvent('terminated'), 'terminated');
        await dc.continueRequest({ threadId: at.stopped.body.threadId });
        assert.strictEqual((await exited).body.exitCode, 0);
        await terminated;
        assert.strictEqual(await within(10000, game.exited, 'the game to end'), 0);
        assert.match(game.log, /the scripts quit; 1 script error reached the host; exit status 0/);
        // The log reached the editor as output, the script error among it.
        assert.ok(output.some(line => /\[error\] Script error in MainValue:Update: .*deliberate failure/.test(line)),
            output.join(''));
    } catch (e) {
        e.message += '\nthe game\'s log:\n' + game.log;
        throw e;
    } finally {
        await disconnect(dc, game);
        await game.stop();
    }
});
