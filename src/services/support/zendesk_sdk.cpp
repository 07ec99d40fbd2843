/*
 * Builds the support UI from its template on waking, and sends both open calls through Ui(), which
 * throws until Awake has filled zendeskMain.
 */
#include "services/support/zendesk_sdk.h"

#include <stdexcept>

engine::Handle<ZendeskSDK> ZendeskSDK::_instance;

void ZendeskSDK::Awake() {
    // Set before the template check, so this object stays the instance even when the next line
    // throws.
    if (!_instance) _instance = HandleOf(*this);
    if (!zendeskMainPrefabs) throw std::logic_error("ZendeskSDK: zendeskMainPrefabs is not set");
    zendeskMainGo = zendeskMainPrefabs->Instantiate();
    zendeskMain = zendeskMainGo->GetComponent<sdk::SupportMain>();
    engine::Object::DontDestroyOnLoad(*zendeskMainGo);
}

sdk::SupportUi& ZendeskSDK::Ui() const {
    if (!zendeskMain) throw std::logic_error("ZendeskSDK: the support UI is not there (has the behaviour woken?)");
    return zendeskMain->ui();
}

void ZendeskSDK::OpenHelpCenter() { Ui().OpenHelpCenter(); }

void ZendeskSDK::OpenSupport() { Ui().OpenSupportForm(""); }
