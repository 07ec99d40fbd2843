// ZendeskSDK: brings the support UI into the game. When it wakes it makes a
// copy of the UI's template (kept across scene loads) and takes its main
// component; OpenHelpCenter and OpenSupport ask the UI's controller to open
// the two screens. The first one to wake is the Instance.
//
// Names fixed by the scripts: zendeskMainPrefabs, zendeskMainGo, zendeskMain.
#pragma once

#include "engine/behaviour.h"
#include "engine/ui/template.h"
#include "sdk/support_ui.h"

#include <memory>

class ZendeskSDK : public engine::Behaviour {
public:
    std::shared_ptr<engine::ui::Template> zendeskMainPrefabs;
    engine::Handle<engine::GameObject> zendeskMainGo;
    engine::Handle<sdk::SupportMain> zendeskMain;

    static engine::Handle<ZendeskSDK> Instance() { return _instance; }

    // Throws std::logic_error when the template is not set.
    void Awake() override;
    // Throw std::logic_error before the wake-up step or without a controller.
    void OpenHelpCenter();
    void OpenSupport();

private:
    sdk::SupportUi& Ui() const;
    static engine::Handle<ZendeskSDK> _instance;
};
