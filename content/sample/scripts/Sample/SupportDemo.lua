-- Sample.SupportDemo: the support screens (ZendeskSDK over the headless
-- support UI), opened by the "?" button of the list screen. Headless, opening
-- shows the screen in snapshots and logs a "device: " line.
local Log = require 'Common.Log'

local log = Log.Tagged("SupportDemo")
local SupportDemo = {}

function SupportDemo.Start()
    local archive = CS.engine.Application.streamingAssetsPath .. "/ui/screens.unity3d"
    local ok, support = pcall(CS.engine.ui.Template.Load, archive, "Assets/UI/Support.json")
    if not ok then
        log.Warning("no support screens: %s", tostring(support))
        return
    end
    support:Instantiate()
    local button = CS.engine.GameObject.Find("HelpButton")
    if button then
        CS.Util.UIEventListener.Get(button).onClick = function()
            log.Info("help asked for")
            CS.ZendeskSDK.Instance:OpenHelpCenter()
        end
    end
end

return SupportDemo
