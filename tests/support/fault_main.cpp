// A test build of the shell whose fallible start-up steps can be made to fail,
// chosen by CORVANTA_TEST_FAULT: "port" or "context".
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "lib/run.hpp"
#include "util/result.hpp"

int main() {
    using namespace corvanta;
    const char* fault = std::getenv("CORVANTA_TEST_FAULT");
    std::string_view which = fault ? fault : "";
    StartupSteps steps = default_startup_steps();
    if (which == "port") steps.pick_port = [] { return Result<uint16_t>(Error{os_error_text(EADDRNOTAVAIL)}); };
    if (which == "context")
        steps.build_context = [](EmbeddedAssets) { return Result<AppContext>(Error{"invalid version: 0.1"}); };
    run(steps);
}
