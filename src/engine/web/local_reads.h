// Local reads: file:// locations (percent-decoded; "+" for a space when no
// file of that very name exists) and jar:file://<zip>!/<entry> locations,
// the entries of a package. Each read runs as a job of the hub's next pump,
// on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

namespace engine {
class WebRequest;
}

namespace engine::web {

class LocalReads {
public:
    static bool Handles(std::string_view url);
    // The job that reads the request's location and completes it.
    static std::function<void()> ReadJob(std::shared_ptr<WebRequest> request);

private:
    static void ReadFile(WebRequest& r);
    static void ReadPackageEntry(WebRequest& r);
};

}  // namespace engine::web
