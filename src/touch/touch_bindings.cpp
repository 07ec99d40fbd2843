// The touch camera's settings as scripts see them. A subclass (the game's
// own camera) is found by the same name and shows the same settings.
#include "touch/touch_bindings.h"

#include "script/bridge/component_factories.h"
#include "script/bridge/registration.h"
#include "script/engine_ui_convert.h"
#include "touch/touch_camera.h"

#include <stdexcept>

// The limits and the follow settings are bound by member pointer, with no check here that a
// minimum lies below its maximum; if it does not, the camera holds to the minimum. Zoom, position
// and the two gesture flags are bound through getters on a const camera, because Update and the
// touch handlers produce them. Reading zoom or position goes through camera(), which adds a
// Camera3D to an object that has none.
void script::RegisterTouchBindings(Registry& r) {
    using touch::TouchCamera;
    // OnDragSceneObject only raises a flag. The flag is lowered when the last finger lifts, so
    // with two fingers down, lifting one does not give drags back to the camera.
    script::RegisterComponent<TouchCamera>(r, "TouchCamera",
                                           "A camera panned by dragging and zoomed by pinching over a plane.")
        .Base<engine::Behaviour>()
        .Field("camZoomMin", "Smallest zoom (field of view in degrees, or orthographic size).",
               &TouchCamera::camZoomMin)
        .Field("camZoomMax", "Largest zoom.", &TouchCamera::camZoomMax)
        .Field("boundaryMin", "Lowest camera position on the plane's two axes ({x, y}: x and z on the ground).",
               &TouchCamera::boundaryMin)
        .Field("boundaryMax", "Highest camera position on the plane's two axes.", &TouchCamera::boundaryMax)
        .Field("camFollowFactor", "How fast the camera follows a drag when smoothing (per second).",
               &TouchCamera::camFollowFactor)
        .Field("enableSmoothing", "Whether the camera follows a drag gradually.", &TouchCamera::enableSmoothing)
        .Property("zoom", "The current zoom.", [](const TouchCamera& c) { return c.zoom(); })
        .Property("position", "Where the camera is ({x, y, z}).", [](const TouchCamera& c) { return c.position(); })
        .Property("isDragging", "A one-finger drag is moving the camera.",
                  [](const TouchCamera& c) { return c.isDragging; })
        .Property("isPinching", "A two-finger pinch is zooming.", [](const TouchCamera& c) { return c.isPinching; })
        .Method("OnDragSceneObject", "A scene object is being dragged: camera drags wait for the finger to lift.",
                [](TouchCamera& c) { c.OnDragSceneObject(); });
}
