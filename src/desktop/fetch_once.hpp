#pragma once
// One GET of one address, read by us rather than by a web view, so that what
// is read is bounded: WebKit's network process reads an answer as fast as it
// comes, whatever the page reads of it. It follows no redirect, sends no
// credentials, Referer or cookies, and reaches this machine without a proxy;
// it reads no more than `max_bytes` of the body and gives up when nothing has
// come for `quiet_limit`. However it ends, its connection is closed then.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace desktop {

struct FetchedAnswer {
    enum class Outcome {
        Read,         // the whole body, within the limits
        Unreachable,  // no answer at all: refused, reset, not a valid address
        TooLarge,     // the body went on past max_bytes
        Quiet,        // nothing came for quiet_limit
    } outcome;
    unsigned status = 0;
    bool redirect = false;  // the status asks to go elsewhere
    std::string type;       // the body's media type, lower case, without parameters
    std::string body;       // read only for a 2xx status
};

struct FetchLimits {
    size_t max_bytes;
    std::chrono::milliseconds quiet_limit;
};

// Dropping the handle cancels the fetch; `done` is then never called.
using FetchHandle = std::shared_ptr<void>;

// Starts the fetch on the calling thread's main context; `done` runs there,
// once, unless the handle is dropped first.
FetchHandle fetch_once(const std::string& url, FetchLimits limits, std::function<void(FetchedAnswer)> done);

}  // namespace desktop
