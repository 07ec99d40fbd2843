-- LuaMain: the sample main script. It shows what the host hands over
-- ("hotfixParam"), uses the protobuf module, talks to the game server when
-- the run names one (Sample.NetDemo, run settings game_host and game_port),
-- starts analytics and shows one rewarded video (Sample.AdsDemo), uses a few
-- device services (Sample.DeviceDemo), reacts to the life-cycle events the
-- host forwards, and quits by itself
-- after a few seconds of game time (run setting quit_after, default 3).
local Log = require 'Common.Log'
local Settings = require 'Common.Settings'
local ProtoDemo = require 'Sample.ProtoDemo'

local log = Log.Tagged("Main")

local function describe(params)
    local keys = {}
    for k in pairs(params) do keys[#keys + 1] = tostring(k) end
    table.sort(keys)
    local parts = {}
    for _, k in ipairs(keys) do parts[#parts + 1] = k .. "=" .. tostring(params[k]) end
    return "{" .. table.concat(parts, ", ") .. "}"
end

log.Info("hotfixParam %s", describe(hotfixParam))
if hotfixParam.runHotfix then
    log.Info("the hotfix content was refreshed during this start")
end

ProtoDemo.Run(hotfixParam)

-- Run setting device_demo=off leaves the device services alone (and with
-- them the device's Java VM), for runs of many clients on one machine.
if Settings.Get("device_demo") ~= "off" then
    local ok, err = pcall(function() require('Sample.DeviceDemo').Run() end)
    if not ok then log.Error("DeviceDemo failed: %s", tostring(err)) end
end

-- A screen with a recycling list; headless, it is seen in snapshots.
-- With --set demo=motion, the motion screen (a jumping button, a touch
-- camera) in its place.
local ListDemo = require 'Sample.ListDemo'
local MotionDemo = require 'Sample.MotionDemo'
if Settings.Get("demo") == "motion" then
    MotionDemo.Start()
else
    ListDemo.Start()
    require('Sample.SupportDemo').Start()
end

-- The network helper is optional content: the sample runs without it.
local net
do
    local host, port = Settings.Get("game_host"), tonumber(Settings.Get("game_port") or "")
    if host and port then
        local found, module = pcall(require, 'Sample.NetDemo')
        if found and type(module) == "table" and module.Start then
            net = module
            local ok, err = pcall(net.Start, host, port)
            if not ok then
                log.Error("NetDemo.Start failed: %s", tostring(err))
                net = nil
            end
        else
            log.Warning("Sample.NetDemo is not available; not connecting")
        end
    end
end

-- Ads and analytics are optional content too.
local ads
do
    local found, module = pcall(require, 'Sample.AdsDemo')
    if found and type(module) == "table" then
        local ok, err = pcall(module.Start)
        if ok then ads = module else log.Error("AdsDemo.Start failed: %s", tostring(err)) end
    end
end

local function quit()
    local ok, application = pcall(function() return CS.engine.Application end)
    if ok and application then
        application.Quit()
    else
        log.Error("no way to quit the application")
    end
end

local quitAfter = tonumber(Settings.Get("quit_after") or "") or 3

MainValue = { elapsed = 0, frames = 0, quitting = false }

function MainValue:Update(deltaTime)
    self.frames = self.frames + 1
    self.elapsed = self.elapsed + deltaTime
    if net and net.Update then net.Update(deltaTime) end
    if ads then ads.Update() end
    ListDemo.Update()
    MotionDemo.Update()
    if not self.quitting and self.elapsed >= quitAfter then
        self.quitting = true
        log.Info("%.1f seconds and %d frames are up; quitting", self.elapsed, self.frames)
        quit()
    end
end

function MainValue:LateUpdate() end

function MainValue:Reset()
    log.Info("reset")
end

function MainValue:OnDisable()
    log.Info("disabled")
end

function MainValue:OnKeyBack()
    log.Info("back key")
end

function MainValue:OnApplicationPause(paused)
    log.Info(paused and "paused" or "resumed")
end

function MainValue:OnApplicationQuit()
    log.Info("quit after %d frames", self.frames)
    if net and net.Stop then pcall(net.Stop) end
end

function MainValue:UnInit()
    log.Info("uninit")
end

function MainValue:KeyDown(_) end
