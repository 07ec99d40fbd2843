-- Sample.DeviceDemo: a few of the platform services. It reads the bundle id
-- and the country, shows a two-button alert (the default device presses the
-- first button after a second) and schedules a local notification that falls
-- due two seconds later; the "device: " lines in the log are what a person
-- would see on the phone.
local Log = require 'Common.Log'

local log = Log.Tagged("Device")
local DeviceDemo = {}

function DeviceDemo.Run()
    local N = CS.NativeHelper
    log.Info("bundle %s, country %s, debug device %s", tostring(N.GetBundleId()), N.GetSystemCountry(),
             tostring(N.isDebug))
    N.ShowAlert("Welcome back", "Collect your daily reward?", "Collect",
                function() log.Info("the reward was collected") end,
                "Later", function() log.Info("the reward waits") end)
    -- Without InitNotification (which logs the API level at error level) the
    -- companion library schedules it, under the id given here.
    N.SendLocalNotification(2, "Energy", "Your energy is full again", 1)
end

return DeviceDemo
