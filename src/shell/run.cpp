#include "shell/run.hpp"

#include <cstdio>
#include <cstdlib>

namespace kvo {

void run() {
    std::fputs("error while running KVO Hub: the shell is not built yet\n", stderr);
    std::exit(101);
}

} // namespace kvo
