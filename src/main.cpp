#include <csignal>

#include "desktop/app.hpp"
#include "lib/run.hpp"

int main() {
    desktop::prepare_web_process_environment();
    // A closed standard stream must not kill the shell; the engine gets SIGPIPE
    // back at its default action when it starts.
    std::signal(SIGPIPE, SIG_IGN);
    corvanta::run();
}
