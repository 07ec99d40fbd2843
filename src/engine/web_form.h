// A web form: text fields in the order they were added, posted by a web
// request as multipart form data (RFC 7578), the way a form with files or
// long values is sent.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace engine {

class WebForm {
public:
    WebForm();

    void AddField(std::string fieldName, std::string value);
    const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

    // The request body and its content type ("multipart/form-data;
    // boundary=..."). The boundary is chosen so that no value contains it.
    std::string data() const;
    std::string contentType() const;

private:
    std::string Boundary() const;
    std::vector<std::pair<std::string, std::string>> fields_;
    std::string seed_;
};

}  // namespace engine
