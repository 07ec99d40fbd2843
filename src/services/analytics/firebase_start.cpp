#include "services/analytics/firebase_start.h"

#include "engine/device_profile.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "sdk/firebase_analytics.h"

#include <fmt/format.h>
#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace Firebase::Analytics {

namespace {

// The current culture: the simulated device's locale when its profile gives
// one, as a phone sorts by its own settings; else the process's locale as ICU
// reads it from the environment. The C/POSIX locale carries a collation in
// code-point order, which is not what a culture-aware sort means: the root
// collation stands in.
icu::Locale CultureLocale() {
    if (const engine::Engine* e = engine::Engine::Current(); e && e->device().HasSection("locale")) {
        const auto& locale = e->device().Section("locale");
        const std::string language = locale.value("language", std::string());
        const std::string country = locale.value("country", std::string());
        if (!language.empty()) return icu::Locale(language.c_str(), country.empty() ? nullptr : country.c_str());
    }
    const icu::Locale& def = icu::Locale::getDefault();
    const char* variant = def.getVariant();
    if (std::strcmp(def.getLanguage(), "") == 0 || (variant && std::strstr(variant, "POSIX")))
        return icu::Locale::getRoot();
    return def;
}

// A collator per thread (ICU collators are not shared between threads), made
// again when the culture changes, as it does from one engine to the next.
icu::Collator* ThreadCollator() {
    thread_local std::optional<std::string> made;
    thread_local std::unique_ptr<icu::Collator> collator;
    const icu::Locale culture = CultureLocale();
    if (made == culture.getName()) return collator.get();
    made = culture.getName();
    UErrorCode status = U_ZERO_ERROR;
    collator.reset(icu::Collator::createInstance(culture, status));
    if (U_FAILURE(status)) {
        engine::LogWarning(
            fmt::format("FirebaseStart: no collation ({}); keys sort by code units", u_errorName(status)));
        collator.reset();
    }
    return collator.get();
}

}  // namespace

void FirebaseStart::Start() {
    auto firebase = sdk::FirebaseAnalytics::Current();
    // The answer comes on the SDK's thread; an SDK replaced meanwhile is not started.
    std::weak_ptr<sdk::FirebaseAnalytics> weak = firebase;
    firebase->CheckAndFixDependenciesAsync([weak](sdk::DependencyStatus status) {
        try {
            auto sdk = weak.lock();
            if (!sdk) return;
            if (status != sdk::DependencyStatus::Available) {
                engine::LogError(
                    fmt::format("Could not resolve all Firebase dependencies: {0}", sdk::DependencyStatusName(status)));
                return;
            }
            engine::LogInfo("Create and hold a reference to your FirebaseApp");
            sdk->SetAnalyticsCollectionEnabled(true);
            initialized.store(true);
            engine::LogInfo("Create and hold a reference to your FirebaseApp OK!!!");
        } catch (const std::exception& e) {
            engine::LogError(fmt::format("test Error: {0}", e.what()));
        }
    });
}

bool FirebaseStart::Initialized() { return initialized.load(); }

void FirebaseStart::LogEvent(const std::string& event_name, const TextDictionary& param) {
    if (!initialized.load()) {
        engine::LogError("初始化失败，不能写入事件");
        return;
    }
    engine::LogInfo(
        fmt::format("当前事件名为：{},测试写入数据:{},数据为:{}", event_name, param.size(), ParseToString(param)));
    auto firebase = sdk::FirebaseAnalytics::Current();
    if (param.empty()) {
        firebase->LogEvent(event_name);
        return;
    }
    std::vector<sdk::Parameter> parameters;
    parameters.reserve(param.size());
    for (const auto& [key, value] : param) parameters.push_back({key, value});
    firebase->LogEvent(event_name, parameters);
}

std::string FirebaseStart::ParseToString(const TextDictionary& parameters) {
    std::vector<const TextDictionary::value_type*> sorted;
    sorted.reserve(parameters.size());
    for (const auto& p : parameters) sorted.push_back(&p);
    icu::Collator* collator = ThreadCollator();
    // Keys that collate equal but are different texts are both kept, in code
    // unit order: a sorted dictionary would refuse the second as a duplicate.
    std::stable_sort(sorted.begin(), sorted.end(), [collator](const auto* a, const auto* b) {
        if (collator) {
            UErrorCode status = U_ZERO_ERROR;
            const auto r = collator->compareUTF8(a->first, b->first, status);
            if (U_SUCCESS(status) && r != UCOL_EQUAL) return r == UCOL_LESS;
        }
        return a->first < b->first;
    });
    std::string text;
    for (const auto* p : sorted) {
        if (p->first.empty() || !p->second || p->second->empty()) continue;
        text += p->first;
        text += '=';
        text += *p->second;
        text += ',';
    }
    if (!text.empty()) text.pop_back();
    return text;
}

}  // namespace Firebase::Analytics
