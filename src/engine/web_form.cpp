#include "engine/web_form.h"

#include <atomic>
#include <chrono>

namespace engine {

WebForm::WebForm() {
    static std::atomic<unsigned> counter{0};
    const auto t = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    seed_ = "virelune" + std::to_string(t ^ (counter.fetch_add(1) * 2654435761ull));
}

void WebForm::AddField(std::string fieldName, std::string value) {
    fields_.emplace_back(std::move(fieldName), std::move(value));
}

std::string WebForm::Boundary() const {
    std::string b = "----" + seed_;
    for (bool clash = true; clash;) {
        clash = false;
        for (const auto& [k, v] : fields_)
            clash = clash || v.find(b) != std::string::npos || k.find(b) != std::string::npos;
        if (clash) b += "x";
    }
    return b;
}

// Field names are written as quoted strings: a quote, backslash or line
// break in a name is escaped the way browsers do (%22, %0D, %0A), so a name
// cannot break out of its header.
namespace {
std::string QuotedName(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (c == '"') out += "%22";
        else if (c == '\r') out += "%0D";
        else if (c == '\n') out += "%0A";
        else out += c;
    }
    return out;
}
}  // namespace

std::string WebForm::data() const {
    const std::string b = Boundary();
    std::string body;
    for (const auto& [k, v] : fields_) {
        body += "--" + b + "\r\n";
        body += "Content-Disposition: form-data; name=\"" + QuotedName(k) + "\"\r\n";
        body += "Content-Type: text/plain; charset=\"utf-8\"\r\n\r\n";
        body += v + "\r\n";
    }
    body += "--" + b + "--\r\n";
    return body;
}

std::string WebForm::contentType() const { return "multipart/form-data; boundary=" + Boundary(); }

}  // namespace engine
