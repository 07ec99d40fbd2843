-- Sample.AdsDemo: analytics and one rewarded video, the way a game uses them.
-- It starts analytics, gives the second analytics SDK a provider of dynamic
-- super properties refreshed by a handler, logs an event once analytics has
-- started, then shows one rewarded video and logs its reward. Every event the
-- SDKs receive lands in analytics.jsonl under the data directory; what the
-- simulated device does comes from its profile (docs/device.md).
local Log = require 'Common.Log'

local log = Log.Tagged("Ads")

local FirebaseStart = CS.Firebase.Analytics.FirebaseStart
local ThinkingAnalyticsAPI = CS.ThinkingAnalytics.ThinkingAnalyticsAPI
local ThinkingdataCommonEvent = CS.ThinkingAnalytics.ThinkingdataCommonEvent

local AdsDemo = {}

local ads
local state = "waiting for analytics"
local tracked = 0

function AdsDemo.Start()
    FirebaseStart.Start()

    -- The handler runs on the main thread just before each event is recorded,
    -- so the properties it sets are current for that event.
    local props = ThinkingAnalyticsAPI.GetThinkingdataCommonEvent()
    ThinkingdataCommonEvent.ThinkingdataCommonEventCall('+', function()
        tracked = tracked + 1
        props:SetDynamicSuperProperties({ session_event = tracked, build = "sample" })
    end)
    ThinkingAnalyticsAPI.SetDynamicSuperProperties(props)
    ThinkingAnalyticsAPI.Track("app_start", { scene = "LuaMain" })

    ads = CS.IronSourceManager.Instance
    ads:Initialized()
end

local function onReward()
    log.Info("rewarded video watched: 10 gems")
    FirebaseStart.LogEvent("reward", { item = "gems", amount = "10" })
    ThinkingAnalyticsAPI.Track("reward", { item = "gems", amount = 10 })
end

function AdsDemo.Update()
    if state == "waiting for analytics" and FirebaseStart.Initialized() then
        FirebaseStart.LogEvent("game_start", { mode = "sample" })
        if ads:IsRewardedVideoAvailable() then
            log.Info("showing a rewarded video")
            ads:ShowRewardedVideo(onReward, "sample")
            state = "showing"
        else
            log.Info("no rewarded video available")
            state = "done"
        end
    elseif state == "showing" and not ads.IsPlayRewardVideo then
        log.Info("rewarded video over")
        state = "done"
    end
end

return AdsDemo
