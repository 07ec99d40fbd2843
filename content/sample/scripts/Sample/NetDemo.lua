-- Sample.NetDemo: talks to the game server the way the game does. It
-- connects with CS.network.ProtobufSocket, sends a few protobuf messages
-- (sample.PlayerInfo), decodes the replies (the development server echoes
-- every frame), asks the server to close the connection, reconnects once,
-- and logs the hand-off delay that comes with every received message: the
-- milliseconds the message waited for the main thread.
--
-- Everything here runs on the main thread: the socket's callbacks arrive in
-- the frame after the network event, never in the middle of other script
-- code. A name that cannot be resolved calls no callback at all, so the
-- demo keeps its own connect time-out, counted in Update.
local Log = require 'Common.Log'
local pb = require 'protobuf.c'

local log = Log.Tagged("Net")
local NetDemo = {}

local CONNECT_TIMEOUT = 5      -- seconds of game time
local MESSAGES_PER_VISIT = 3
-- Run setting net_message_every (seconds): stay connected after the second
-- visit and send one message that often, as a client in a long session does.
local Settings = require 'Common.Settings'
local MESSAGE_EVERY = tonumber(Settings.Get("net_message_every") or "")
-- Control frame of the development server: a zero byte, then a command word.
local ASK_SERVER_TO_CLOSE = "\0close"

local socket
local host, port
local state = "idle"           -- idle, connecting, talking, closing, done
local waitedFor = 0            -- seconds spent in the current state
local visits = 0               -- connections made so far
local sent, received = 0, 0
local delays = {}

local function ensureProto()
    if not pb.has_type("sample.PlayerInfo") then
        local descriptor = GetProtoFile()
        if not descriptor then error("the code archive holds no proto.bytes") end
        pb.register(descriptor)
    end
end

local function enter(newState)
    state = newState
    waitedFor = 0
end

local function sendPlayer(n)
    local player = {
        uid = 1000 + n,
        name = "Player" .. n,
        level = n * 5,
        items = { { id = n, name = "Potion", kind = "ITEM_KIND_POTION", count = n } },
        scores = { n, n * 2 },
    }
    socket:sendMsg(pb.encode("sample.PlayerInfo", player))
    sent = sent + 1
end

local function connect()
    visits = visits + 1
    log.Info("connecting to %s:%d (visit %d)", host, port, visits)
    enter("connecting")
    local started = socket:ConnectToServer(host, port, function(ok)
        if state ~= "connecting" then return end  -- we gave up on this attempt
        if not ok then
            log.Error("could not connect to %s:%d", host, port)
            enter("done")
            return
        end
        log.Info("connected; sending %d messages", MESSAGES_PER_VISIT)
        enter("talking")
        for _ = 1, MESSAGES_PER_VISIT do sendPlayer(sent + 1) end
    end)
    if not started then
        log.Error("the connection could not be started")
        enter("done")
    end
end

local function onMessage(bytes, waitedMs)
    received = received + 1
    delays[#delays + 1] = waitedMs
    local ok, player = pcall(pb.decode, "sample.PlayerInfo", bytes)
    if not ok then
        log.Warning("a reply of %d bytes is not a PlayerInfo: %s", #bytes, tostring(player))
        return
    end
    log.Info("reply %d: %s (uid %d, level %d, %d item(s)), waited %d ms for the main thread",
        received, player.name, player.uid, player.level, #player.items, waitedMs)

    if state == "talking" and received == visits * MESSAGES_PER_VISIT then
        if visits == 1 then
            -- Every reply is in: ask the server to end this connection. Its
            -- close arrives as the socket's disconnect callback.
            log.Info("asking the server to close the connection")
            enter("closing")
            socket:sendMsg(ASK_SERVER_TO_CLOSE)
        elseif MESSAGE_EVERY then
            log.Info("second visit done; staying connected, one message every %g s", MESSAGE_EVERY)
            enter("steady")
        else
            log.Info("second visit done; disconnecting")
            socket:Disconnect()  -- silent: no disconnect callback follows
            enter("done")
            NetDemo.Summary()
        end
    end
end

local function onDisconnected()
    if state == "closing" and visits == 1 then
        log.Info("the server closed the connection; reconnecting once")
        connect()
    elseif state ~= "done" then
        log.Warning("the connection dropped while %s", state)
        enter("done")
    end
end

-- Starts the demo against host:port.
function NetDemo.Start(serverHost, serverPort)
    ensureProto()
    host, port = serverHost, serverPort
    socket = CS.network.ProtobufSocket(onDisconnected)
    socket.ErrorMsgTip = "[NetDemo]"
    socket.OnReceivedMessage = onMessage
    connect()
end

-- Called every frame: the time-outs that no callback can give us.
function NetDemo.Update(deltaTime)
    if state == "idle" or state == "done" then return end
    waitedFor = waitedFor + deltaTime
    if state == "steady" and waitedFor >= MESSAGE_EVERY then
        enter("steady")
        sendPlayer(sent + 1)
    end
    if state == "connecting" and waitedFor > CONNECT_TIMEOUT then
        log.Warning("no connection to %s:%d after %d s; giving up", host, port, CONNECT_TIMEOUT)
        socket:Disconnect()
        enter("done")
    end
end

function NetDemo.Summary()
    local total, worst = 0, 0
    for _, d in ipairs(delays) do
        total = total + d
        if d > worst then worst = d end
    end
    local mean = #delays > 0 and total / #delays or 0
    log.Info("%d sent, %d received over %d connection(s); hand-off delay mean %.1f ms, worst %d ms",
        sent, received, visits, mean, worst)
end

function NetDemo.Stop()
    if socket and socket.IsConnected then socket:Disconnect() end
    if state ~= "done" then
        log.Info("stopped while %s", state)
        enter("done")
        NetDemo.Summary()
    end
end

return NetDemo
