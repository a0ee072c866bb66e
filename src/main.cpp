#include "lib/run.hpp"

int main() { corvanta::run(); }
