#include <csignal>

#include "lib/run.hpp"

int main() {
    // A closed standard stream must not kill the shell; the engine gets SIGPIPE
    // back at its default action when it starts.
    std::signal(SIGPIPE, SIG_IGN);
    corvanta::run();
}
