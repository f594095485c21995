// korvanex: the installer program.
#include <iostream>
#include <string>
#include <vector>

#include "app/korvanex_main.h"

// Drops the program name and runs the program on the standard output and error streams.
int main(int argc, char** argv) {
    return kvx::app::RunKorvanex(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                                 std::cerr);
}
