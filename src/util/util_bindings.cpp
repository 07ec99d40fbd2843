// The small behaviours as scripts see them. The content or the scripts attach
// them and set their fields; the behaviours themselves stay plain C++.
#include "util/util_bindings.h"

#include "engine/behaviour.h"
#include "script/bridge/component_factories.h"
#include "util/delay.h"
#include "util/dont_destroy_object.h"
#include "util/helper_fix_update.h"
#include "util/helper_update.h"

void script::RegisterUtilBindings(script::Registry& r) {
    // A script function kept in act does nothing once its environment is
    // disposed (the bridge's callbacks check), so a behaviour that outlives
    // the environment that set it stays harmless.
    script::RegisterComponent<HelperUpdate>(r, "HelperUpdate", "Runs act every frame.")
        .Base<engine::Behaviour>()
        .Field("act", "Run each frame when set (nil: nothing runs).", &HelperUpdate::act);
    script::RegisterComponent<HelperFixUpdate>(r, "HelperFixUpdate", "Runs act at every physics step.")
        .Base<engine::Behaviour>()
        .Field("act", "Run at each physics step when set (nil: nothing runs).", &HelperFixUpdate::act);
    script::RegisterComponent<Delay>(r, "Delay",
                                     "Hides its object (with its children) when it starts and shows it again "
                                     "delayTime seconds of game time later.")
        .Base<engine::Behaviour>()
        .Field("delayTime", "Seconds from start to reveal; 1 unless set, and read when the behaviour starts.",
               &Delay::delayTime);
    script::RegisterComponent<DontDestroyObject>(r, "DontDestroyObject",
                                                 "Marks its object to survive scene loads as it wakes.")
        .Base<engine::Behaviour>();
}
