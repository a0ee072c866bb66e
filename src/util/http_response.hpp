#pragma once
// A complete answer to a request for one of our own pages.
#include <string>
#include <utility>
#include <vector>

namespace corvanta {

struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    const std::string* header(std::string_view name) const {
        for (const auto& [key, value] : headers)
            if (key == name) return &value;
        return nullptr;
    }
};

}  // namespace corvanta
