// main() of korvanex-pack: hands the arguments to the command layer and returns its status.
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "pack/commands.h"

// Gathers the arguments, the program's own path and whether standard error is a terminal, then
// runs the command, turning an escaped exception into a message and exit status.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    kvx::pack::PackContext context;
    std::error_code ec;
    context.self = std::filesystem::read_symlink("/proc/self/exe", ec);
    // If the link cannot be read, argv[0] is resolved against the current directory.
    if (ec) context.self = std::filesystem::absolute(argv[0], ec);
    context.progress = ::isatty(STDERR_FILENO) == 1;
    try {
        return kvx::pack::RunPack(args, context, std::cout, std::cerr);
    } catch (const std::exception& e) {
        std::cerr << "korvanex-pack: " << e.what() << "\n";
        return kvx::pack::kExitUsage;
    }
}
