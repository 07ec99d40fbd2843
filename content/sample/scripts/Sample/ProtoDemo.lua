-- Sample.ProtoDemo: registers the code archive's protobuf description and
-- sends one message through the wire format and back, the way the game
-- encodes what it sends to its server and decodes what it receives.
local Log = require 'Common.Log'
local pb = require 'protobuf.c'

local log = Log.Tagged("Proto")
local ProtoDemo = {}

local function sameItems(a, b)
    if #a ~= #b then return false end
    for i = 1, #a do
        local x, y = a[i], b[i]
        if x.id ~= y.id or x.name ~= y.name or x.count ~= y.count or x.kind ~= y.kind then
            return false
        end
    end
    return true
end

-- Returns true when the message came back as it went in.
function ProtoDemo.Run(hotfixParam)
    local descriptor = GetProtoFile()
    if not descriptor then
        log.Error("the code archive holds no proto.bytes")
        return false
    end
    pb.register(descriptor)
    log.Info("registered %d bytes of protobuf description", #descriptor)

    local player = {
        uid = 9007199254740993,  -- needs all 64 bits
        name = "Ayla",
        level = 12,
        items = {
            { id = 1, name = "Sword", kind = "ITEM_KIND_WEAPON", count = 1 },
            { id = 7, name = "Potion", kind = "ITEM_KIND_POTION", count = 5 },
        },
        scores = { 10, 20, 30 },
        stats = { wins = 3, losses = 1 },
        email = "ayla@example.invalid",
    }
    if hotfixParam and hotfixParam.version then
        player.stats.content = #tostring(hotfixParam.version)
    end

    local bytes = pb.encode("sample.PlayerInfo", player)
    local back = pb.decode("sample.PlayerInfo", bytes)
    local ok = back.uid == player.uid and back.name == player.name
        and back.level == player.level and sameItems(back.items, player.items)
        and #back.scores == 3 and back.scores[3] == 30
        and back.stats.wins == 3 and back.email == player.email
    log.Info("PlayerInfo: %d bytes on the wire; decoded uid %d, %d items, %s",
        #bytes, back.uid, #back.items, ok and "round trip ok" or "ROUND TRIP DIFFERS")
    return ok
end

return ProtoDemo
