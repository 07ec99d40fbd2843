// The boot: the first behaviour of the first scene. It clears installed
// hotfix content that is older than the packaged content, copies the packaged
// archives the first screens need into the hotfix root when they are missing,
// and hands over to the hotfix stage. When a hotfix stage ends, `ReLoadHotfix`
// runs the stage once more or creates the application behaviour `App`.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/behaviour.h"
#include "engine/frame_hurry.h"
#include "engine/handle.h"
#include "host/hotfix_param.h"
#include "base/action.h"

class HotFixMain;

class Main : public engine::Behaviour {
public:
    // Process-wide and never reset by the system (tests reset them).
    static inline bool bFirst = true;           // cleared by the first Main to start
    static inline bool clearOldHotfix = false;  // the version check cleared the hotfix root
    static inline bool runHotfix = false;       // the hotfix stage was started a second time

    // Archive paths relative to the packaged directory and to hotfix root/"assets".
    using ArchiveList = std::vector<std::string>;

    void Start() override;

    // Reads the first "(\d+)[ \t]+(\d+)" of a content version text as minor
    // and major version; both 0 when the text is absent, does not match, or a
    // number does not fit a 32-bit signed integer.
    static void SplitVersion(std::optional<std::string_view> version, int& minorVersion, int& majorVersion);

    // The version check, as a task on this behaviour; invokes `act` when done.
    engine::Task CheckPackageVersion(Action<> act);

    // Copies "ui/login.unity3d" when missing, then `LoadHotfix`.
    void CheckVersionResult();

    // Copies the listed archives that are missing from the hotfix root, one
    // after another from the end of the list, then invokes `act` once. The
    // list is consumed.
    static void UnzipAssetBundle(std::shared_ptr<ArchiveList> fileList, Action<> act);

    // Creates the hotfix stage on "Hotfix" and removes the boot object.
    void LoadHotfix();

    // Creates a hotfix stage on a new scene object of that name, handing
    // its completion to `ReLoadHotfix`.
    static engine::Handle<HotFixMain> StartHotfixStage(const std::string& objectName);

    // Runs when a hotfix stage has been torn down: the one permitted second
    // run ("ReHotfix"), or the application.
    static void ReLoadHotfix(std::optional<HotfixParam> hotfixParam);

    // Creates "App" with `App` and hands it the parameters.
    static void LoadApp(std::optional<HotfixParam> hotfixParam);

private:
    // The boot's frames only read local content: none waits for the frame rate.
    engine::FrameHurry hurry_;
};
